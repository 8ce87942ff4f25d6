// Our difflib port against python3's difflib (golden cases of tools/golden/gen_difflib.py).
#include "orrery/support/difflib.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"

namespace orrery::support {
namespace {

Json golden() {
    static const Json cases = load_json_file(std::string(ORRERY_TEST_DATA_DIR) + "/difflib/cases.json");
    return cases;
}

std::vector<char32_t> code_points(const Json& text) {
    const std::u32string decoded = utf8_decode(text.get<std::string>());
    return {decoded.begin(), decoded.end()};
}

Json opcode_json(const Opcode& c) {
    return Json::array({std::string(op_tag_text(c.tag)), c.i1, c.i2, c.j1, c.j2});
}

TEST(Difflib, TextsMatchPythonsSequenceMatcher) {
    const Json cases = golden().at("texts");
    ASSERT_GT(cases.size(), 200u);
    for (const Json& c : cases) {
        const SequenceMatcher<char32_t> m(code_points(c.at("a")), code_points(c.at("b")));
        SCOPED_TRACE(c.at("a").get<std::string>() + " | " + c.at("b").get<std::string>());
        Json blocks = Json::array();
        for (const MatchBlock& x : m.get_matching_blocks()) blocks.push_back(Json::array({x.a, x.b, x.size}));
        EXPECT_EQ(blocks, c.at("blocks"));
        Json opcodes = Json::array();
        for (const Opcode& x : m.get_opcodes()) opcodes.push_back(opcode_json(x));
        EXPECT_EQ(opcodes, c.at("opcodes"));
        Json grouped = Json::array();
        for (const auto& group : m.get_grouped_opcodes(2)) {
            Json g = Json::array();
            for (const Opcode& x : group) g.push_back(opcode_json(x));
            grouped.push_back(g);
        }
        EXPECT_EQ(grouped, c.at("grouped"));
        EXPECT_DOUBLE_EQ(m.ratio(), c.at("ratio").get<double>());
        EXPECT_DOUBLE_EQ(sequence_ratio(c.at("a").get<std::string>(), c.at("b").get<std::string>()),
                         c.at("ratio").get<double>());
    }
}

TEST(Difflib, UnifiedDiffMatchesPython) {
    for (const Json& c : golden().at("diffs")) {
        const Json& o = c.at("options");
        UnifiedDiffOptions options;
        options.fromfile = o.at("fromfile").get<std::string>();
        options.tofile = o.at("tofile").get<std::string>();
        options.fromfiledate = o.at("fromfiledate").get<std::string>();
        options.tofiledate = o.at("tofiledate").get<std::string>();
        options.n = o.at("n").get<std::size_t>();
        options.lineterm = o.at("lineterm").get<std::string>();
        const auto lines = unified_diff(c.at("a").get<std::vector<std::string>>(), c.at("b").get<std::vector<std::string>>(),
                                        options);
        EXPECT_EQ(Json(lines), c.at("lines")) << c.dump();
    }
}

TEST(Difflib, PopularElementsOfLongSecondSequencesFindNoBlock) {
    // 200 code points or more in b: an element occurring more than len(b)/100 + 1 times is not used
    // to find a block (a block found may still extend over it); under 200 every element counts.
    std::u32string ab, ba;
    for (int i = 0; i < 100; ++i) ab += U"ab", ba += U"ba";
    EXPECT_DOUBLE_EQ(sequence_ratio(ab, ba), 0.0);
    EXPECT_DOUBLE_EQ(sequence_ratio(ab.substr(2), ba.substr(2)), 0.9949494949494949);
    EXPECT_DOUBLE_EQ(sequence_ratio(std::u32string_view(), std::u32string_view()), 1.0);
}

}  // namespace
}  // namespace orrery::support
