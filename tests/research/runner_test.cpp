#include "orrery/research/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/support/error.h"
#include "orrery/support/utf8.h"
#include "research/research_testing.h"

namespace fs = std::filesystem;

namespace {

using namespace orrery::research;
using orrery::frame::BarFrame;
using orrery::research::testing::daily_frame;
using orrery::research::testing::run_cell;
using orrery::testkit::InstallTree;
using orrery::testkit::TempDir;

跑批任务 task_of(std::vector<std::string> strategies, std::vector<std::string> symbols, bool rerun = false,
             const std::string& period = "1交易日") {
    跑批任务 task;
    task.策略ids = std::move(strategies);
    task.品种们 = std::move(symbols);
    task.重跑 = rerun;
    task.周期 = period;
    return task;
}

std::vector<std::string> numbered(const char* prefix, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

TEST(BatchTask, GranularitySummaryAndTimeWords) {
    EXPECT_EQ(task_of({"a"}, {"x"}).粒度(), "单格");
    EXPECT_EQ(task_of({"a"}, numbered("x", 5)).粒度(), "单行");
    EXPECT_EQ(task_of(numbered("a", 5), {"x"}).粒度(), "单列");
    EXPECT_EQ(task_of({}, {"x"}).粒度(), "单列");
    EXPECT_EQ(task_of({"a"}, {}).粒度(), "单行");
    EXPECT_EQ(task_of({}, {}).粒度(), "多行");

    跑批结果 result{12, 10, 2, false, 3.456, {}};
    EXPECT_EQ(result.摘要(), "跑了 10/12 格，用时 3.5s，2 格跑挂了（已记进账本，不会再跑一遍）");
    result.跑失败 = 0;
    result.被取消 = true;
    EXPECT_EQ(result.摘要(), "跑了 10/12 格，用时 3.5s　· 已取消（跑完的格子都存下了）");
    EXPECT_EQ((跑批结果{0, 0, 0, false, 0.0, {}}).摘要(), "跑了 0/0 格，用时 0.0s");

    const std::pair<double, const char*> words[] = {{59.4, "约 59 秒"},    {59.5, "约 60 秒"},    {60, "约 1 分钟"},
                                                    {90, "约 2 分钟"},     {150, "约 2 分钟"},   {2.5, "约 2 秒"},
                                                    {3599, "约 60 分钟"},  {3600, "约 1.0 小时"}, {5400, "约 1.5 小时"}};
    for (const auto& [seconds, text] : words) EXPECT_EQ(人话时间(seconds), text) << seconds;
    EXPECT_EQ(每格耗时("1交易日"), 0.03);
    EXPECT_EQ(每格耗时("2小时"), 0.5);
}

TEST(BatchTask, EstimateChargesCellsAndOneLoadPerSymbolToRun) {
    TempDir dir;
    账本 ledger(dir / "l.sqlite3");
    const 预估结果 small = 预估(task_of({"a", "b"}, {"x", "y", "z"}, true, "5"), ledger);
    EXPECT_EQ(small.要跑的格子, 6);
    EXPECT_EQ(small.总格子, 6);
    EXPECT_EQ(small.跳过的, 0);
    EXPECT_EQ(small.预计秒数, 27.3);
    EXPECT_EQ(small.预计说法, "约 27 秒");
    EXPECT_FALSE(small.要不要提醒);
    EXPECT_EQ(small.提醒, "");
    EXPECT_EQ(small.模式, "重新全跑");

    const 预估结果 big = 预估(task_of(numbered("s", 5), numbered("x", 50), true), ledger);
    EXPECT_EQ(big.要跑的格子, 250);
    EXPECT_EQ(big.预计秒数, 342.5);
    EXPECT_EQ(big.预计说法, "约 6 分钟");
    EXPECT_EQ(big.提醒, "这一下要跑 250 个格子（约 6 分钟）。确定吗？");

    EXPECT_FALSE(预估(task_of({"s"}, numbered("x", 199), true, "7"), ledger).要不要提醒);
    EXPECT_TRUE(预估(task_of({"s"}, numbered("x", 200), true, "7"), ledger).要不要提醒);

    const 预估结果 none = 预估(task_of({}, {"x"}), ledger);
    EXPECT_EQ(none.要跑的格子, 0);
    EXPECT_EQ(none.预计秒数, 0.0);
    EXPECT_EQ(none.预计说法, "约 0 秒");
    EXPECT_EQ(none.模式, "只跑空格");

    // Only blanks are run, and only their symbols are charged a load.
    ledger.记一格(run_cell("a", "x"));
    ledger.记一格(run_cell("b", "x"));
    ledger.标记不用试("a", "y", "1交易日");
    const 预估结果 blanks = 预估(task_of({"a", "b"}, {"x", "y"}), ledger);
    EXPECT_EQ(blanks.要跑的格子, 1);
    EXPECT_EQ(blanks.跳过的, 3);
    EXPECT_EQ(blanks.预计秒数, 6.7);
    EXPECT_EQ(待跑格子(task_of({"a", "a"}, {"x"}, true), ledger), (std::vector<品种对>{{"a", "x"}, {"a", "x"}}));
    EXPECT_TRUE(待跑格子(task_of({"a", "b"}, {"x"}), ledger).empty());
}

// A one-cell runner that records its calls and fails for chosen symbols; safe on several threads.
struct FakeRunner {
    std::set<std::string> failing;
    std::mutex mutex;
    std::vector<品种对> calls;

    一格跑法 fn() {
        return [this](const std::string& strategy, const std::string& symbol, const 跑批任务& task, 行情缓存&) {
            {
                std::lock_guard lock(mutex);
                calls.emplace_back(strategy, symbol);
            }
            if (failing.contains(symbol)) throw orrery::Error(symbol + " 坏了：" + std::string(200, 'x'));
            格子 cell = run_cell(strategy, symbol, static_cast<double>(symbol.size()) / 100.0);
            cell.周期 = task.周期;
            cell.滑点 = task.滑点;
            for (int ticks : {0, 1, 2}) {
                if (ticks == task.滑点) continue;
                格子 sibling = cell;
                sibling.滑点 = ticks;
                cell.兄弟格.push_back(sibling);
            }
            return cell;
        };
    }
};

class BatchRun : public ::testing::Test {
protected:
    TempDir dir;
    账本 ledger{dir / "l.sqlite3"};
};

TEST_F(BatchRun, BooksEveryCellWithItsSiblingsAndReportsProgress) {
    FakeRunner runner;
    runner.failing = {"y"};
    std::vector<std::string> reports;
    跑批选项 options;
    options.跑一格 = runner.fn();
    options.progress = [&](int64_t i, int64_t n, const std::string& s, const std::string& sym) {
        reports.push_back(std::to_string(i) + "/" + std::to_string(n) + " " + s + sym);
        EXPECT_TRUE(ledger.试过没有(s, sym, "1交易日"));  // written before it is reported
    };
    const 跑批结果 result = 跑(task_of({"a", "b"}, {"x", "y"}), ledger, options);
    EXPECT_EQ(result.要跑的, 4);
    EXPECT_EQ(result.跑成功, 2);
    EXPECT_EQ(result.跑失败, 2);
    EXPECT_FALSE(result.被取消);
    EXPECT_EQ(reports, (std::vector<std::string>{"1/4 ax", "2/4 ay", "3/4 bx", "4/4 by"}));
    ASSERT_EQ(result.失败明细.size(), 2u);
    EXPECT_EQ(result.失败明细[0].策略id, "a");
    EXPECT_EQ(orrery::support::utf8_length(result.失败明细[0].原因), 120u);
    EXPECT_EQ(result.失败明细[0].原因.substr(0, 11), "y 坏了：");
    const 格子 failed = *ledger.读一格("a", "y", "1交易日");
    EXPECT_EQ(failed.状态, "跑失败");
    EXPECT_EQ(failed.备注, result.失败明细[0].原因);
    EXPECT_FALSE(ledger.试过没有("a", "y", "1交易日", "v1", 1));  // the other books of a failure stay untried
    for (int ticks : {0, 1, 2}) EXPECT_TRUE(ledger.试过没有("b", "x", "1交易日", "v1", ticks));
    EXPECT_EQ(ledger.记录数(), 2 * 3 + 2);

    // Nothing left to run: the runner is not called.
    runner.calls.clear();
    runner.failing.clear();
    const 跑批结果 again = 跑(task_of({"a", "b"}, {"x", "y"}), ledger, options);
    EXPECT_EQ(again.要跑的, 0);
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(BatchRun, StopsBeforeACell) {
    FakeRunner runner;
    int reports = 0;
    int asked = 0;
    跑批选项 options;
    options.跑一格 = runner.fn();
    options.progress = [&](int64_t, int64_t, const std::string&, const std::string&) { ++reports; };
    options.should_stop = [&] { return ++asked > 3; };
    const 跑批结果 result = 跑(task_of({"a", "b"}, numbered("x", 5)), ledger, options);
    EXPECT_TRUE(result.被取消);
    EXPECT_EQ(result.跑成功, 3);
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(runner.calls.size(), 3u);
    EXPECT_EQ(ledger.记录数(), 9);

    options.should_stop = [] { return true; };
    const 跑批结果 none = 跑(task_of({"c"}, {"x"}), ledger, options);
    EXPECT_TRUE(none.被取消);
    EXPECT_EQ(none.跑成功, 0);
    EXPECT_EQ(reports, 3);
}

TEST_F(BatchRun, FlushesEveryTwoHundredCells) {
    ledger.设批量落盘间隔(std::chrono::hours(1));
    跑批选项 options;
    options.跑一格 = [](const std::string& s, const std::string& sym, const 跑批任务&, 行情缓存&) { return run_cell(s, sym); };
    std::map<int64_t, int64_t> seen;
    options.progress = [&](int64_t i, int64_t, const std::string&, const std::string&) {
        if (i == 199 || i == 200 || i == 399 || i == 400) seen[i] = 账本(dir / "l.sqlite3").记录数();
    };
    跑(task_of(numbered("s", 3), numbered("x", 150)), ledger, options);
    EXPECT_EQ(seen, (std::map<int64_t, int64_t>{{199, 0}, {200, 200}, {399, 200}, {400, 400}}));
    EXPECT_EQ(账本(dir / "l.sqlite3").记录数(), 450);
}

TEST_F(BatchRun, ParallelCellsAreBookedAsTheSequentialLoopBooksThem) {
    const auto run_with = [&](int workers, const fs::path& file, int stop_after) {
        账本 book(file);
        FakeRunner runner;
        runner.failing = {"x3"};
        std::vector<std::string> reports;
        int asked = 0;
        跑批选项 options;
        options.跑一格 = runner.fn();
        options.并行 = workers;
        options.progress = [&](int64_t i, int64_t, const std::string& s, const std::string& sym) {
            reports.push_back(std::to_string(i) + s + sym);
        };
        options.should_stop = [&] { return stop_after > 0 && ++asked > stop_after; };
        const 跑批结果 result = 跑(task_of(numbered("s", 4), numbered("x", 6)), book, options);
        std::vector<std::string> stored;
        for (const 格子& cell : book.全部()) stored.push_back(cell.key() + cell.状态 + cell.备注);
        std::sort(stored.begin(), stored.end());
        return std::tuple(result.跑成功, result.跑失败, result.失败明细, reports, stored);
    };
    EXPECT_EQ(run_with(1, dir / "a.sqlite3", 0), run_with(4, dir / "b.sqlite3", 0));
    EXPECT_EQ(run_with(1, dir / "c.sqlite3", 10), run_with(4, dir / "d.sqlite3", 10));
}

// ---- the default cell runner on hand-made bars -----------------------------------------------------

class DefaultCellRunner : public ::testing::Test {
protected:
    // Bars of 2010 to 2024; a window is counted back from the last bar, as the front door does.
    行情加载 loader() {
        return [this](std::string_view symbol, std::string_view, std::optional<double> years) {
            ++loads[std::string(symbol)];
            if (symbol == "BAD9999") throw orrery::Error("BAD9999 的行情读不出来");
            BarFrame df = daily_frame("2010-01-01", "2024-12-31", std::string(symbol));
            if (symbol == "EMPTY9999") return BarFrame();
            if (years) {
                const auto last = df.times().back();
                df = df.filter_time_range(last.add_months(-static_cast<int>(*years * 12)), std::nullopt);
            }
            return df;
        };
    }
    跑批结果 run(跑批任务 task) {
        跑批选项 options;
        options.加载行情 = loader();
        return 跑(task, ledger, options);
    }
    InstallTree tree;
    TempDir dir;
    账本 ledger{dir / "l.sqlite3"};
    std::map<std::string, int> loads;
};

TEST_F(DefaultCellRunner, LoadsEachSymbolOnceAndBooksThreeSlippageBooks) {
    const 跑批结果 result = run(task_of({"candle_color_test", "turtle_breakout", "nothing"}, {"RB9999", "CU9999"}));
    EXPECT_EQ(result.跑成功, 6);
    EXPECT_EQ(loads, (std::map<std::string, int>{{"CU9999", 1}, {"RB9999", 1}}));
    const 格子 main = *ledger.读一格("candle_color_test", "RB9999", "1交易日");
    const 格子 one = *ledger.读一格("candle_color_test", "RB9999", "1交易日", "v1", 1);
    const 格子 two = *ledger.读一格("candle_color_test", "RB9999", "1交易日", "v1", 2);
    EXPECT_EQ(main.数据起点, "2010-01-01");
    EXPECT_EQ(main.数据终点, "2024-12-31");
    EXPECT_GT(main.笔数, 100);
    EXPECT_EQ(one.笔数, main.笔数);
    EXPECT_GT(main.收益率, one.收益率);
    EXPECT_GT(one.收益率, two.收益率);

    跑批任务 costly = task_of({"candle_color_test"}, {"RB9999"}, true);
    costly.滑点 = 2;
    run(costly);
    EXPECT_EQ(ledger.读一格("candle_color_test", "RB9999", "1交易日", "v1", 2)->收益率, two.收益率);
    EXPECT_NEAR(ledger.读一格("candle_color_test", "RB9999", "1交易日")->收益率, main.收益率, 1e-12);
}

TEST_F(DefaultCellRunner, AWindowOfASegmentIsCountedBackFromTheSegmentsEnd) {
    跑批任务 task = task_of({"candle_color_test"}, {"RB9999"});
    task.段 = "研究";
    task.years = 2.0;
    const 跑批结果 result = run(task);
    EXPECT_EQ(result.跑失败, 0) << (result.失败明细.empty() ? "" : result.失败明细[0].原因);
    const 格子 cell = *ledger.读一格("candle_color_test", "RB9999", "1交易日", "v1", 0, "研究", 2.0);
    EXPECT_EQ(cell.状态, "跑过");
    EXPECT_EQ(cell.数据终点, "2016-12-30");
    EXPECT_EQ(cell.数据起点, "2014-12-30");
    EXPECT_EQ(cell.key(), "candle_color_test|RB9999|1交易日|滑0|v1|段研究|窗2");

    // Without a window the segment holds everything up to its end.
    task.years.reset();
    task.段 = "验证";
    run(task);
    const 格子 validation = *ledger.读一格("candle_color_test", "RB9999", "1交易日", "v1", 0, "验证");
    EXPECT_EQ(validation.数据起点, "2010-01-01");
    EXPECT_EQ(validation.数据终点, "2020-12-31");
}

TEST_F(DefaultCellRunner, FailuresAreBookedWithTheirRealReasons) {
    跑批任务 task = task_of({"candle_color_test"}, {"BAD9999", "ZZ9999", "EMPTY9999", "RB9999"});
    const 跑批结果 result = run(task);
    std::map<std::string, std::string> reasons;
    for (const 失败项& failure : result.失败明细) reasons[failure.品种] = failure.原因;
    EXPECT_EQ(reasons["BAD9999"], "BAD9999 的行情读不出来");
    EXPECT_NE(reasons["ZZ9999"].find("合约乘数未登记"), std::string::npos) << reasons["ZZ9999"];
    EXPECT_FALSE(reasons.contains("RB9999"));
    EXPECT_EQ(ledger.读一格("candle_color_test", "RB9999", "1交易日")->状态, "跑过");
    // An empty frame runs without trades and has no data bounds.
    const 格子 empty = *ledger.读一格("candle_color_test", "EMPTY9999", "1交易日");
    EXPECT_EQ(empty.状态, "跑过");
    EXPECT_EQ(empty.数据起点, "");
    EXPECT_EQ(empty.数据终点, "");

    // A failed load is tried again by the next cell of that symbol; the locked segment without an
    // unlock fails with its own reason.
    task = task_of({"a", "b"}, {"BAD9999"}, true);
    run(task);
    EXPECT_EQ(loads["BAD9999"], 3);
    task = task_of({"candle_color_test"}, {"RB9999"}, true);
    task.段 = "锁定";
    const 跑批结果 locked = run(task);
    ASSERT_EQ(locked.失败明细.size(), 1u);
    EXPECT_NE(locked.失败明细[0].原因.find("没有有效的定版解锁"), std::string::npos);
}

}  // namespace
