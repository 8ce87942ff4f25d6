// Strategy indicator lines: declared CHART_INDICATORS entries (ma, channel, boll, macd), the built-in
// sets by base id, a user strategy's own CHART_LINES through the cache, and the MACD periods.
// Window values are checked against pandas' rolling results on small frames.
#include "orrery/chart/overlays/strategy_overlays.h"

#include "overlay_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrery::chart::overlays {
namespace {

using backtest::PyLiteral;
using Kind = PyLiteral::Kind;
using testing::kNaN;

PyLiteral text(std::string t) { return PyLiteral{.kind = Kind::text, .text = std::move(t)}; }
PyLiteral integer(int64_t n) { return PyLiteral{.kind = Kind::integer, .integer = n}; }
PyLiteral real(double x) { return PyLiteral{.kind = Kind::real, .real = x}; }
PyLiteral boolean(bool b) { return PyLiteral{.kind = Kind::boolean, .boolean = b}; }
PyLiteral dict(std::vector<std::pair<std::string, PyLiteral>> kv) {
    PyLiteral d = PyLiteral::empty_dict();
    for (auto& [k, v] : kv) {
        d.items.push_back(text(k));
        d.values.push_back(std::move(v));
    }
    return d;
}
PyLiteral list(std::vector<PyLiteral> items) {
    PyLiteral l = PyLiteral::empty_list();
    l.items = std::move(items);
    return l;
}

frame::BarFrame closes(const std::vector<double>& c) { return testing::bars_with_closes(c); }

frame::BarFrame ramp(std::size_t n) {
    std::vector<double> c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = 100.0 + static_cast<double>((i * 7) % 11);
    return closes(c);
}

void expect_values(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << what << " " << i << ": " << got[i];
        else EXPECT_NEAR(got[i], want[i], 1e-9) << what << " " << i;
    }
}

std::vector<std::string> names(const std::vector<OverlayLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.name);
    return out;
}

// A user strategy as the fakes see it: its declaration, its own lines and a counter of runs.
struct FakeStrategy {
    PyLiteral indicators = PyLiteral::empty_list();
    bool declares_lines = false;
    std::vector<backtest::ChartLine> lines;
    bool lines_throw = false;
    int64_t mtime = 1;
    int runs = 0;

    UserStrategyAccess access() {
        UserStrategyAccess a;
        a.chart_indicators = [this](std::string_view) { return indicators; };
        a.declares_chart_lines = [this](std::string_view) { return declares_lines; };
        a.run_chart_lines = [this](std::string_view, const frame::BarFrame&) {
            ++runs;
            if (lines_throw) throw std::runtime_error("boom");
            return lines;
        };
        a.file_mtime_ns = [this](std::string_view) { return mtime; };
        return a;
    }
};

TEST(ChartSpecs, EmptyMacdOnlyAndNonRecordDeclarationsGiveNoLines) {
    const auto df = ramp(30);
    EXPECT_TRUE(lines_from_chart_specs(list({}), df).empty());
    EXPECT_TRUE(lines_from_chart_specs(list({dict({{"kind", text("macd")}}), integer(3), text("ma")}), df).empty());
    EXPECT_TRUE(lines_from_chart_specs(list({dict({{"period", integer(5)}})}), df).empty());
}

TEST(ChartSpecs, MaDefaultsPaletteAndLabels) {
    const auto df = ramp(30);
    const auto one = lines_from_chart_specs(list({dict({{"kind", text("ma")}})}), df);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "MA20");
    EXPECT_EQ(one[0].color, "#ffff00");
    EXPECT_EQ(one[0].style, "solid");
    EXPECT_TRUE(std::isnan(one[0].values[18]));
    EXPECT_FALSE(std::isnan(one[0].values[19]));

    std::vector<PyLiteral> six;
    for (int i = 0; i < 6; ++i) {
        if (i == 1) six.push_back(dict({{"kind", text("ma")}, {"color", text("#123456")}, {"period", integer(3)}}));
        else six.push_back(dict({{"kind", text("ma")}, {"period", integer(3)}, {"label", text(i == 2 ? "快线" : "")}}));
    }
    const auto lines = lines_from_chart_specs(list(six), df);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].color, "#ffff00");
    EXPECT_EQ(lines[1].color, "#123456");
    EXPECT_EQ(lines[2].color, "#c000c0");  // the own colour of the second still advanced the palette
    EXPECT_EQ(lines[5].color, "#ffff00");  // the sixth starts the palette again
    EXPECT_EQ(lines[2].name, "快线");
    EXPECT_EQ(lines[0].name, "MA3");      // an empty label gives the default
}

