#include "orrery/backtest/slippage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/support/atomic_file.h"

namespace fs = std::filesystem;
namespace bt = orrery::backtest;
using orrery::backtest::testing::expect_error;
using orrery::backtest::testing::same_trade;
using orrery::backtest::testing::same_trades;
using orrery::backtest::Trade;
using orrery::support::NaiveTime;
using orrery::testkit::InstallTree;

namespace {

// ---- global setting ------------------------------------------------------------------------------

class GlobalSlippage : public ::testing::Test {
protected:
    // Subscribes a recorder under its own receiver key; unsubscribed again in TearDown.
    void record(const void* key, std::vector<int>& calls) {
        bt::订阅(key, [&calls](int n) { calls.push_back(n); });
        keys.push_back(key);
    }
    void TearDown() override {
        for (const void* key : keys) bt::退订(key);
    }

    InstallTree tree;
    std::vector<const void*> keys;
};

TEST_F(GlobalSlippage, MissingFileReadsZero) {
    EXPECT_FALSE(fs::exists(bt::设置路径()));
    EXPECT_EQ(bt::读全局滑点(), 0);
    EXPECT_EQ(bt::读全局滑点(tree.root() / "nowhere.json"), 0);
}

TEST_F(GlobalSlippage, ReadsOnlyAllowedCounts) {
    struct Case {
        const char* content;
        int expected;
    };
    const Case cases[] = {
        {R"({"跳数": 2})", 2},
        {R"({"跳数": 1})", 1},
        {R"({"跳数": 0})", 0},
        {R"({"跳数": 3})", 0},
        {R"({"跳数": -1})", 0},
        {R"({})", 0},
        {R"([2])", 0},
        {R"({"跳数": null})", 0},
        {R"({"跳数": "abc"})", 0},
        {R"({"跳数": [1]})", 0},
        {R"({"跳数": {"n": 1}})", 0},
        {R"({"跳数": "1"})", 1},
        {R"({"跳数": " 2 "})", 2},
        {R"({"跳数": "+1"})", 1},
        {R"({"跳数": "2.0"})", 0},
        {R"({"跳数": 1.9})", 1},
        {R"({"跳数": -0.5})", 0},
        {R"({"跳数": 2.99})", 2},
        {R"({"跳数": 1e300})", 0},
        {R"({"跳数": NaN})", 0},
        {R"({"跳数": Infinity})", 0},
        {R"({"跳数": 18446744073709551615})", 0},
        {R"({"跳数": true})", 1},
        {R"({"跳数": false})", 0},
        {"{\n  \"other\": 5,\n  \"跳数\" :  2\n}\n", 2},
        {"\xEF\xBB\xBF{\"跳数\": 2}", 0},
        {"{\"跳数\": 2}\xFF", 0},
        {"not json", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const fs::path file = tree.write("config/backtest_slippage.json", c.content);
        EXPECT_EQ(bt::读全局滑点(), c.expected);
        EXPECT_EQ(bt::读全局滑点(file), c.expected);
    }
}

TEST_F(GlobalSlippage, SaveCreatesFolderWritesThirteenBytesAndNotifiesOnce) {
    fs::remove_all(tree.config_dir());
    std::vector<int> first, second;
    record(&first, first);
    record(&second, second);

    EXPECT_EQ(bt::存全局滑点(1), 1);
    EXPECT_EQ(orrery::support::read_file(bt::设置路径()), "{\"跳数\": 1}");
    EXPECT_EQ(fs::file_size(bt::设置路径()), 13u);
    EXPECT_EQ(bt::读全局滑点(), 1);
    EXPECT_EQ(first, std::vector<int>({1}));
    EXPECT_EQ(second, std::vector<int>({1}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree.config_dir())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>({"backtest_slippage.json"}));

    // Saving the stored value again rewrites and notifies again.
    EXPECT_EQ(bt::存全局滑点(1), 1);
    EXPECT_EQ(first, std::vector<int>({1, 1}));
}

TEST_F(GlobalSlippage, SaveToExplicitPath) {
    const fs::path target = tree.root() / "elsewhere" / "slip.json";
    EXPECT_EQ(bt::存全局滑点(2, target), 2);
    EXPECT_EQ(bt::读全局滑点(target), 2);
    EXPECT_EQ(bt::读全局滑点(), 0);
}

TEST_F(GlobalSlippage, RefusedCountWritesNothingAndTellsNoOne) {
    bt::存全局滑点(2);
    std::vector<int> calls;
    record(&calls, calls);
    for (long long bad : {3LL, -1LL, 100LL}) {
        SCOPED_TRACE(bad);
        expect_error<bt::SlippageValueError>([&] { bt::存全局滑点(bad); },
                                             "滑点只支持 (0, 1, 2) 跳，给了 " + std::to_string(bad));
    }
    EXPECT_EQ(bt::读全局滑点(), 2);
    EXPECT_TRUE(calls.empty());
}

TEST_F(GlobalSlippage, SubscribingTwiceMeansOneCallAndUnknownUnsubscribeIsHarmless) {
    std::vector<int> calls;
    record(&calls, calls);
    record(&calls, calls);
    int never_subscribed = 0;
    bt::退订(&never_subscribed);
    bt::存全局滑点(2);
    EXPECT_EQ(calls, std::vector<int>({2}));

    bt::退订(&calls);
    bt::存全局滑点(1);
    EXPECT_EQ(calls, std::vector<int>({2}));
}

TEST_F(GlobalSlippage, ThrowingSubscriberIsSkipped) {
    std::vector<int> order;
    int a = 0, b = 0, c = 0;
    bt::订阅(&a, [&](int n) { order.push_back(10 + n); });
    bt::订阅(&b, [&](int) { throw std::runtime_error("window gone"); });
    bt::订阅(&c, [&](int n) { order.push_back(30 + n); });
    keys = {&a, &b, &c};
    EXPECT_EQ(bt::存全局滑点(2), 2);
    EXPECT_EQ(order, std::vector<int>({12, 32}));
}

TEST_F(GlobalSlippage, SubscriberMayChangeTheListDuringNotification) {
    std::vector<int> late_calls;
    int self = 0, late = 0;
    bt::订阅(&self, [&](int) {
        bt::退订(&self);
        bt::订阅(&late, [&](int n) { late_calls.push_back(n); });
    });
    keys = {&self, &late};
    bt::存全局滑点(1);
    EXPECT_TRUE(late_calls.empty());  // takes effect from the next save
    bt::存全局滑点(2);
    EXPECT_EQ(late_calls, std::vector<int>({2}));
}

TEST_F(GlobalSlippage, WriteFailureReachesCallerAndKeepsOldValue) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    bt::存全局滑点(2);
    std::vector<int> calls;
    record(&calls, calls);
    fs::permissions(tree.config_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(bt::存全局滑点(1), orrery::support::FileError);
    fs::permissions(tree.config_dir(), fs::perms::owner_all);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(bt::读全局滑点(), 2);
}

TEST_F(GlobalSlippage, TargetThatCannotBeAFileFailsWithFileError) {
    // Works for every user: the settings file's folder is a regular file.
    bt::存全局滑点(2);
    std::vector<int> calls;
    record(&calls, calls);
    const fs::path blocked = tree.write("blocked", "x") / "slip.json";
    EXPECT_THROW(bt::存全局滑点(1, blocked), orrery::support::FileError);
    // A folder standing where the file should be.
    fs::create_directories(tree.root() / "dir.json");
    EXPECT_THROW(bt::存全局滑点(1, tree.root() / "dir.json"), orrery::support::FileError);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(bt::读全局滑点(), 2);
}

TEST(SlippageText, DescribesAnyCount) {
    EXPECT_EQ(bt::滑点说法(0), "0 跳（理想价成交——真下单不是这样，数字偏乐观）");
    EXPECT_EQ(bt::滑点说法(1), "1 跳（每笔按 买贵1跳/卖便宜1跳 扣成本）");
    EXPECT_EQ(bt::滑点说法(2), "2 跳（每笔按 买贵2跳/卖便宜2跳 扣成本）");
    EXPECT_EQ(bt::滑点说法(3), "3 跳（每笔按 买贵3跳/卖便宜3跳 扣成本）");
}

TEST(SlippageSettingsPath, FollowsTheInstallation) {
    InstallTree tree;
    EXPECT_EQ(bt::设置路径(), tree.config_dir() / "backtest_slippage.json");
}

// ---- tick snapping and slippage ------------------------------------------------------------------

const NaiveTime kEntry = NaiveTime::from_fields(2026, 3, 2, 9, 0);
const NaiveTime kExit = NaiveTime::from_fields(2026, 3, 2, 14, 0);

Trade closed_trade(const char* direction, double entry, double exit, double pnl) {
    Trade t{kEntry, kExit, direction, entry, exit, pnl, 5, "止盈"};
    t.entry_reason = "突破";
    t.signal_time = kEntry.add_minutes(-1);
    t.signal_price = 99.5;
    return t;
}

Trade open_trade(const char* direction, double entry) {
    return Trade{kEntry, NaiveTime::not_a_time(), direction, entry, std::nan(""), 0.0, 3, "open-position"};
}

// Fields no price stage may touch.
void expect_untouched_fields(const Trade& before, const Trade& after) {
    EXPECT_EQ(after.entry_time, before.entry_time);
    EXPECT_EQ(after.exit_time, before.exit_time);
    EXPECT_EQ(after.direction, before.direction);
    EXPECT_EQ(after.bars, before.bars);
    EXPECT_EQ(after.reason, before.reason);
    EXPECT_EQ(after.entry_reason, before.entry_reason);
    EXPECT_EQ(after.signal_time, before.signal_time);
    EXPECT_EQ(after.signal_price, before.signal_price);
    EXPECT_EQ(after.exit_signal_time, before.exit_signal_time);
    EXPECT_EQ(after.exit_signal_price, before.exit_signal_price);
}

TEST(SnapPrice, MovesAgainstTheTraderAndKeepsGridPrices) {
    struct Case {
        double price;
        double tick;
        bool up;
        double expected;
    };
    const Case cases[] = {
        {4125.37, 1.0, true, 4126.0},
        {4125.37, 1.0, false, 4125.0},
        {3512.2, 0.2, true, 3512.2},  // 3512.2 / 0.2 computes to 17560.999999999996
        {3512.2, 0.2, false, 3512.2},
        {0.30000000000000004, 0.1, true, 0.3},
        {0.30000000000000004, 0.1, false, 0.3},
        {100.03, 0.05, true, 100.05},
        {100.97, 0.05, false, 100.95},
        {612.33, 0.02, true, 612.34},
        {612.33, 0.02, false, 612.32},
        {-3.3, 1.0, true, -3.0},
        {-3.3, 1.0, false, -4.0},
        {3512.0, 5.0, true, 3515.0},  // whole-number ticks
        {3512.0, 5.0, false, 3510.0},
        {3515.0, 5.0, true, 3515.0},
        {71234.5, 10.0, true, 71240.0},
        {2.3, 0.5, true, 2.5},
        {2.3, 0.5, false, 2.0},
        {9007199254740993.0, 1.0, true, 9007199254740992.0},  // beyond whole-number precision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.price) + (c.up ? " up" : " down"));
        EXPECT_EQ(bt::贴(c.price, c.up, c.tick), c.expected);
    }
}

TEST(SnapTrades, ClosedTradesPayTheSnapInPnl) {
    const std::vector<Trade> input = {closed_trade("多", 100.03, 100.97, 9.2), closed_trade("空", 100.97, 100.03, 9.2)};
    const std::vector<Trade> out = bt::贴齐一跳(input, 0.05, 10.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[0].entry_price, 100.05);
    EXPECT_DOUBLE_EQ(out[0].exit_price, 100.95);
    EXPECT_NEAR(out[0].pnl, 8.8, 1e-9);
    // A short sells at the entry (rounds down) and buys back at the exit (rounds up).
    EXPECT_DOUBLE_EQ(out[1].entry_price, 100.95);
    EXPECT_DOUBLE_EQ(out[1].exit_price, 100.05);
    EXPECT_NEAR(out[1].pnl, 8.8, 1e-9);
    for (std::size_t i = 0; i < input.size(); ++i) expect_untouched_fields(input[i], out[i]);
    EXPECT_DOUBLE_EQ(input[0].entry_price, 100.03);  // input untouched
}

TEST(SnapTrades, GridPricesAndOpenTrades) {
    const Trade on_grid = closed_trade("long", 3512.2, 3600.0, 879.0);
    const Trade open = open_trade("short", 4125.37);
    const std::vector<Trade> out = bt::贴齐一跳({on_grid, open}, 0.2, 10.0);
    EXPECT_TRUE(same_trade(out[0], on_grid));
    EXPECT_DOUBLE_EQ(out[1].entry_price, 4125.2);
    EXPECT_TRUE(std::isnan(out[1].exit_price));
    EXPECT_EQ(out[1].pnl, 0.0);
}

TEST(SnapTrades, UnusableTickOrMultiplierLeavesTradesUnchanged) {
    const std::vector<Trade> input = {closed_trade("多", 100.03, 100.97, 9.2), closed_trade("平", 1.1, 1.2, 0.0)};
    const std::optional<double> ticks[] = {0.0, std::nullopt, -0.5, std::nan("")};
    for (const auto& tick : ticks) {
        EXPECT_TRUE(same_trades(bt::贴齐一跳(input, tick, 10.0), input));
    }
    EXPECT_TRUE(same_trades(bt::贴齐一跳(input, 0.05, 0.0), input));
    EXPECT_TRUE(same_trades(bt::贴齐一跳(input, 0.05, -10.0), input));
    EXPECT_TRUE(bt::贴齐一跳({}, 0.05, 10.0).empty());
}

TEST(SlipTrades, ChargesTwoSlipsPerClosedTradeWhateverTheDirection) {
    const std::vector<Trade> input = {closed_trade("多", 100.0, 101.0, 10.0), closed_trade("空", 101.0, 100.0, 10.0),
                                      open_trade("long", 100.0)};
    const std::vector<Trade> out = bt::打滑点(input, 2, 0.2, 10.0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_DOUBLE_EQ(out[0].entry_price, 100.4);
    EXPECT_DOUBLE_EQ(out[0].exit_price, 100.6);
    EXPECT_DOUBLE_EQ(out[0].pnl, 2.0);
    EXPECT_DOUBLE_EQ(out[1].entry_price, 100.6);
    EXPECT_DOUBLE_EQ(out[1].exit_price, 100.4);
    EXPECT_DOUBLE_EQ(out[1].pnl, 2.0);
    EXPECT_DOUBLE_EQ(out[2].entry_price, 100.4);
    EXPECT_TRUE(std::isnan(out[2].exit_price));
    EXPECT_EQ(out[2].pnl, 0.0);
    for (std::size_t i = 0; i < input.size(); ++i) expect_untouched_fields(input[i], out[i]);
    // Any non-zero count is applied, also outside the global choices.
    EXPECT_DOUBLE_EQ(bt::打滑点(input, 5, 1.0, 10.0)[0].pnl, 10.0 - 100.0);
}

TEST(SlipTrades, ZeroTicksSkipChecksAndUnusableTickFails) {
    const std::vector<Trade> input = {closed_trade("多", 100.0, 101.0, 10.0)};
    EXPECT_TRUE(same_trades(bt::打滑点(input, 0, 0.0, 10.0), input));
    EXPECT_EQ(bt::打滑点({closed_trade("平", 1.0, 2.0, 0.0)}, 0, 1.0, 1.0).size(), 1u);
    EXPECT_TRUE(bt::打滑点({}, 1, 0.0, 0.0).empty());
    expect_error<bt::MoneyValueError>([&] { bt::打滑点(input, 1, 0.0, 10.0); }, "滑点算不了：tick=0.0 乘数=10.0（钱的事不猜）");
    expect_error<bt::MoneyValueError>([&] { bt::打滑点(input, 1, 0.2, -5.0); }, "滑点算不了：tick=0.2 乘数=-5.0（钱的事不猜）");
    expect_error<bt::MoneyValueError>([&] { bt::打滑点(input, 1, std::nan(""), 10.0); }, "滑点算不了：tick=nan 乘数=10.0（钱的事不猜）");
}

TEST(PriceStages, ReadDirectionsThroughTheOneReading) {
    for (const char* long_side : {"多", "long", "买入"}) {
        SCOPED_TRACE(long_side);
        EXPECT_DOUBLE_EQ(bt::打滑点({closed_trade(long_side, 100.0, 101.0, 10.0)}, 1, 1.0, 1.0)[0].entry_price, 101.0);
        EXPECT_DOUBLE_EQ(bt::贴齐一跳({closed_trade(long_side, 100.5, 101.0, 5.0)}, 1.0, 1.0)[0].entry_price, 101.0);
    }
    for (const char* short_side : {"空", "short", "卖出"}) {
        SCOPED_TRACE(short_side);
        EXPECT_DOUBLE_EQ(bt::打滑点({closed_trade(short_side, 100.0, 99.0, 10.0)}, 1, 1.0, 1.0)[0].entry_price, 99.0);
        EXPECT_DOUBLE_EQ(bt::贴齐一跳({closed_trade(short_side, 100.5, 99.0, 5.0)}, 1.0, 1.0)[0].entry_price, 100.0);
    }
    // The first unreadable trade ends the call; nothing is returned.
    const std::vector<Trade> bad = {closed_trade("多", 100.0, 101.0, 10.0), closed_trade("", 1.0, 2.0, 0.0)};
    expect_error<bt::MoneyValueError>([&] { bt::打滑点(bad, 1, 1.0, 1.0); }, "方向不识别：''（钱的事不猜）");
    expect_error<bt::MoneyValueError>([&] { bt::贴齐一跳(bad, 1.0, 1.0); }, "方向不识别：''（钱的事不猜）");
    expect_error<bt::MoneyValueError>([&] { bt::贴齐一跳({closed_trade("平", 1.0, 2.0, 0.0)}, 1.0, 1.0); },
                       "方向不识别：'平'（钱的事不猜）");
}

TEST(PriceStages, InPlaceFormsMatchTheCopiesAndFailWithoutChanges) {
    const std::vector<Trade> input = {closed_trade("多", 100.03, 100.97, 9.2), closed_trade("空", 100.97, 100.03, 9.2),
                                      open_trade("short", 4125.37), closed_trade("卖出", 3512.3, 3500.1, 7.0)};
    std::vector<Trade> snapped = input;
    bt::snap_to_tick_in_place(snapped, 0.2, 10.0);
    EXPECT_TRUE(same_trades(snapped, bt::贴齐一跳(input, 0.2, 10.0)));
    std::vector<Trade> slipped = input;
    bt::slip_in_place(slipped, 2, 0.2, 10.0);
    EXPECT_TRUE(same_trades(slipped, bt::打滑点(input, 2, 0.2, 10.0)));

    // An unreadable direction after readable ones: the list keeps every price and pnl it had.
    std::vector<Trade> bad = input;
    bad.push_back(closed_trade("平", 1.03, 2.0, 0.0));
    const std::vector<Trade> before = bad;
    expect_error<bt::MoneyValueError>([&] { bt::snap_to_tick_in_place(bad, 0.2, 10.0); }, "方向不识别：'平'（钱的事不猜）");
    EXPECT_TRUE(same_trades(bad, before));
    expect_error<bt::MoneyValueError>([&] { bt::slip_in_place(bad, 1, 0.2, 10.0); }, "方向不识别：'平'（钱的事不猜）");
    EXPECT_TRUE(same_trades(bad, before));
    expect_error<bt::MoneyValueError>([&] { bt::slip_in_place(bad, 1, 0.0, 10.0); }, "滑点算不了：tick=0.0 乘数=10.0（钱的事不猜）");
    EXPECT_TRUE(same_trades(bad, before));
}

}  // namespace
