#pragma once
// Margin tiers of products: "小" under 5,000 yuan per contract, "中" from 5,000 up to 20,000, "大"
// from 20,000 on; a product whose margin cannot be computed is "中". The tier table (product root to
// tier) is computed once per window from the last 30-minute closes, which costs one tail load per
// product, so the window computes it off the user-interface thread (MarginTierTable).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QObject>
#include <QString>

namespace orrery::ui::batch {

// Margin of one contract in yuan, or nothing when it cannot be computed; never throws.
using MarginFunction = std::function<std::optional<double>(const std::string& symbol)>;
using TierMap = std::map<std::string, QString>;  // product root -> "小" / "中" / "大"

QString margin_tier(std::optional<double> margin);

// One entry per product root of `symbols`: the first listed symbol of a product is priced, later
// symbols of the same product are not asked.
TierMap compute_margin_tiers(const std::vector<std::string>& symbols, const MarginFunction& margin_of);

// The program's margin of one contract: last numeric close of the newest three 30-minute bars ×
// contract multiplier × margin rate of the product's terms; nothing on any failure.
std::optional<double> default_margin_of(const std::string& symbol);

// The tier table of a window, computed once on the shared thread pool. request() starts the job
// when no table exists and none is running; ready() fires on the user-interface thread once the
// table is there. A table computed once is kept for the life of the object. Destroying the object
// waits for a job in progress.
class MarginTierTable : public QObject {
    Q_OBJECT
public:
    MarginTierTable(std::function<std::vector<std::string>()> list_symbols, MarginFunction margin_of,
                    QObject* parent = nullptr);
    ~MarginTierTable() override;

    void request();
    bool has_table() const { return table_.has_value(); }
    bool busy() const { return watcher_.isRunning(); }
    const TierMap& table() const;
    // Blocks until a job in progress has ended (tests and tear-down).
    void wait();

signals:
    void ready();
    void failed(const QString& message);

private:
    std::function<std::vector<std::string>()> list_symbols_;
    MarginFunction margin_of_;
    std::optional<TierMap> table_;
    QFutureWatcher<TierMap> watcher_;
};

}  // namespace orrery::ui::batch