TEST(ChartSpecs, ChannelOverBarsBeforeOrIncludingTheBar) {
    const auto df = closes({10, 12, 11, 15});
    const auto before = lines_from_chart_specs(list({dict({{"kind", text("channel")}, {"period", integer(3)}})}), df);
    EXPECT_EQ(names(before), (std::vector<std::string>{"上3", "下3", "中3"}));
    expect_values(before[0].values, {kNaN, 10, 12, 12}, "upper");
    expect_values(before[1].values, {kNaN, 10, 10, 10}, "lower");
    expect_values(before[2].values, {kNaN, 10, 11, 11}, "middle");
    EXPECT_EQ(before[0].style, "dot");
    EXPECT_EQ(before[2].color, "#8a8f94");

    const auto incl = lines_from_chart_specs(
        list({dict({{"kind", text("channel")}, {"period", integer(3)}, {"exclude_current", boolean(false)},
                    {"quartiles", boolean(true)}, {"color", text("#abcdef")}})}),
        df);
    EXPECT_EQ(names(incl), (std::vector<std::string>{"上3", "下3", "四分位上", "四分位下", "中3"}));
    expect_values(incl[0].values, {10, 12, 12, 15}, "upper");
    expect_values(incl[1].values, {10, 10, 10, 11}, "lower");
    expect_values(incl[2].values, {10, 11.5, 11.5, 14}, "upper quartile");
    expect_values(incl[3].values, {10, 10.5, 10.5, 12}, "lower quartile");
    EXPECT_EQ(incl[0].color, "#abcdef");
    EXPECT_EQ(incl[2].color, "#ffff00");
}

TEST(ChartSpecs, BollingerBandsWithShiftAndFalseValues) {
    // pandas: s.rolling(3).mean(), s.rolling(3).std() over 10, 12, 11, 15, 14, 13
    const auto df = closes({10, 12, 11, 15, 14, 13});
    const std::vector<double> mid = {kNaN, kNaN, 11, 38.0 / 3, 40.0 / 3, 14};
    const std::vector<double> sd = {kNaN, kNaN, 1.0, 2.0816659994661326, 2.0816659994661326, 1.0};
    const auto plain = lines_from_chart_specs(
        list({dict({{"kind", text("boll")}, {"period", integer(3)}, {"sdev", integer(0)}})}), df);
    EXPECT_EQ(names(plain), (std::vector<std::string>{"布上", "布下", "布中"}));
    expect_values(plain[2].values, mid, "middle");
    std::vector<double> up(6), lo(6);
    for (int i = 0; i < 6; ++i) {
        up[i] = mid[i] + 2 * sd[i];  // "sdev": 0 behaves as 2
        lo[i] = mid[i] - 2 * sd[i];
    }
    expect_values(plain[0].values, up, "upper");
    expect_values(plain[1].values, lo, "lower");

    const auto shifted = lines_from_chart_specs(
        list({dict({{"kind", text("boll")}, {"period", integer(3)}, {"k", real(1.5)}, {"shift", integer(2)}})}), df);
    expect_values(shifted[2].values, {kNaN, kNaN, kNaN, kNaN, 11, 38.0 / 3}, "shifted middle");
    expect_values(shifted[0].values, {kNaN, kNaN, kNaN, kNaN, 11 + 1.5 * sd[4], 38.0 / 3 + 1.5 * sd[5]},
                  "shifted middle plus the current band");

    const auto one_bar_std = lines_from_chart_specs(
        list({dict({{"kind", text("boll")}, {"period", integer(3)}, {"n_std", integer(1)}})}), df);
    for (const double v : one_bar_std[0].values) EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(std::isnan(one_bar_std[2].values[3]));
}

