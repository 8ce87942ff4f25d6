#include "orrery/ui/tree/badges.h"

#include <filesystem>

#include <QtConcurrent/QtConcurrentRun>
#include <QVariant>

#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"

namespace orrery::ui::tree {

std::string badge_text(double return_rate, double win_rate) {
    return support::py_format_fixed(return_rate * 100.0, 1, true) + "% " +
           support::py_format_fixed(win_rate * 100.0, 0) + "%";
}

BadgeMap latest_backtest_badges(const std::vector<std::string>& instance_ids) {
    std::vector<std::string> ids;
    for (const std::string& id : instance_ids) {
        if (!id.empty()) ids.push_back(id);
    }
    if (ids.empty()) return {};
    try {
        const std::filesystem::path path = support::paths().BACKTEST_DB_PATH;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return {};
        support::Database db = support::Database::open(path, 5000);
        std::string sql = "SELECT strategy_id, return_rate, win_rate FROM backtest_runs WHERE strategy_id IN (";
        for (size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
        sql += ") ORDER BY saved_at";
        support::Statement statement = db.prepare(sql);
        for (size_t i = 0; i < ids.size(); ++i) statement.bind(static_cast<int>(i + 1), ids[i]);
        std::map<std::string, std::pair<double, double>> latest;
        while (statement.step()) {
            latest[statement.column_text(0)] = {statement.column_double(1), statement.column_double(2)};
        }
        BadgeMap badges;
        for (const auto& [id, pair] : latest) badges[id] = badge_text(pair.first, pair.second);
        return badges;
    } catch (...) {
        return {};
    }
}

BadgeLoader::BadgeLoader(BadgeProvider provider, QObject* parent)
    : QObject(parent), provider_(std::move(provider)) {
    connect(&watcher_, &QFutureWatcher<BadgeMap>::finished, this, [this] {
        BadgeMap badges = watcher_.future().result();
        running_ = false;
        if (has_pending_) {
            has_pending_ = false;
            start(std::move(pending_));
        }
        emit loaded(QVariant::fromValue(std::move(badges)));
    });
}

// A lookup still running is awaited: it captures nothing of the loader but the provider's copy.
BadgeLoader::~BadgeLoader() { watcher_.waitForFinished(); }

bool BadgeLoader::busy() const { return running_ || has_pending_; }

void BadgeLoader::request(std::vector<std::string> instance_ids) {
    if (running_) {
        pending_ = std::move(instance_ids);
        has_pending_ = true;
        return;
    }
    start(std::move(instance_ids));
}

void BadgeLoader::start(std::vector<std::string> instance_ids) {
    running_ = true;
    watcher_.setFuture(QtConcurrent::run([provider = provider_, ids = std::move(instance_ids)] {
        try {
            return provider ? provider(ids) : BadgeMap{};
        } catch (...) {
            return BadgeMap{};  // badges are decoration: a failing provider shows none
        }
    }));
}

}  // namespace orrery::ui::tree
