#include "orrery/chart/drawing/drawing_tools.h"

#include "orrery/frame/bar_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace orrery::chart::drawing {
namespace {

frame::BarFrame closes(std::vector<double> values) {
    frame::BarFrame df;
    df.set_numbers("close", std::move(values));
    return df;
}

TEST(DrawingTools, SymbolRoot) {
    const struct {
        const char* symbol;
        const char* root;
    } cases[] = {{"rb2510", "RB"}, {"NI9999", "NI"}, {"IF2512", "IF"}, {"SHFE.rb2510", "SHFE.RB"}, {"a1b2", "AB"},
                 {"", ""}, {"ｒｂ２５１０", "ＲＢ"}};
    for (const auto& c : cases) EXPECT_EQ(symbol_root(c.symbol), c.root) << c.symbol;
}

TEST(DrawingTools, TickFromTheTableOrTheCloses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* symbol;
        std::vector<double> closes;
        double tick;
    } cases[] = {
        {"rb2510", {3000, 3002, 3004}, 1.0},  // the table wins over the closes
        {"i2601", {}, 0.5},
        {"au2512", {}, 0.02},
        {"bu2606", {}, 1.0},                  // the tools' own value, not the contract table's 2.0
        {"ao2601", {3100, 3101, 3103}, 1.0},
        {"ao2601", {3100.5, 3101, 3101.5}, 0.5},
        {"ao2601", {3100, 3100.5}, 1.0},      // two distinct closes are not enough
        {"ao2601", {3100, 3100, 3100, 3100}, 1.0},
        {"ao2601", {1.0, 1.0005, 1.001}, 1.0},  // 0.0005 is below the floor
        {"ao2601", {0, 0.001, 0.002}, 0.001},
        {"ao2601", {1.000, 1.001, 1.002}, 1.0},  // the computed step falls a hair below 0.001
        {"ao2601", {3000, 3100, 3200}, 100.0},
        {"ao2601", {3000, 3200, 3400}, 1.0},
        {"ao2601", {1.0000001, 1.0000004, 1.5, 2.0}, 0.5},  // beyond 6 decimals counts as one value
        {"ao2601", {nan, 5, 5.5, nan, 6}, 0.5},
        {"", {}, 1.0},
    };
    for (const auto& c : cases) {
        const frame::BarFrame df = closes(c.closes);
        EXPECT_DOUBLE_EQ(infer_tick_size(c.symbol, c.closes.empty() ? nullptr : &df), c.tick) << c.symbol;
    }
    frame::BarFrame no_close;
    no_close.set_numbers("open", {1, 2, 3});
    EXPECT_EQ(infer_tick_size("ao2601", &no_close), 1.0);
    // A 0.2 step comes out as computed, with its floating-point noise.
    const frame::BarFrame fifths = closes({3811.4, 3811.6, 3811.8});
    EXPECT_NEAR(infer_tick_size("ao2601", &fifths), 0.2, 1e-9);
}

TEST(DrawingTools, TickDecimals) {
    const struct {
        double tick;
        int decimals;
    } cases[] = {{1, 0}, {10, 0}, {0.5, 1}, {0.2, 1}, {0.02, 2}, {0.001, 3}, {0.19999999999982, 1}, {0.0000004, 0}};
    for (const auto& c : cases) EXPECT_EQ(tick_decimals(c.tick), c.decimals) << c.tick;
}

TEST(DrawingTools, TablesAndStyles) {
    std::set<std::string_view> roots;
    for (const auto& [root, tick] : TICK_SIZES) {
        EXPECT_GT(tick, 0.0);
        roots.insert(root);
    }
    EXPECT_EQ(roots.size(), TICK_SIZES.size());
    EXPECT_EQ(default_style("hline"), (DrawingStyle{"#ffff00", 1}));
    EXPECT_EQ(default_style("vline"), (DrawingStyle{"#00eaff", 1}));
    EXPECT_EQ(default_style("segment"), (DrawingStyle{"#ff9900", 2}));
    EXPECT_FALSE(default_style("ray"));
    EXPECT_EQ(PALETTE.front().first, "黄");
    EXPECT_EQ(drawings_path("/x/runtime"), std::filesystem::path("/x/runtime/chart-drawings.json"));
}

}  // namespace
}  // namespace orrery::chart::drawing