TEST(ChartSpecs, SourcesAndUnreadableNumbers) {
    auto df = ramp(30);
    df.set_numbers("volume", std::vector<double>(30, 7.0));
    const auto vol = lines_from_chart_specs(list({dict({{"kind", text("ma")}, {"period", integer(0)}, {"src", text("volume")}})}), df);
    EXPECT_EQ(vol[0].name, "MA20");  // a zero period behaves as 20
    EXPECT_DOUBLE_EQ(vol[0].values[25], 7.0);
    const auto fallback = lines_from_chart_specs(list({dict({{"kind", text("ma")}, {"period", integer(3)}, {"src", text("nope")}})}), df);
    const auto close = lines_from_chart_specs(list({dict({{"kind", text("ma")}, {"period", integer(3)}})}), df);
    EXPECT_EQ(fallback[0].values.size(), close[0].values.size());
    EXPECT_DOUBLE_EQ(fallback[0].values[10], close[0].values[10]);
    const auto fractional = lines_from_chart_specs(list({dict({{"kind", text("ma")}, {"period", text(" 5 ")}})}), df);
    EXPECT_EQ(fractional[0].name, "MA5");

    // A period of letters fails the whole declaration, whatever the entry's kind; so does a negative window.
    EXPECT_THROW(lines_from_chart_specs(list({dict({{"kind", text("ma")}}), dict({{"kind", text("macd")}, {"period", text("abc")}})}), df),
                 ChartSpecError);
    EXPECT_THROW(lines_from_chart_specs(list({dict({{"kind", text("ma")}, {"period", integer(-3)}})}), df), ChartSpecError);
    EXPECT_THROW(lines_from_chart_specs(list({dict({{"kind", text("boll")}, {"sdev", text("wide")}})}), df), ChartSpecError);
}

TEST(StrategyOverlays, BuiltInSetsByBaseId) {
    FakeStrategy fake;
    OwnLinesCache cache(fake.access());
    const auto df = ramp(30);
    EXPECT_EQ(names(strategy_overlay_lines("turtle_breakout@c1", df, cache)),
              (std::vector<std::string>{"HH20", "LL20", "HH10", "LL10"}));
    for (const char* id : {"candle_color_test", "vp_pullback_standard", "deep_pullback_reconfirm"}) {
        const auto lines = strategy_overlay_lines(id, df, cache);
        EXPECT_EQ(names(lines), (std::vector<std::string>{"HH10", "LL10", "HH20", "LL20", "HH50", "LL50", "HH500",
                                                          "LL500", "MA600", "MA25", "MA60"}))
            << id;
        for (const std::size_t missing : {4u, 5u, 6u, 7u, 8u, 10u}) {
            for (const double v : lines[missing].values) EXPECT_TRUE(std::isnan(v)) << id << " " << lines[missing].name;
        }
        EXPECT_EQ(lines[8].width, 2.0);
    }
    const auto turtle = strategy_overlay_lines("turtle_breakout", df, cache);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(std::isnan(turtle[0].values[i])) << i;
    EXPECT_FALSE(std::isnan(turtle[0].values[20]));
    EXPECT_DOUBLE_EQ(turtle[0].values[20], *std::max_element(df.numbers("high").begin(), df.numbers("high").begin() + 20));

    const auto pullback = strategy_overlay_lines("pullback_ma@x", ramp(80), cache);
    EXPECT_EQ(names(pullback), (std::vector<std::string>{"MA20", "MA60", "ATR+", "ATR-"}));
    EXPECT_EQ(pullback[1].width, 2.0);
    EXPECT_NEAR(pullback[2].values[79], ramp(80).numbers("close")[79] + 20.0, 1e-9);  // the bar range is 10
    EXPECT_EQ(names(strategy_overlay_lines("turtle_close20_reversal", df, cache)),
              (std::vector<std::string>{"CloseHH20", "CloseLL20"}));

    frame::BarFrame no_high;
    no_high.set_numbers("close", std::vector<double>(30, 1.0));
    EXPECT_THROW(strategy_overlay_lines("turtle_breakout", no_high, cache), frame::ColumnError);
    EXPECT_TRUE(strategy_overlay_lines("", df, cache).empty());
    EXPECT_TRUE(strategy_overlay_lines("x", frame::BarFrame{}, cache).empty());
    frame::BarFrame no_close;
    no_close.set_numbers("open", {1, 2});
    EXPECT_TRUE(strategy_overlay_lines("x", no_close, cache).empty());
}

