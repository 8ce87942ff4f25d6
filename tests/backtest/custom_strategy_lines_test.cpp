#include "orrery/backtest/custom_strategy_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/support/atomic_file.h"
#include "strategy_frames.h"

namespace orrery::backtest {
namespace {

using ::testing::StartsWith;
using testing::minute_frame;

constexpr const char* kEntry = "def strategy(df, progress_callback=None):\n    return []\n";

class ChartLinesTest : public ::testing::Test {
protected:
    ChartLinesTest() { set_child_executable(ORRERY_EXECUTABLE); }

    void put_file(std::string_view code) {
        support::write_text_atomic(custom_strategy_path("custom_code@l"), std::string(kEntry) + std::string(code));
    }

    // The lines of the file, run here and through the host; both must agree.
    std::vector<ChartLine> lines(const frame::BarFrame& df) {
        const bool previous = strategy_code_runs_here();
        set_strategy_code_runs_here(true);
        std::vector<ChartLine> here;
        try {
            here = run_custom_chart_lines("custom_code@l", df);
        } catch (...) {
            set_strategy_code_runs_here(previous);
            throw;
        }
        set_strategy_code_runs_here(false);
        const std::vector<ChartLine> hosted = run_custom_chart_lines("custom_code@l", df);
        set_strategy_code_runs_here(previous);
        EXPECT_EQ(hosted.size(), here.size());
        for (std::size_t i = 0; i < std::min(hosted.size(), here.size()); ++i) {
            EXPECT_EQ(hosted[i].label, here[i].label);
            EXPECT_EQ(hosted[i].width, here[i].width);
            EXPECT_EQ(hosted[i].values.size(), here[i].values.size());
        }
        return here;
    }

    testkit::InstallTree tree_;
};

TEST_F(ChartLinesTest, OnlyAPlainTopLevelDefDeclaresTheLines) {
    const struct {
        const char* code;
        bool declared;
    } cases[] = {
        {"def CHART_LINES(df):\n    return []\n", true},
        {"if True:\n    def CHART_LINES(df):\n        return []\n", false},
        {"async def CHART_LINES(df):\n    return []\n", false},
        {"CHART_LINES = lambda df: []\n", false},
        {"def outer():\n    def CHART_LINES(df):\n        return []\n", false},
        {"def chart_lines(df):\n    return []\n", false},
        {"def CHART_LINES(df) return []\n", false},  // syntax error
    };
    for (const auto& c : cases) {
        put_file(c.code);
        EXPECT_EQ(custom_declares_chart_lines("custom_code@l"), c.declared) << c.code;
    }
    EXPECT_FALSE(custom_declares_chart_lines("custom_code@none"));
    support::write_text_atomic(custom_strategy_path("custom_code@l"), "def CHART_LINES(df):\n    return '\xff'\n");
    EXPECT_THROW(custom_declares_chart_lines("custom_code@l"), Error);
}

TEST_F(ChartLinesTest, FilesWithoutLinesAreNeverExecuted) {
    const frame::BarFrame df = minute_frame({1.0, 2.0, 3.0});
    // Executing either file would fail; neither is executed.
    put_file("1 / 0\nif True:\n    def CHART_LINES(df):\n        return [{'values': [1, 2, 3]}]\n");
    EXPECT_TRUE(lines(df).empty());
    put_file("def CHART_LINES(df) return []\n");
    EXPECT_TRUE(lines(df).empty());
    EXPECT_TRUE(run_custom_chart_lines("custom_code@none", df).empty());
}

TEST_F(ChartLinesTest, LinesAreNormalisedOnePerBarByPosition) {
    put_file(R"PY(
def CHART_LINES(df):
    n = len(df)
    by_time = pd.Series(np.arange(n, dtype=float), index=df["datetime"])
    return [
        {"label": "箱顶", "values": [1, None, 3, True, 5], "color": "red", "width": 2.9, "style": "dot"},
        {"label": "short", "values": [1, 2, 3, 4]},
        {"values": by_time, "width": 0, "style": "DOT"},
        {"label": None, "values": ["x", "y", "z", "u", "v"]},
        {"label": "texts", "values": ["1", "2", "3", "4", "5.5"], "width": "3", "style": "dash"},
        {"label": "none width", "values": np.zeros(n), "width": None},
        {"label": "no values"},
        {"label": "table", "values": [[1, 2]] * n},
        "not a dictionary",
        {"label": None, "values": df["close"]},
    ]
)PY");
    const frame::BarFrame df = minute_frame({10.0, 11.0, 12.0, 13.0, 14.0});
    const std::vector<ChartLine> got = lines(df);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].label, "箱顶");
    ASSERT_EQ(got[0].values.size(), 5u);
    EXPECT_EQ(got[0].values[0], 1.0);
    EXPECT_TRUE(std::isnan(got[0].values[1]));
    EXPECT_EQ(got[0].values[3], 1.0);
    EXPECT_EQ(got[0].color, "red");
    EXPECT_EQ(got[0].width, 2);
    EXPECT_EQ(got[0].style, "dot");

