// The review's replay over real strategies: user strategies run in the strategy-host child with
// the instance's stored parameters, their failures become the verdict, and the bars of a review
// reach a year before its first fill.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "combat_testing.h"
#include "marketdata/csv_loader_fixture.h"
#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/combat/verdict.h"
#include "orrery/support/atomic_file.h"

namespace orrery::combat {
namespace {

using ::testing::StartsWith;
using testing::at;
using testing::fill;
using testing::regular_bars;

const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;

// Opens one long trade at bar PARAMS["start"] and closes it two bars later.
const std::string kStartAtParameter = R"PY(
PARAMS = {"start": 0}

def strategy(df, progress_callback=None):
    i = int(PARAMS["start"])
    times = df["datetime"]
    close = df["close"].astype(float)
    return [Trade(times.iloc[i], times.iloc[i + 2], "多", float(close.iloc[i]), float(close.iloc[i + 2]),
                  0.0, 2, "平", "开")]
)PY";

class ReplayTest : public ::testing::Test {
protected:
    ReplayTest() { backtest::set_child_executable(kExecutable); }
    ~ReplayTest() override { backtest::set_strategy_host_time_limit(std::chrono::seconds(600)); }

    void strategy_file(const std::string& code) {
        support::write_text_atomic(backtest::custom_strategy_path(segment_.strategy_id), code);
    }

    // A review whose fills come from memory and whose replay is the real one.
    ReviewResult review() {
        const frame::BarFrame df = regular_bars("2026-07-01 09:00:00", 30, 5, [](int i) { return 3000.0 + i; });
        ReviewSources sources = default_review_sources();
        sources.load_fills = [](const std::string&) {
            return std::vector<CombatFill>{fill("2026-07-01 09:00:00", "BUY", "OPEN", 3000)};
        };
        return build_review(segment_, df, sources);
    }

    testkit::InstallTree tree_;
    CombatSegment segment_{"custom_code@combat|RB9999|5", "custom_code@combat", "RB9999", "5",
                           "2026-07-01 09:00:00", "2026-07-01 09:00:00", 1, true, "我的策略"};
};

TEST_F(ReplayTest, TheStoredParametersOfTheInstanceAreUsed) {
    strategy_file(kStartAtParameter);
    ReviewResult defaults = review();
    ASSERT_TRUE(defaults.theory) << defaults.theory_error;
    ASSERT_FALSE(defaults.pairs.empty());
    EXPECT_EQ(defaults.pairs.back().theory_time, "2026-07-01 09:00:00");
    EXPECT_NE(backtest::strategy_host_pid(), 0);  // the strategy ran in the host child

    backtest::save_runtime_parameter_store(Json{{"custom_code@combat", {{"start", 3}}}});
    ReviewResult stored = review();
    ASSERT_TRUE(stored.theory) << stored.theory_error;
    EXPECT_EQ(stored.n_theory_actions, 2);
    EXPECT_EQ(stored.pairs.back().theory_time, "2026-07-01 09:15:00");
}

TEST_F(ReplayTest, AStrategyThatRaisesLoopsOrCrashesFailsOnlyTheReplay) {
    const auto replay_failure = [&](const std::string& code) {
        strategy_file(code);
        const ReviewResult r = review();
        EXPECT_FALSE(r.theory);
        EXPECT_EQ(r.verdict, "低");
        EXPECT_EQ(r.verdict_reasons.size(), 1u);
        EXPECT_EQ(r.real.times.size(), 30u);  // the real side stands
        return r.verdict_reasons.empty() ? std::string() : r.verdict_reasons.front();
    };
    EXPECT_THAT(replay_failure("def strategy(df, progress_callback=None):\n    raise ValueError('没有信号')\n"),
                StartsWith("理论回放失败：ValueError: 没有信号"));
    backtest::set_strategy_host_time_limit(std::chrono::milliseconds(1000));
    EXPECT_EQ(replay_failure("def strategy(df, progress_callback=None):\n    while True:\n        pass\n"),
              "理论回放失败：策略运行超过 1 秒仍未结束，已强制停止（可能有死循环）");
    backtest::set_strategy_host_time_limit(std::chrono::seconds(600));
    EXPECT_THAT(replay_failure(R"PY(
def strategy(df, progress_callback=None):
    for c in ().__class__.__base__.__subclasses__():
        if c.__name__ == "_wrap_close":
            c.__init__.__globals__["abort"]()
    return []
)PY"),
                StartsWith("理论回放失败：策略进程意外崩溃"));
}

TEST_F(ReplayTest, BarsReachAYearBeforeTheFirstFill) {
    demo::DemoOptions options;
    options.symbols = {"RB9999"};
    options.trading_days = 500;
    options.write_csv = false;
    demo::generate_demo_data(tree_.root(), options);
    testkit::ScopedRuntimeClock clock(at("2026-12-17 15:00:00"));
    CombatSegment segment{"turtle_breakout|RB9999|15", "turtle_breakout", "RB9999", "15",
                          "2026-03-02 09:00:00", "2026-12-10 14:00:00", 40, false, "海龟突破策略"};
    const frame::BarFrame df = load_df(segment);
    ASSERT_FALSE(df.empty());
    EXPECT_EQ(df.text_attribute("period"), "15");
    EXPECT_LE(df.times().front(), at("2025-03-02 09:00:00"));
    EXPECT_EQ(df.times().back(), at("2026-12-11 14:45:00"));
}

}  // namespace
}  // namespace orrery::combat