TEST(StrategyOverlays, UserStrategyDeclaredOwnAndFallbackLines) {
    const auto df = ramp(30);
    backtest::ChartLine own{"自有", std::vector<double>(30, 1.0), "#ff9f43", 2, "dot"};
    backtest::ChartLine second{"", std::vector<double>(30, 2.0), "", 1, "dash"};
    backtest::ChartLine short_line{"短", std::vector<double>(29, 3.0), "#ffffff", 1, "solid"};
    struct Case {
        const char* name;
        PyLiteral indicators;
        std::vector<backtest::ChartLine> lines;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"neither", PyLiteral::empty_list(), {}, {"MA20", "MA60"}},
        {"macd only", list({dict({{"kind", text("macd")}})}), {}, {}},
        {"declared and own", list({dict({{"kind", text("ma")}, {"period", integer(5)}})}), {own, second}, {"MA5", "自有", ""}},
        {"own of the wrong length", PyLiteral::empty_list(), {short_line}, {"MA20", "MA60"}},
    };
    for (const Case& c : cases) {
        FakeStrategy fake;
        fake.indicators = c.indicators;
        fake.declares_lines = !c.lines.empty();
        fake.lines = c.lines;
        OwnLinesCache cache(fake.access());
        const auto lines = strategy_overlay_lines("custom_code@s1", df, cache);
        EXPECT_EQ(names(lines), c.want) << c.name;
        if (std::string(c.name) == "declared and own") {
            EXPECT_EQ(lines[1].style, "dot");
            EXPECT_EQ(lines[1].width, 2.0);
            EXPECT_EQ(lines[2].color, "#ff9f43");
            EXPECT_EQ(lines[2].style, "solid");
        }
    }
}

TEST(StrategyOverlays, OwnLinesAreCachedPerKeyFirstInFirstOut) {
    FakeStrategy fake;
    fake.declares_lines = true;
    fake.lines = {backtest::ChartLine{"a", std::vector<double>(30, 1.0), "#ffffff", 1, "solid"}};
    OwnLinesCache cache(fake.access());
    const auto df = ramp(30);
    cache.own_lines("custom_code@s", df);
    cache.own_lines("custom_code@s", df);
    EXPECT_EQ(fake.runs, 1);
    fake.mtime = 2;  // the file was saved
    cache.own_lines("custom_code@s", df);
    EXPECT_EQ(fake.runs, 2);
    auto changed = df;
    changed.mutable_numbers("close").back() += 1.0;  // a new last close
    cache.own_lines("custom_code@s", changed);
    EXPECT_EQ(fake.runs, 3);
    for (int i = 0; i < 8; ++i) cache.own_lines("custom_code@other" + std::to_string(i), df);
    EXPECT_EQ(cache.size(), OwnLinesCache::kMaxEntries);
    const int before = fake.runs;
    cache.own_lines("custom_code@s", df);  // evicted: computed again
    EXPECT_EQ(fake.runs, before + 1);

    // A failing CHART_LINES gives no own lines, cached like any result; the fallback pair is drawn.
    FakeStrategy failing;
    failing.declares_lines = true;
    failing.lines_throw = true;
    OwnLinesCache failing_cache(failing.access());
    EXPECT_EQ(names(strategy_overlay_lines("custom_code@bad", df, failing_cache)), (std::vector<std::string>{"MA20", "MA60"}));
    strategy_overlay_lines("custom_code@bad", df, failing_cache);
    EXPECT_EQ(failing.runs, 1);
}

TEST(StrategyOverlays, MacdParameters) {
    struct Case {
        const char* id;
        PyLiteral indicators;
        std::tuple<int, int, int> want;
    };
    const Case cases[] = {
        {"turtle_breakout", list({dict({{"kind", text("macd")}, {"fast", integer(8)}})}), {12, 26, 9}},
        {"", PyLiteral::empty_list(), {12, 26, 9}},
        {"custom_code@a", list({dict({{"kind", text("ma")}})}), {12, 26, 9}},
        {"custom_code@a", list({dict({{"kind", text("macd")}, {"fast", text("fast")}})}), {12, 26, 9}},
        {"custom_code@a", list({dict({{"kind", text("macd")}, {"fast", integer(8)}, {"slow", integer(17)}, {"mid", integer(9)}})}), {8, 17, 9}},
        {"custom_code@a",
         list({integer(1), dict({{"kind", text("macd")}, {"fast", real(8.9)}, {"slow", integer(39)}}),
               dict({{"kind", text("macd")}, {"fast", integer(5)}})}),
         {8, 39, 9}},
    };
    for (const Case& c : cases) {
        FakeStrategy fake;
        fake.indicators = c.indicators;
        EXPECT_EQ(macd_subplot_params(c.id, fake.access()), c.want) << c.id << " " << c.indicators.repr();
    }
}

}  // namespace
}  // namespace orrery::chart::overlays
