#include "orrery/backtest/costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/contract_terms.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/slippage.h"
#include "orrery/frame/bar_frame.h"

namespace bt = orrery::backtest;
using orrery::backtest::testing::expect_error;
using orrery::backtest::testing::same_trade;
using orrery::backtest::testing::same_trades;
using orrery::backtest::Trade;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;
using orrery::testkit::InstallTree;

namespace {

const NaiveTime kBase = NaiveTime::from_fields(2026, 3, 2, 9, 0);

Trade closed(const char* direction, double entry, double exit, double pnl) {
    Trade t{kBase, kBase.add_minutes(30), direction, entry, exit, pnl, 30, "止损"};
    t.exit_signal_time = kBase.add_minutes(29);
    t.exit_signal_price = exit;
    return t;
}

Trade still_open(double entry) {
    return Trade{kBase, NaiveTime::not_a_time(), "long", entry, std::nan(""), 0.0, 7, "open-position"};
}

BarFrame frame_of(const char* symbol, std::size_t rows = 3) {
    BarFrame frame;
    std::vector<NaiveTime> times;
    for (std::size_t i = 0; i < rows; ++i) times.push_back(kBase.add_minutes(static_cast<int64_t>(i)));
    frame.set_times(times);
    frame.set_numbers("close", std::vector<double>(rows, 3500.0));
    frame.set_texts("symbol", std::vector<std::string>(rows, symbol));
    return frame;
}

// Fees read the override file of the installation, so every test has its own.
class Costs : public ::testing::Test {
protected:
    InstallTree tree;
};

TEST_F(Costs, FeesPerLotAndByTurnover) {
    struct Case {
        const char* name;
        const char* symbol;
        Trade trade;
        double factor;
        double fee;
    };
    const Case cases[] = {
        {"per lot 3.0", "NI2609", closed("多", 120000.0, 121000.0, 1000.0), 1.0, 6.0},
        {"per lot 3.0 stressed", "NI2609", closed("空", 5.0, 4.0, 1.0), 1.5, 9.0},
        {"per lot 20.0", "AU9999", closed("多", 500.0, 510.0, 10000.0), 2.0, 80.0},
        {"turnover 1.0, multiplier 10", "RB2610", closed("多", 3500.0, 3600.0, 1000.0), 1.0, 7.1},
        {"turnover 0.23, multiplier 300", "IF2609", closed("空", 4000.0, 3990.0, 3000.0), 1.0,
         (4000.0 + 3990.0) * 300.0 * 0.23 / 10000.0},
        {"no fee row: default 3.0 per lot", "B9999", closed("多", 4000.0, 4010.0, 10.0), 1.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [trades, total] = bt::扣手续费({c.trade}, c.symbol, c.factor);
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_DOUBLE_EQ(total, c.fee);
        EXPECT_DOUBLE_EQ(trades[0].pnl, c.trade.pnl - c.fee);
        Trade expected = c.trade;
        expected.pnl = trades[0].pnl;
        EXPECT_TRUE(same_trade(trades[0], expected));  // only pnl changes
    }
}

TEST_F(Costs, OpenTradesAreNeverCharged) {
    const std::vector<Trade> input = {closed("多", 3500.0, 3600.0, 1000.0), still_open(3550.0),
                                      closed("空", 3600.0, 3500.0, 1000.0)};
    const auto [trades, total] = bt::扣手续费(input, "RB2610");
    ASSERT_EQ(trades.size(), 3u);
    EXPECT_TRUE(same_trade(trades[1], input[1]));
    EXPECT_DOUBLE_EQ(total, 7.1 + 7.1);
    EXPECT_DOUBLE_EQ(trades[0].pnl, 1000.0 - 7.1);
    EXPECT_DOUBLE_EQ(trades[2].pnl, 1000.0 - 7.1);
}

TEST_F(Costs, InPlaceFeesMatchTheCopy) {
    const std::vector<Trade> input = {closed("多", 3500.0, 3600.0, 1000.0), still_open(3550.0),
                                      closed("空", 3600.0, 3500.0, 1000.0)};
    std::vector<Trade> charged = input;
    const double total = bt::deduct_fees_in_place(charged, "RB2610", 1.5);
    const auto [copy, copy_total] = bt::扣手续费(input, "RB2610", 1.5);
    EXPECT_TRUE(same_trades(charged, copy));
    EXPECT_EQ(total, copy_total);
    std::vector<Trade> unknown = input;
    EXPECT_THROW(bt::deduct_fees_in_place(unknown, "沪镍主连"), bt::SpecSymbolError);
    EXPECT_TRUE(same_trades(unknown, input));
}

TEST_F(Costs, EmptyListStillResolvesTheSpecification) {
    const auto [trades, total] = bt::扣手续费({}, "RB2610");
    EXPECT_TRUE(trades.empty());
    EXPECT_EQ(total, 0.0);
    EXPECT_THROW(bt::扣手续费({}, "沪镍主连"), bt::SpecSymbolError);
}

TEST_F(Costs, FeesFollowTheOverrideFile) {
    tree.write("config/contract_specs.local.json", R"({"RB": {"手续费方式": "每手", "手续费值": 2}})");
    const auto [trades, total] = bt::扣手续费({closed("多", 3500.0, 3600.0, 1000.0)}, "RB2610");
    EXPECT_DOUBLE_EQ(total, 4.0);
    EXPECT_DOUBLE_EQ(trades[0].pnl, 996.0);
}

TEST_F(Costs, ReapplyingCostsMatchesTheStagesInOrder) {
    const BarFrame frame = frame_of("RB2610");  // tick 1.0, multiplier 10
    const std::vector<Trade> raw = {closed("多", 3500.0, 3600.0, 1000.0), still_open(3550.0),
                                    closed("空", 3600.0, 3580.0, 200.0)};
    for (long long ticks : {1LL, 2LL}) {
        for (double factor : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(ticks) + " ticks x" + std::to_string(factor));
            const auto expected = bt::扣手续费(bt::打滑点(raw, ticks, 1.0, 10.0), "RB2610", factor);
            const auto got = bt::套用成本(frame, raw, ticks, factor);
            EXPECT_TRUE(same_trades(got.first, expected.first));
            EXPECT_EQ(got.second, expected.second);
        }
    }
    // One tick on the first trade: 3501 -> 3599, pnl 1000 - 20, fee (3501 + 3599) x 10 / 10000.
    const auto [trades, total] = bt::套用成本(frame, raw, 1, 1.0);
    EXPECT_DOUBLE_EQ(trades[0].entry_price, 3501.0);
    EXPECT_DOUBLE_EQ(trades[0].exit_price, 3599.0);
    EXPECT_DOUBLE_EQ(trades[0].pnl, 1000.0 - 20.0 - 7.1);
    EXPECT_DOUBLE_EQ(trades[1].entry_price, 3551.0);
    EXPECT_EQ(trades[1].pnl, 0.0);
}

TEST_F(Costs, ReapplyingDefaults) {
    const BarFrame frame = frame_of("RB2610");
    const std::vector<Trade> raw = {closed("多", 3500.0, 3600.0, 1000.0)};
    const auto standard = bt::扣手续费(raw, "RB2610", 1.0);
    struct Case {
        const char* name;
        std::optional<long long> ticks;
        std::optional<double> factor;
    };
    const Case cases[] = {
        {"nothing given", std::nullopt, std::nullopt},
        {"zero ticks, zero factor", 0, 0.0},
        {"negative ticks", -1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = bt::套用成本(frame, raw, c.ticks, c.factor);
        EXPECT_TRUE(same_trades(got.first, standard.first));
        EXPECT_EQ(got.second, standard.second);
    }
}

TEST_F(Costs, ReapplyingEmptyTradesNeedsNoProduct) {
    for (const char* symbol : {"RB2610", "T2609", "沪镍主连"}) {
        SCOPED_TRACE(symbol);
        const auto [trades, total] = bt::套用成本(frame_of(symbol), {}, 2, 1.5);
        EXPECT_TRUE(trades.empty());
        EXPECT_EQ(total, 0.0);
    }
}

TEST_F(Costs, ReapplyingPassesStageErrorsOn) {
    const std::vector<Trade> raw = {closed("多", 100.0, 101.0, 1.0)};
    // Slippage needs the true multiplier; without slippage T's default fee row serves.
    EXPECT_THROW(bt::套用成本(frame_of("T2609"), raw, 1, 1.0), bt::MoneyValueError);
    EXPECT_DOUBLE_EQ(bt::套用成本(frame_of("T2609"), raw, 0, 1.0).second, 6.0);
    EXPECT_THROW(bt::套用成本(frame_of("沪镍主连"), raw, 0, 1.0), bt::SpecSymbolError);
    EXPECT_THROW(bt::套用成本(frame_of("RB2610"), {closed("平", 1.0, 2.0, 0.0)}, 1, 1.0), bt::MoneyValueError);
}

TEST(DfSymbol, FirstRowSymbolOrEmpty) {
    EXPECT_EQ(bt::df_symbol(frame_of("NI9999")), "NI9999");
    BarFrame mixed = frame_of("NI2609");
    mixed.mutable_texts("symbol")[1] = "NI2610";
    EXPECT_EQ(bt::df_symbol(mixed), "NI2609");
    BarFrame no_column = frame_of("NI9999");
    no_column.drop_column("symbol");
    EXPECT_EQ(bt::df_symbol(no_column), "");
    BarFrame no_rows;
    no_rows.set_texts("symbol", {});
    EXPECT_TRUE(no_rows.has_column("symbol"));
    EXPECT_EQ(bt::df_symbol(no_rows), "");
    EXPECT_EQ(bt::df_symbol(BarFrame()), "");
}

}  // namespace
