#include "orrery/chart/overlays/main_chain_lines.h"

#include "../chart_test_util.h"

#include <gtest/gtest.h>

namespace orrery::chart::overlays {
namespace {

using namespace orrery::chart::testing;
using marketdata::MainChainSegment;

// Day bars on three trading days and the night bar that opens the second one.
const std::vector<NaiveTime> kTimes = times_of({
    "2024-01-02 09:00:00", "2024-01-02 10:00:00", "2024-01-02 21:00:00",
    "2024-01-03 09:00:00", "2024-01-03 10:00:00", "2024-01-04 09:00:00",
});

const MainChainSegment kFirst("NI9999", "ni2401", "2023-12-01 00:00:00", "2024-01-03 00:00:00", "daily", "沪镍 NI2401");
const MainChainSegment kSecond("NI9999", "ni2402", "2024-01-03 00:00:00", "", "daily", "");

TEST(MainChainLines, VisibleBoundsWidenTheViewByTwoBars) {
    EXPECT_EQ(main_chain_visible_bounds(engine::XRange{3.5, 4.2}, 6), (engine::BarWindow{1, 5}));
    EXPECT_EQ(main_chain_visible_bounds(engine::XRange{-0.5, 1.9}, 6), (engine::BarWindow{0, 3}));
    EXPECT_EQ(main_chain_visible_bounds(std::nullopt, 6), (engine::BarWindow{0, 5}));
    EXPECT_EQ(main_chain_visible_bounds(engine::XRange{0, 10}, 0), (engine::BarWindow{0, 0}));
}

TEST(MainChainLines, SwitchLinesAndTheStickyContract) {
    const std::vector<MainChainSegment> chain{kFirst, kSecond};
    const std::vector<MainChainSegment> first_only{kFirst};
    const std::vector<MainChainSegment> later_only{
        MainChainSegment("NI9999", "ni2403", "2024-01-04 00:00:00", "", "daily", "沪镍 NI2403")};
    const struct {
        const char* name;
        const std::vector<MainChainSegment>* segments;
        engine::BarWindow bounds;
        std::vector<SwitchLine> lines;
        const char* sticky;
    } cases[] = {
        // The trading day's first bar is the night bar of the evening before; an empty label
        // shows the contract code.
        {"whole chain", &chain, {0, 5}, {{2, "ni2402"}}, "沪镍 NI2401"},
        {"first bar on the old segment's end", &chain, {2, 5}, {{2, "ni2402"}}, "ni2402"},
        {"switch left of the window", &chain, {3, 5}, {}, "ni2402"},
        {"switch right of the window", &chain, {0, 1}, {}, "沪镍 NI2401"},
        {"gap after a closed segment", &first_only, {3, 5}, {}, "沪镍 NI2401"},
        {"every segment starts later", &later_only, {0, 2}, {}, ""},
        {"line inside the window", &later_only, {3, 5}, {{5, "沪镍 NI2403"}}, ""},
        {"no window", &chain, {3, 3}, {}, ""},
    };
    for (const auto& c : cases) {
        const MainChainLines got = plan_main_chain_lines(kTimes, *c.segments, c.bounds);
        EXPECT_EQ(got.lines, c.lines) << c.name;
        EXPECT_EQ(got.sticky, c.sticky) << c.name;
    }
    EXPECT_TRUE(plan_main_chain_lines(kTimes, {}, {0, 5}).lines.empty());
}

TEST(MainChainLines, SignatureIgnoresLabels) {
    const std::vector<MainChainSegment> a{kFirst, kSecond};
    const std::vector<MainChainSegment> b{kFirst, MainChainSegment("NI9999", "ni2402", "2024-01-03 00:00:00", "",
                                                                   "daily", "沪镍 NI2402")};
    const MainChainSignature sa{{0, 5}, marketdata::main_chain_fingerprint(a)};
    EXPECT_EQ(sa, (MainChainSignature{{0, 5}, marketdata::main_chain_fingerprint(b)}));
    EXPECT_NE(sa, (MainChainSignature{{1, 5}, marketdata::main_chain_fingerprint(a)}));
}

}  // namespace
}  // namespace orrery::chart::overlays