    EXPECT_EQ(got[1].label, "");
    EXPECT_EQ(got[1].values, (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(got[1].color, "#ff9f43");
    EXPECT_EQ(got[1].width, 1);
    EXPECT_EQ(got[1].style, "solid");

    EXPECT_EQ(got[2].values, (std::vector<double>{1, 2, 3, 4, 5.5}));
    EXPECT_EQ(got[2].width, 3);
    EXPECT_EQ(got[2].style, "solid");
    EXPECT_EQ(got[3].label, "none width");
    EXPECT_EQ(got[3].width, 1);
    EXPECT_EQ(got[4].label, "None");
    EXPECT_EQ(got[4].values, df.numbers("close"));
}

TEST_F(ChartLinesTest, EdgeShapesOfTheResult) {
    // A single bar: a description without values counts as one missing value.
    put_file("def CHART_LINES(df):\n    return [{'label': 'a'}, {'label': 'b', 'values': []}]\n");
    std::vector<ChartLine> got = lines(minute_frame({5.0}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].label, "a");
    ASSERT_EQ(got[0].values.size(), 1u);
    EXPECT_TRUE(std::isnan(got[0].values[0]));
    // An empty frame: the function is still called; only empty values are kept.
    got = lines(minute_frame({}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].label, "b");
    // Not a list: nothing.
    put_file("def CHART_LINES(df):\n    return ({'values': [1]},)\n");
    EXPECT_TRUE(lines(minute_frame({5.0})).empty());
    // No callable CHART_LINES in the namespace after all.
    put_file("def CHART_LINES(df):\n    return [{'values': [1]}]\nCHART_LINES = 3\n");
    EXPECT_TRUE(lines(minute_frame({5.0})).empty());
}

TEST_F(ChartLinesTest, FailuresOfTheWholeCallReachTheCaller) {
    const frame::BarFrame df = minute_frame({1.0, 2.0});
    const struct {
        const char* code;
        const char* start;
    } cases[] = {
        {"def CHART_LINES(df):\n    return [{'values': [1, 2], 'width': 'wide'}]\n", "ValueError: "},
        {"def CHART_LINES(df):\n    return [{'values': [1, 2], 'width': '2.5'}]\n", "ValueError: "},
        {"def CHART_LINES(df):\n    return [1 / 0]\n", "ZeroDivisionError: division by zero（custom_code__l.py 第 4 行）"},
        {"def CHART_LINES(df):\n    return eval('[]')\n", "草稿未通过安全检查："},
    };
    for (const auto& c : cases) {
        put_file(c.code);
        for (const bool here : {true, false}) {
            const bool previous = strategy_code_runs_here();
            set_strategy_code_runs_here(here);
            EXPECT_THAT([&] { run_custom_chart_lines("custom_code@l", df); },
                        ::testing::Throws<Error>(::testing::Property(&Error::message, StartsWith(c.start))))
                << c.code << here;
            set_strategy_code_runs_here(previous);
        }
    }
}

}  // namespace
}  // namespace orrery::backtest
