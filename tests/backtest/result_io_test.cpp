// Trade equality, and the binary form of trades and backtest results: exact in every bit, and
// bounds-checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "orrery/backtest/engine.h"
#include "orrery/support/binary_io.h"

namespace orrery::backtest {
namespace {

using support::NaiveTime;

NaiveTime at(const char* text) { return NaiveTime::parse_datetime(text); }

double nan_with_payload(std::uint64_t payload) {
    const std::uint64_t bits = 0x7ff8000000000000ull | payload;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A result that uses every field, with the values that are easy to lose on the way.
BacktestResult sample_result() {
    Trade closed;
    closed.entry_time = at("2026-03-02 09:01:00");
    closed.exit_time = at("2026-03-02 14:59:00");
    closed.direction = "多";
    closed.entry_price = 71230.0;
    closed.exit_price = 71400.5;
    closed.pnl = 170.5 * 1;
    closed.bars = 57;
    closed.reason = "收盘前平仓";
    closed.entry_reason = "突破20日高点";
    closed.signal_time = at("2026-03-02 09:00:00");
    closed.signal_price = -0.0;
    closed.exit_signal_time = NaiveTime::not_a_time();  // given, but not a time
    closed.exit_signal_price = nan_with_payload(0x1234);

    Trade open;
    open.entry_time = at("2026-03-03 21:00:00");
    open.exit_time = NaiveTime::not_a_time();
    open.direction = "long";
    open.entry_price = 71000.0;
    open.exit_price = std::numeric_limits<double>::quiet_NaN();
    open.pnl = 0.0;
    open.bars = 0;
    open.reason = "open-position";

    BacktestResult result;
    result.strategy_name = "海龟突破 · 日内";
    result.trades = {closed, open};
    result.equity.index = {at("2026-03-02 09:01:00"), NaiveTime::not_a_time(), at("2026-03-03 21:00:00")};
    result.equity.values = {500000.0, nan_with_payload(7), -std::numeric_limits<double>::infinity()};
    result.initial_cash = 500000.0;
    result.滑点跳数 = 2;
    result.手续费合计 = 12.34;
    return result;
}

std::vector<std::uint8_t> bytes_of(const BacktestResult& result) {
    support::BinaryWriter out;
    write_backtest_result(out, result);
    return out.take();
}

BacktestResult read_back(const std::vector<std::uint8_t>& bytes) {
    support::BinaryReader in(bytes);
    BacktestResult result = read_backtest_result(in);
    in.expect_end();
    return result;
}

TEST(TradeEquality, NotANumberEqualsNotANumberInTheSameFieldOnly) {
    const BacktestResult sample = sample_result();
    const Trade& open = sample.trades[1];
    const Trade copy = open;
    EXPECT_EQ(copy, open);  // exit price NaN on both sides
    EXPECT_EQ(sample.trades[0], sample.trades[0]);  // NaN payload in an optional field
    EXPECT_NE(sample.trades[0], open);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(Trade&)> left;
        std::function<void(Trade&)> right;
        bool equal;
    };
    const Case cases[] = {
        {"both entry prices NaN", [&](Trade& t) { t.entry_price = nan; }, [&](Trade& t) { t.entry_price = nan; }, true},
        {"NaN against a number", [&](Trade& t) { t.exit_price = nan; }, [](Trade& t) { t.exit_price = 1.0; }, false},
        {"NaN payloads differ", [&](Trade& t) { t.pnl = nan; }, [](Trade& t) { t.pnl = nan_with_payload(9); }, true},
        {"NaN pnl against a NaN exit price", [&](Trade& t) { t.pnl = nan; }, [&](Trade& t) { t.exit_price = nan; },
         false},
        {"zero and negative zero", [](Trade& t) { t.pnl = 0.0; }, [](Trade& t) { t.pnl = -0.0; }, true},
        {"both signal prices NaN", [&](Trade& t) { t.signal_price = nan; }, [&](Trade& t) { t.signal_price = nan; },
         true},
        {"a NaN signal price against none", [&](Trade& t) { t.signal_price = nan; }, [](Trade&) {}, false},
        {"both exit signal prices NaN", [&](Trade& t) { t.exit_signal_price = nan; },
         [&](Trade& t) { t.exit_signal_price = nan; }, true},
        {"exit signal prices differ", [](Trade& t) { t.exit_signal_price = 1.0; },
         [](Trade& t) { t.exit_signal_price = 2.0; }, false},
        {"reasons differ", [](Trade& t) { t.reason = "a"; }, [](Trade& t) { t.reason = "b"; }, false},
        {"bars differ", [](Trade& t) { t.bars = 1; }, [](Trade& t) { t.bars = 2; }, false},
        {"signal times differ", [](Trade& t) { t.signal_time = at("2026-03-02 09:00:00"); },
         [](Trade& t) { t.signal_time = NaiveTime::not_a_time(); }, false},
    };
    for (const Case& c : cases) {
        Trade a = open;
        Trade b = open;
        c.left(a);
        c.right(b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(b == a, c.equal) << c.name;
    }

    BacktestResult twin = sample;
    EXPECT_EQ(twin.trades, sample.trades);
}

TEST(BacktestResultBinary, RoundTripKeepsEveryBit) {
    const BacktestResult original = sample_result();
    const std::vector<std::uint8_t> bytes = bytes_of(original);
    const BacktestResult copy = read_back(bytes);
    EXPECT_EQ(bytes_of(copy), bytes);  // NaN payloads and -0.0 included

    ASSERT_EQ(copy.trades.size(), 2u);
    const Trade& closed = copy.trades[0];
    EXPECT_EQ(closed.direction, "多");
    EXPECT_EQ(closed.reason, "收盘前平仓");
    EXPECT_EQ(closed.entry_reason, "突破20日高点");
    EXPECT_EQ(closed.bars, 57);
    ASSERT_TRUE(closed.signal_price.has_value());
    EXPECT_TRUE(std::signbit(*closed.signal_price));
    ASSERT_TRUE(closed.exit_signal_time.has_value());
    EXPECT_TRUE(closed.exit_signal_time->is_nat());
    const Trade& open = copy.trades[1];
    EXPECT_TRUE(open.exit_time.is_nat());
    EXPECT_TRUE(std::isnan(open.exit_price));
    EXPECT_FALSE(open.signal_time.has_value());
    EXPECT_FALSE(open.signal_price.has_value());
    EXPECT_EQ(copy.strategy_name, "海龟突破 · 日内");
    EXPECT_EQ(copy.equity.index, original.equity.index);
    EXPECT_EQ(copy.滑点跳数, 2);
    EXPECT_EQ(copy.手续费合计, 12.34);
    EXPECT_EQ(copy.trades, original.trades);
}

TEST(BacktestResultBinary, EmptyResultRoundTrips) {
    BacktestResult empty;
    const BacktestResult copy = read_back(bytes_of(empty));
    EXPECT_EQ(copy, empty);
    EXPECT_EQ(copy.initial_cash, 500000.0);
}

TEST(BacktestResultBinary, EveryTruncationIsAFormatErrorNeverACrash) {
    const std::vector<std::uint8_t> bytes = bytes_of(sample_result());
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(read_back(cut), support::BinaryFormatError) << length;
    }
}

TEST(BacktestResultBinary, ImpossibleCountsAreRefusedBeforeAllocating) {
    support::BinaryWriter out;
    out.write_u32(1);
    out.write_string("x");
    out.write_u64(std::uint64_t{1} << 60);  // trade count
    const std::vector<std::uint8_t> bytes = out.take();
    EXPECT_THROW(read_back(bytes), support::BinaryFormatError);
}

TEST(BacktestResultBinary, EquityIndexAndValuesMustAgreeInLength) {
    BacktestResult broken;
    broken.equity.index = {at("2026-03-02 09:01:00")};
    EXPECT_THROW(read_back(bytes_of(broken)), support::BinaryFormatError);
}

}  // namespace
}  // namespace orrery::backtest
