#pragma once
// The margin-tier table of a window (product root to "小" / "中" / "大", batch::margin_tier_table),
// computed once on the shared thread pool: pricing every product loads one short bar tail each, which
// must not freeze the window. request() starts the job when no table exists and none is running;
// ready() fires on the user-interface thread once the table is there, and the table is kept for the
// life of the object. Destroying the object waits for a job in progress.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include "orrery/batch/margin_tiers.h"

namespace orrery::ui::batch {

using TierMap = std::map<std::string, std::string>;  // product root -> tier

class MarginTierTable : public QObject {
    Q_OBJECT
public:
    MarginTierTable(std::function<std::vector<std::string>()> list_symbols, orrery::batch::LatestPrice latest_price,
                    QObject* parent = nullptr);
    ~MarginTierTable() override;

    void request();
    bool has_table() const { return table_.has_value(); }
    bool busy() const { return pending_; }
    const TierMap& table() const;
    // Blocks until a job in progress has ended (tests and tear-down).
    void wait();

signals:
    void ready();
    void failed(const QString& message);

private:
    std::function<std::vector<std::string>()> list_symbols_;
    orrery::batch::LatestPrice latest_price_;
    std::optional<TierMap> table_;
    bool pending_ = false;  // a job was started and its end not yet handled
    QFutureWatcher<TierMap> watcher_;
};

}  // namespace orrery::ui::batch
