#pragma once
// Latest-backtest badges: per strategy instance, the return and win rate of its most recently saved
// run, as "+9.2% 46%".
//
// The lookup reads the results database and may wait on its lock for up to 5 seconds, so the tree
// never runs it on the user-interface thread: BadgeLoader runs it on the shared thread pool and
// hands the finished map back through a queued signal, and the tree paints the map it last got.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QObject>
#include <QVariant>

namespace orrery::ui::tree {

using BadgeMap = std::map<std::string, std::string>;
// Given instance ids, gives instance id -> badge text. Called off the user-interface thread.
using BadgeProvider = std::function<BadgeMap(const std::vector<std::string>&)>;

// "+.1f" of the return in percent, "% ", ".0f" of the win rate in percent, "%"; halves to even.
std::string badge_text(double return_rate, double win_rate);

// One query over backtest_runs of BACKTEST_DB_PATH for the given ids (empty ones dropped; the
// database is not touched when none is left); the latest saved run of each id wins. Never creates
// the file, writes nothing, and gives the empty map on any failure (all or nothing).
BadgeMap latest_backtest_badges(const std::vector<std::string>& instance_ids);

// Runs a provider on the thread pool, one request at a time: a request made while one runs is kept
// (the latest only) and started when the running one ends. Results arrive on the owner's thread.
class BadgeLoader : public QObject {
    Q_OBJECT
public:
    explicit BadgeLoader(BadgeProvider provider, QObject* parent = nullptr);
    ~BadgeLoader() override;

    void request(std::vector<std::string> instance_ids);
    bool busy() const;

signals:
    // The provider's map (empty when it raised), for the ids of the request it answers.
    void loaded(const QVariant& badges);

private:
    void start(std::vector<std::string> instance_ids);
    BadgeProvider provider_;
    QFutureWatcher<BadgeMap> watcher_;
    bool running_ = false;
    bool has_pending_ = false;
    std::vector<std::string> pending_;
};

}  // namespace orrery::ui::tree

Q_DECLARE_METATYPE(orrery::ui::tree::BadgeMap)
