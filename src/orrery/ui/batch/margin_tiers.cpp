#include "orrery/ui/batch/margin_tiers.h"

#include <cmath>
#include <exception>

#include <QtConcurrent/QtConcurrentRun>

#include "orrery/backtest/contract_terms.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/market_data.h"

namespace orrery::ui::batch {

QString margin_tier(std::optional<double> margin) {
    if (!margin || !std::isfinite(*margin)) return QStringLiteral("中");
    if (*margin < 5000.0) return QStringLiteral("小");
    if (*margin < 20000.0) return QStringLiteral("中");
    return QStringLiteral("大");
}

TierMap compute_margin_tiers(const std::vector<std::string>& symbols, const MarginFunction& margin_of) {
    TierMap table;
    for (const std::string& symbol : symbols) {
        const std::string root = market::symbol_root(symbol);
        if (table.count(root)) continue;
        std::optional<double> margin;
        try {
            if (margin_of) margin = margin_of(symbol);
        } catch (const std::exception&) {
            margin.reset();
        }
        table[root] = margin_tier(margin);
    }
    return table;
}

std::optional<double> default_margin_of(const std::string& symbol) {
    try {
        const frame::BarFrame tail = marketdata::load_market_data_tail(symbol, "30", 3);
        if (tail.empty() || !tail.has_column(frame::col::kClose)) return std::nullopt;
        const std::vector<double>& close = tail.numbers(frame::col::kClose);
        const std::size_t first = close.size() > 3 ? close.size() - 3 : 0;
        std::optional<double> price;
        for (std::size_t i = first; i < close.size(); ++i) {
            if (std::isfinite(close[i])) price = close[i];
        }
        if (!price) return std::nullopt;
        const double rate = backtest::规格(symbol).保证金率;
        return *price * market::contract_multiplier(symbol) * rate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MarginTierTable::MarginTierTable(std::function<std::vector<std::string>()> list_symbols, MarginFunction margin_of,
                                 QObject* parent)
    : QObject(parent), list_symbols_(std::move(list_symbols)), margin_of_(std::move(margin_of)) {
    connect(&watcher_, &QFutureWatcher<TierMap>::finished, this, [this] {
        try {
            table_ = watcher_.result();
            emit ready();
        } catch (const std::exception& e) {
            emit failed(QString::fromUtf8(e.what()));
        }
    });
}

MarginTierTable::~MarginTierTable() { wait(); }

void MarginTierTable::request() {
    if (table_ || watcher_.isRunning()) return;
    auto list = list_symbols_;
    auto margin = margin_of_;
    watcher_.setFuture(QtConcurrent::run([list, margin] {
        const std::vector<std::string> symbols = list ? list() : std::vector<std::string>{};
        return compute_margin_tiers(symbols, margin);
    }));
}

const TierMap& MarginTierTable::table() const {
    static const TierMap empty;
    return table_ ? *table_ : empty;
}

void MarginTierTable::wait() {
    if (watcher_.isRunning()) watcher_.waitForFinished();
}

}  // namespace orrery::ui::batch
