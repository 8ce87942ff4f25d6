// Run identity fingerprint: golden values made by Python's json module and hashlib, and the rules
// that decide when two runs are the same.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"

namespace orrery::backtest::testing {
namespace {

std::string arg(const Json& value) { return value.is_null() ? std::string() : value.get<std::string>(); }

TEST(RunIdentityGolden, IdentityTextAndDigestMatchPython) {
    const Json golden = read_golden("fingerprints.json");
    ASSERT_GT(golden.at("cases").size(), 100u);
    for (const Json& item : golden.at("cases")) {
        const Json& a = item.at("args");
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(results_db::run_identity_text(arg(a[0]), arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), arg(a[5])),
                  item.at("identity_text").get<std::string>());
        EXPECT_EQ(run_identity_fingerprint(arg(a[0]), arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), arg(a[5])),
                  item.at("fingerprint").get<std::string>());
    }
}

std::string fingerprint(std::string_view symbol, std::string_view period, std::string_view strategy,
                        std::string_view params, std::string_view start, std::string_view end) {
    return run_identity_fingerprint(symbol, period, strategy, params, start, end);
}

TEST(RunIdentity, IsFortyLowerCaseHexDigits) {
    const std::string id = fingerprint("RB9999", "15", "x", "{}", "", "");
    ASSERT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RunIdentity, WindowDatesDoNotCountButItsWidthInMonthsDoes) {
    const std::string three_years = fingerprint("RB9999", "15", "t", R"({"w": 1})", "2023-01-03 09:00:00",
                                                "2026-01-02 15:00:00");
    EXPECT_EQ(three_years,
              fingerprint("RB9999", "15", "t", R"({"w": 1})", "2023-01-09 09:00:00", "2026-01-08 15:00:00"));
    EXPECT_NE(three_years,
              fingerprint("RB9999", "15", "t", R"({"w": 1})", "2025-01-02 09:00:00", "2026-01-02 15:00:00"));
}

TEST(RunIdentity, NotesAndKeyOrderDoNotCountNestedNotesDo) {
    const std::string plain = fingerprint("RB9999", "15", "t", R"({"a": 1, "b": {"c": 2}})", "", "");
    for (const char* params : {R"({"b": {"c": 2}, "a": 1})", R"({"a": 1, "备注": "x", "b": {"c": 2}})",
                               R"({"note": 1, "remark": [1], "a": 1, "b": {"c": 2}})"}) {
        EXPECT_EQ(fingerprint("RB9999", "15", "t", params, "", ""), plain) << params;
    }
    EXPECT_NE(fingerprint("RB9999", "15", "t", R"({"a": 1, "b": {"c": 2, "备注": "x"}})", "", ""), plain);
}

TEST(RunIdentity, SymbolCaseAndBlanksDoNotCountPeriodAndStrategyCaseDo) {
    const std::string base = fingerprint("RB9999", "15", "turtle", "{}", "", "");
    EXPECT_EQ(fingerprint(" rb9999\u3000", "15", "turtle", "{}", "", ""), base);
    EXPECT_EQ(fingerprint("RB9999", " 15 ", " turtle\t", "{}", "", ""), base);
    EXPECT_NE(fingerprint("RB9999", "15", "Turtle", "{}", "", ""), base);
    EXPECT_NE(fingerprint("RB9999", "1小时", "turtle", "{}", "", ""), base);
}

TEST(RunIdentity, WidthPartFromWholeDays) {
    struct Case {
        const char* start;
        const char* end;
        const char* width;
    };
    const Case cases[] = {
        {"2024-01-01 00:00:00", "2024-02-15 00:00:00", "2"},   // 45 days: 1.5 -> 2
        {"2024-01-01 00:00:00", "2024-03-16 00:00:00", "2"},   // 75 days: 2.5 -> 2
        {"2023-01-02 00:00:00", "2026-01-01 00:00:00", "36"},  // 1095 days: 36.5 -> 36
        {"2023-01-01 00:00:00", "2026-01-01 00:00:00", "37"},  // 1096 days
        {"2024-01-01 00:00:00", "2024-01-15 00:00:00", "0"},   // 14 days
        {"2023-01-03 09:00:00", "2026-01-02 15:00:00", "36"},  // 1095 days and 6 hours
        {"2024-02-15 00:00:00", "2024-01-01 00:00:00", "-2"},  // an end before its start
        {"2024-01-01 06:00:00", "2024-01-01 00:00:00", "0"},   // -0.25 day rounds down to -1 day
        {"2024-01-01", "2024-07-01", "6"},                     // dates alone
        {"2024-01-01 09:00:00.900", "2024-01-31 08:59:59", "1"},  // fraction cut by the 19 characters
        {"", "2024-07-01 00:00:00", ""},
        {"2024-01-01 00:00:00", "", ""},
        {"NaT", "2024-07-01 00:00:00", ""},
        {"someday", "2024-07-01 00:00:00", ""},
    };
    for (const Case& c : cases) {
        const std::string text = results_db::run_identity_text("RB9999", "15", "t", "{}", c.start, c.end);
        EXPECT_EQ(text, std::string("RB9999|15|t|{}|") + c.width) << c.start << " .. " << c.end;
    }
}

TEST(RunIdentity, ParameterTextThatIsNotJsonIsUsedAsItStands) {
    EXPECT_EQ(results_db::run_identity_text("RB9999", "15", "t", " {window: 20, 备注: x} ", "", ""),
              "RB9999|15|t| {window: 20, 备注: x} |");
    EXPECT_EQ(results_db::run_identity_text("RB9999", "15", "t", "", "", ""), "RB9999|15|t|{}|");
    EXPECT_EQ(results_db::run_identity_text("RB9999", "15", "t", R"([{"备注": 1}])", "", ""),
              R"(RB9999|15|t|[{"备注": 1}]|)");
}

}  // namespace
}  // namespace orrery::backtest::testing
