// The result viewer's view-state file: defaults for every kind of bad file, the legacy year key,
// the written layout, and which filter leaves start checked.
#include <gtest/gtest.h>

#include "fixtures/install_tree.h"
#include "orrery/research/result_view_state.h"
#include "orrery/support/atomic_file.h"

namespace orrery::research {
namespace {

class ResultViewStateFile : public ::testing::Test {
protected:
    testkit::TempDir dir_;
    std::filesystem::path path_ = dir_ / "runtime" / VIEWER_STATE_FILE;

    ResultViewState read_text(std::string_view text) {
        dir_.write("runtime/backtest-result-viewer-state.json", text);
        return read_view_state(path_);
    }
};

TEST_F(ResultViewStateFile, BadFilesReadAsDefaults) {
    for (const std::string_view text : {std::string_view("[1, 2]"), std::string_view("not json"), std::string_view(""),
                                        std::string_view("\"text\"")}) {
        const ResultViewState s = read_text(text);
        EXPECT_EQ(s.range_value, "3y") << text;
        EXPECT_EQ(s.search, "");
        EXPECT_FALSE(s.sort_key);
        EXPECT_FALSE(s.strategy_ids);
        EXPECT_FALSE(s.periods);
    }
    EXPECT_EQ(read_view_state(dir_ / "missing.json").range_value, "3y");
    // Wrong types: lists that are no lists are absent, non-text entries ignored.
    const ResultViewState s =
        read_text(R"({"strategy_ids": "abc", "symbols": {"a": 1}, "periods": ["5", 5, null], "sort_key": "",
                      "search": 0, "checked_run_ids": 7})");
    EXPECT_FALSE(s.strategy_ids);
    EXPECT_FALSE(s.symbols);
    EXPECT_EQ(*s.periods, (TextSet{"5"}));
    EXPECT_FALSE(s.sort_key);
    EXPECT_EQ(s.search, "");
    EXPECT_TRUE(s.checked_run_ids.empty());
}

TEST_F(ResultViewStateFile, RangeValueAndLegacyYears) {
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {R"({"range_years": 5})", "5y"},         {R"({"range_years": "5"})", "5y"},
        {R"({"range_years": 2.5})", "2y"},       {R"({"range_years": 0})", "3y"},
        {R"({"range_years": "x"})", "3y"},       {R"({"range_value": "6m", "range_years": 5})", "6m"},
        {R"({"range_value": ""})", "3y"},        {R"({"range_value": 0})", "3y"},
        {R"({"range_value": null, "range_years": 25})", "25y"},  // the combo then falls back to 3y
        {R"({"search": 12, "range_value": 24})", "24"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_text(text).range_value, want) << text;
    EXPECT_EQ(read_text(R"({"search": 12})").search, "12");
}

TEST_F(ResultViewStateFile, WrittenLayoutAndRoundTrip) {
    ResultViewRecord r;
    r.range_value = "6m";
    r.search = " rb ";
    r.sort_key = "score";
    r.periods = {"5", "1小时", "1", "15", "1交易日", "30"};
    r.checked_run_ids = {"10", "9"};
    r.seen_symbols = {"RB9999"};
    const std::string text = view_state_text(r);
    EXPECT_EQ(text.substr(0, 1), "{");
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("  \"range_value\": \"6m\",\n  \"search\": \" rb \",\n  \"sort_key\": \"score\",\n"
                        "  \"strategy_ids\": [],\n  \"symbols\": [],\n  \"periods\": [\n    \"1\",\n    \"15\",\n"
                        "    \"1交易日\",\n    \"1小时\",\n    \"30\",\n    \"5\"\n  ],\n  \"checked_run_ids\": [\n    \"10\",\n    \"9\"\n  ],"),
              std::string::npos)
        << text;
    ASSERT_TRUE(write_view_state(path_, r));
    const ResultViewState back = read_view_state(path_);
    EXPECT_EQ(back.range_value, "6m");
    EXPECT_EQ(back.search, " rb ");
    EXPECT_EQ(*back.periods, r.periods);
    EXPECT_EQ(*back.strategy_ids, TextSet{});
    EXPECT_EQ(back.checked_run_ids, r.checked_run_ids);
    EXPECT_EQ(*back.seen_symbols, r.seen_symbols);
    // A folder in the way of the file: the write fails and says so, nothing is thrown.
    std::filesystem::create_directories(dir_ / "blocked" / VIEWER_STATE_FILE);
    EXPECT_FALSE(write_view_state(dir_ / "blocked" / VIEWER_STATE_FILE, r));
}

TEST(ResultViewLeaves, StartingChecks) {
    const TextSet saved = {"a"};
    const TextSet seen = {"a", "b"};
    EXPECT_TRUE(leaf_starts_checked(std::nullopt, std::nullopt, "x"));  // no state: all checked
    EXPECT_TRUE(leaf_starts_checked(saved, seen, "a"));
    EXPECT_FALSE(leaf_starts_checked(saved, seen, "b"));  // seen and left unchecked
    EXPECT_TRUE(leaf_starts_checked(saved, seen, "c"));   // first run saved after the state
    EXPECT_FALSE(leaf_starts_checked(saved, std::nullopt, "c"));  // an old file without the seen leaves
}

}  // namespace
}  // namespace orrery::research
