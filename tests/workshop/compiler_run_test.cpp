// Generated strategies run: every system template and a table of module combinations (together
// using every module of the registry, every direction and both entry modes) compile, pass the code
// gate and run through the strategy runner in the strategy-host child on demo bars, and every trade
// they make carries a reason their own rules give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "workshop_testing.h"

namespace orrery::workshop {
namespace {

using ::testing::IsEmpty;
using testing::combo;
using testing::use;

const frame::BarFrame& demo_bars() {
    static const frame::BarFrame bars = demo::generate_minute_bars(
        *demo::find_series("RB9999"), demo::trading_days_ending(demo::DemoOptions{}.end_date, 5));
    return bars;
}

struct RuleReasons {
    std::set<std::string> entries;
    std::set<std::string> exits;
};

// The reasons of the rule list of a generated file: entry rules (BK, SK, BPK, SPK) and exit rules.
RuleReasons rule_reasons(const std::string& text) {
    RuleReasons out;
    static const std::regex rule(R"re(^        \("(BK|SK|BPK|SPK|SP|BP)", "([^"]*)", )re");
    for (const std::string& line : testing::lines_of(text)) {
        std::smatch m;
        if (!std::regex_search(line, m, rule)) continue;
        const std::string instruction = m[1];
        (instruction == "SP" || instruction == "BP" ? out.exits : out.entries).insert(m[2]);
    }
    return out;
}

class GeneratedStrategies : public testing::WorkshopTest {
protected:
    GeneratedStrategies() { backtest::set_child_executable(ORRERY_EXECUTABLE); }

    // Compiles, stores and runs one combo; returns the number of trades.
    std::size_t compile_and_run(const std::string& suffix, const Json& c) {
        const std::string text = compile_combo(c);
        EXPECT_THAT(backtest::validate_custom_code(text), IsEmpty()) << suffix;
        const std::string instance = write_formal(suffix, c);
        const backtest::BacktestResult result = backtest::run_strategy(instance, suffix, demo_bars());
        const RuleReasons reasons = rule_reasons(text);
        EXPECT_FALSE(reasons.entries.empty()) << suffix;
        for (const backtest::Trade& t : result.trades) {
            EXPECT_TRUE(reasons.entries.contains(t.entry_reason)) << suffix << ": " << t.entry_reason;
            const bool reversal = reasons.entries.contains(support::utf8_slice(t.reason, 0, -6));
            EXPECT_TRUE(reasons.exits.contains(t.reason) || reversal || t.reason == "数据末端强平")
                << suffix << ": " << t.reason;
        }
        return result.trades.size();
    }
};

TEST_F(GeneratedStrategies, EverySystemTemplateRunsInTheChild) {
    std::size_t trades = 0;
    for (const Json& item : SYSTEM_TEMPLATES()) {
        trades += compile_and_run(item["id"].get<std::string>(), item);
    }
    EXPECT_GT(trades, 0u);
}

TEST_F(GeneratedStrategies, ModuleCombinationsRunInTheChild) {
    const struct {
        const char* suffix;
        Json combo;
    } cases[] = {
        {"both_and",
         combo("both", {use("entry_price_cross_ma"), use("entry_momentum", {{"N", 5}}), use("filter_ma_slope", {{"P", 20}}),
                        use("exit_stop_ticks", {{"N", 8}}), use("exit_breakeven"), use("exit_ma_stand"),
                        use("exit_reverse_signal")})},
        {"long_or",
         combo("long", {use("entry_ma_align"), use("entry_break_pullback"), use("entry_macd_gold"),
                        use("filter_atr_enough", {{"千", 1.0}}), use("filter_range_avoid", {{"幅", 0.5}}),
                        use("exit_trail_atr"), use("exit_target_ticks", {{"N", 30}}), use("exit_ma_break"),
                        use("exit_reverse_signal")},
               "or")},
        {"short_or",
         combo("short", {use("entry_macd_gold_below"), use("entry_sar_flip"), use("entry_position_up"),
                         use("entry_ma_sprint", {{"N", 5}}), use("filter_roc_gate"), use("filter_volume_gate", {{"N", 5}}),
                         use("filter_skip_open"), use("exit_stop_pct", {{"幅", 0.5}}), use("exit_trail_pct"),
                         use("exit_time"), use("exit_channel_mid"), use("exit_channel_opp"), use("exit_reverse_signal")},
               "or")},
        {"short_and", combo("short", {use("entry_break_high", {{"N", 10}}), use("exit_stop_atr"), use("exit_target_atr")})},
    };
    std::set<std::string> used;
    for (const auto& c : cases) {
        EXPECT_GT(compile_and_run(c.suffix, c.combo), 0u) << c.suffix;
        for (const Json& m : c.combo["modules"]) used.insert(m["id"].get<std::string>());
    }
    for (const Json& item : SYSTEM_TEMPLATES()) {
        for (const Json& m : item["modules"]) used.insert(m["id"].get<std::string>());
    }
    EXPECT_EQ(used.size(), MODULES().size());
}

}  // namespace
}  // namespace orrery::workshop
