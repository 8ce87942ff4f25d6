// Latest-backtest badges: the text, the lookup in the results database and the loader that keeps
// the lookup off the user-interface thread.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/ui/tree/badges.h"
#include "tree_fixture.h"

namespace orrery::ui::tree::testing {
namespace {

TEST(Badges, TextRoundsHalvesToEven) {
    struct Case {
        double ret, win;
        const char* text;
    };
    const Case cases[] = {{0.092, 0.46, "+9.2% 46%"}, {-0.035, 0.5, "-3.5% 50%"}, {0.0, 0.0, "+0.0% 0%"},
                          {1.234, 0.125, "+123.4% 12%"}, {-0.0004, 1.0, "-0.0% 100%"}};
    for (const Case& c : cases) EXPECT_EQ(badge_text(c.ret, c.win), c.text);
}

class BadgeLookup : public TreeFixture {
protected:
    void add_run(const std::string& id, const std::string& saved_at, double ret, double win) {
        support::Database db = support::Database::open(support::paths().BACKTEST_DB_PATH);
        db.exec("CREATE TABLE IF NOT EXISTS backtest_runs (id TEXT, saved_at TEXT, symbol TEXT, period TEXT,"
                " strategy_id TEXT, return_rate REAL, win_rate REAL)");
        support::Statement s = db.prepare(
            "INSERT INTO backtest_runs (id, saved_at, symbol, period, strategy_id, return_rate, win_rate)"
            " VALUES (?, ?, 'RB9999', '15', ?, ?, ?)");
        s.bind_all(id + saved_at, saved_at, id, ret, win);
        s.run();
    }
};

TEST_F(BadgeLookup, LatestRunOfEachStrategyWins) {
    add_run("a", "2026-01-02 10:00:00", 0.5, 0.5);
    add_run("a", "2026-03-01 09:00:00", 0.092, 0.46);
    add_run("a", "2026-02-01 09:00:00", -0.1, 0.1);
    add_run("b", "2026-01-01 09:00:00", -0.035, 0.5);
    const BadgeMap badges = latest_backtest_badges({"a", "b", "", "a", "none"});
    EXPECT_EQ(badges, (BadgeMap{{"a", "+9.2% 46%"}, {"b", "-3.5% 50%"}}));
}

TEST_F(BadgeLookup, MissingOrDamagedDatabaseGivesNothingAndCreatesNothing) {
    const auto path = support::paths().BACKTEST_DB_PATH;
    EXPECT_TRUE(latest_backtest_badges({"a"}).empty());
    EXPECT_TRUE(latest_backtest_badges({"", ""}).empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    install.write(std::filesystem::relative(path, install.root()), "not a database");
    EXPECT_TRUE(latest_backtest_badges({"a"}).empty());
    std::filesystem::remove(path);
    support::Database::open(path).exec("CREATE TABLE other (x)");
    EXPECT_TRUE(latest_backtest_badges({"a"}).empty());
}

TEST(BadgeLoaderTest, RunsOffTheCallingThreadAndKeepsOnlyTheLatestRequest) {
    std::atomic<int> calls = 0;
    QThread* ui = QThread::currentThread();
    std::atomic<bool> off_thread = true;
    BadgeLoader loader([&](const std::vector<std::string>& ids) {
        ++calls;
        if (QThread::currentThread() == ui) off_thread = false;
        BadgeMap m;
        for (const auto& id : ids) m[id] = "+1.0% 50%";
        return m;
    });
    QSignalSpy spy(&loader, &BadgeLoader::loaded);
    loader.request({"a"});
    loader.request({"b"});
    loader.request({"c"});
    while (loader.busy()) ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(off_thread);
    EXPECT_EQ(calls, 2);  // "b" was replaced by "c" while "a" ran
    EXPECT_EQ(spy.last().at(0).value<BadgeMap>(), (BadgeMap{{"c", "+1.0% 50%"}}));
}

TEST(BadgeLoaderTest, AFailingProviderGivesNoBadges) {
    BadgeLoader loader([](const std::vector<std::string>&) -> BadgeMap { throw std::runtime_error("locked"); });
    QSignalSpy spy(&loader, &BadgeLoader::loaded);
    loader.request({"a"});
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.last().at(0).value<BadgeMap>().empty());
}

}  // namespace
}  // namespace orrery::ui::tree::testing
