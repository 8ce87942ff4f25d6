#include "orrery/ui/batch/margin_tiers.h"

#include <exception>

#include <QtConcurrent/QtConcurrentRun>

namespace orrery::ui::batch {

MarginTierTable::MarginTierTable(std::function<std::vector<std::string>()> list_symbols,
                                 orrery::batch::LatestPrice latest_price, QObject* parent)
    : QObject(parent), list_symbols_(std::move(list_symbols)), latest_price_(std::move(latest_price)) {
    connect(&watcher_, &QFutureWatcher<TierMap>::finished, this, [this] {
        pending_ = false;
        try {
            table_ = watcher_.result();
        } catch (const std::exception& e) {
            emit failed(QString::fromUtf8(e.what()));
            return;
        }
        emit ready();
    });
}

MarginTierTable::~MarginTierTable() { wait(); }

void MarginTierTable::request() {
    if (table_ || pending_) return;
    pending_ = true;
    auto list = list_symbols_;
    auto price = latest_price_;
    watcher_.setFuture(QtConcurrent::run([list, price] {
        const std::vector<std::string> symbols = list ? list() : std::vector<std::string>{};
        return orrery::batch::margin_tier_table(symbols, price ? price : orrery::batch::LatestPrice(orrery::batch::latest_close_30m));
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
