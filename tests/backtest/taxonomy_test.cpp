#include "orrery/backtest/taxonomy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/support/pyjson.h"

namespace bt = orrery::backtest;
namespace tax = orrery::backtest::taxonomy;
using orrery::Json;
using orrery::testkit::InstallTree;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kContract = R"({
  "families": {
    "trend": {"short": "趋势", "subs": {"breakout": "突破", "ma": "均线"}},
    "revert": {"short": "回归", "subs": {}}
  },
  "bets": {
    "direction": {"name": "方向", "subs": {"long_only": "只多"}},
    "vol": {"name": "波动", "subs": {}}
  },
  "periods": {"intraday": "日内", "swing": "波段"},
  "boards": ["黑色", "有色"],
  "breadth": {"单品种": "", "多品种": ""},
  "risk": ["低风险", "高风险"],
  "param": ["少参数", "多参数"],
  "verify": ["已验证", "待验证"],
  "notes": "members that are not read are ignored"
})";

class Taxonomy : public ::testing::Test {
protected:
    void SetUp() override { write_contract(kContract); }
    void write_contract(std::string_view text) { tree.write("config/strategy_taxonomy.json", text); }

    InstallTree tree;
};

Json record(const char* text) { return orrery::support::json_loads(text); }

// ---- validate ------------------------------------------------------------------------------------

struct ValidateCase {
    const char* name;
    const char* record;
    Strings errors;
};

TEST_F(Taxonomy, Validate) {
    const ValidateCase cases[] = {
        {"empty record", "{}", {"family 非法：''", "bet 非法：''", "period 非法：None"}},
        {"complete record", R"({"family": "trend", "subcode": "breakout", "bet": "direction", "bet_sub": "long_only",
            "period": "swing", "board": "黑色", "breadth": "单品种", "risk": "低风险", "param": "少参数", "verify": "已验证"})",
         {}},
        {"valid family without subcode", R"({"family": "trend", "bet": "vol", "period": "swing"})",
         {"subcode 非法：None（family=trend）"}},
        {"unlisted subcode", R"({"family": "trend", "subcode": "x'y", "bet": "vol", "period": "swing"})",
         {"subcode 非法：\"x'y\"（family=trend）"}},
        {"invalid family skips the subcode", R"({"family": "趋势", "subcode": "nope", "bet": "vol", "period": "swing"})",
         {"family 非法：'趋势'"}},
        {"empty subcode of a family without subs", R"({"family": "revert", "subcode": "", "bet": "vol", "period": "swing"})",
         {"subcode 非法：''（family=revert）"}},
        {"unlisted bet_sub", R"({"family": "revert", "subcode": "", "bet": "direction", "bet_sub": "short", "period": "swing"})",
         {"subcode 非法：''（family=revert）", "bet_sub 非法：'short'（bet=direction）"}},
        {"empty optional fields are fine",
         R"({"family": "trend", "subcode": "ma", "bet": "vol", "bet_sub": "", "period": "intraday", "board": "",
            "breadth": "", "risk": "", "param": "", "verify": ""})",
         {}},
        {"filled optional fields must be listed",
         R"({"family": "trend", "subcode": "ma", "bet": "vol", "period": "intraday", "board": "农产品",
            "breadth": "全市场", "risk": "中风险", "param": "自适应", "verify": "样本外"})",
         {"board 非法：'农产品'", "breadth 非法：'全市场'", "risk 非法：'中风险'", "param 非法：'自适应'", "verify 非法：'样本外'"}},
        {"values that are not texts", R"({"family": 3, "bet": null, "period": ["swing"], "board": true})",
         {"family 非法：3", "bet 非法：None", "period 非法：['swing']", "board 非法：True"}},
        {"control characters are escaped", R"({"family": "a\nb", "bet": "vol", "period": "swing"})",
         {"family 非法：'a\\nb'"}},
    };
    for (const ValidateCase& c : cases) {
        EXPECT_EQ(tax::validate(record(c.record)), c.errors) << c.name;
    }
}

// ---- display_chips -------------------------------------------------------------------------------

struct ChipsCase {
    const char* name;
    const char* record;
    Strings chips;
};

TEST_F(Taxonomy, DisplayChips) {
    const ChipsCase cases[] = {
        {"family alone", R"({"family": "trend", "subcode": ""})", {"趋势"}},
        {"family with a listed subcode", R"({"family": "trend", "subcode": "ma"})", {"趋势-均线"}},
        {"family with an unlisted subcode", R"({"family": "trend", "subcode": "turtle"})", {"趋势-turtle"}},
        {"bet with a listed sub-bet", R"({"bet": "direction", "bet_sub": "long_only"})", {"方向-只多"}},
        {"bet with an unlisted sub-bet", R"({"bet": "direction", "bet_sub": "short"})", {"方向"}},
        {"period", R"({"period": "swing"})", {"波段"}},
        {"board alone", R"({"board": "黑色"})", {"黑色"}},
        {"breadth alone", R"({"breadth": "多品种"})", {"多品种"}},
        {"board and breadth", R"({"board": "黑色", "breadth": "多品种"})", {"黑色-多品种"}},
        {"risk and param", R"({"risk": "低风险", "param": "少参数"})", {"低风险·少参数"}},
        {"param alone", R"({"param": "少参数"})", {"少参数"}},
        {"unlisted values are shown as written", R"({"board": "农产品", "verify": "样本外"})", {"农产品", "样本外"}},
        {"nothing listed", R"({"family": "x", "bet": "y", "period": "z", "board": "", "risk": ""})", {}},
        {"full record",
         R"({"family": "trend", "subcode": "breakout", "bet": "direction", "bet_sub": "long_only", "period": "intraday",
            "board": "黑色", "breadth": "单品种", "risk": "高风险", "param": "多参数", "verify": "待验证"})",
         {"趋势-突破", "方向-只多", "日内", "黑色-单品种", "高风险·多参数", "待验证"}},
    };
    for (const ChipsCase& c : cases) {
        EXPECT_EQ(tax::display_chips(record(c.record)), c.chips) << c.name;
    }
}

// ---- the contract --------------------------------------------------------------------------------

TEST_F(Taxonomy, ContractIsReadOncePerProcess) {
    const Json r = record(R"({"period": "swing"})");
    EXPECT_EQ(tax::display_chips(r), Strings{"波段"});
    EXPECT_EQ(tax::contract(), tax::contract());
    // An edit while the program runs shows only after a new start.
    Json edited = orrery::support::json_loads(kContract);
    edited["periods"]["swing"] = "中期";
    write_contract(orrery::support::json_dumps(edited));
    EXPECT_EQ(tax::display_chips(r), Strings{"波段"});
    orrery::support::reset_process_state();
    EXPECT_EQ(tax::display_chips(r), Strings{"中期"});
}

TEST_F(Taxonomy, UnreadableContractsFailAndAreNotKept) {
    std::filesystem::remove(tax::CONTRACT_PATH());
    orrery::support::reset_process_state();
    EXPECT_THROW(tax::contract(), orrery::support::FileError);
    EXPECT_THROW(tax::validate(record("{}")), orrery::support::FileError);

    write_contract("\xEF\xBB\xBF{}");
    EXPECT_THROW(tax::display_chips(record("{}")), orrery::support::JsonError);
    write_contract("{\"families\": ");
    EXPECT_THROW(tax::contract(), orrery::support::JsonError);

    // Nothing was kept: the next call reads the mended file.
    write_contract(kContract);
    EXPECT_EQ(tax::display_chips(record(R"({"period": "intraday"})")), Strings{"日内"});
}

TEST_F(Taxonomy, MissingMembersAreContractErrors) {
    const std::pair<const char*, const char*> broken[] = {
        {"no periods", R"({"families": {}, "bets": {}, "boards": [], "breadth": [], "risk": [], "param": [], "verify": []})"},
        {"no verify", R"({"families": {}, "bets": {}, "periods": {}, "boards": [], "breadth": [], "risk": [], "param": []})"},
        {"family without subs", R"({"families": {"trend": {"short": "趋势"}}, "bets": {}, "periods": {}, "boards": [],
            "breadth": [], "risk": [], "param": [], "verify": []})"},
        {"not an object", "[]"},
    };
    const Json r = record(R"({"family": "trend", "subcode": "x", "verify": "v"})");
    for (const auto& [name, text] : broken) {
        write_contract(text);
        orrery::support::reset_process_state();
        EXPECT_THROW(tax::validate(r), tax::ContractError) << name;
    }
    // Chips need only families, bets and periods, and `short` only for a family that is shown.
    write_contract(R"({"families": {"trend": {"subs": {}}}, "bets": {}, "periods": {}})");
    orrery::support::reset_process_state();
    EXPECT_EQ(tax::display_chips(record(R"({"board": "黑色"})")), Strings{"黑色"});
    EXPECT_THROW(tax::display_chips(r), tax::ContractError);
}

// The contract the installation ships: every family and bet entry is complete, and a record built
// of its first codes is valid.
TEST_F(Taxonomy, ShippedContractIsComplete) {
    const std::string shipped =
        orrery::support::read_file(std::filesystem::path(ORRERY_SOURCE_DIR) / "resources/config/strategy_taxonomy.json");
    write_contract(shipped);
    orrery::support::reset_process_state();
    const Json c = *tax::contract();
    Json r = Json::object();
    for (const auto& [code, entry] : c.at("families").items()) {
        EXPECT_TRUE(entry.at("short").is_string()) << code;
        EXPECT_TRUE(entry.at("subs").is_object()) << code;
    }
    for (const auto& [code, entry] : c.at("bets").items()) {
        EXPECT_TRUE(entry.at("name").is_string()) << code;
        EXPECT_TRUE(entry.at("subs").is_object()) << code;
    }
    r["family"] = c.at("families").begin().key();
    r["subcode"] = c.at("families").begin()->at("subs").begin().key();
    r["bet"] = c.at("bets").begin().key();
    r["period"] = c.at("periods").begin().key();
    for (const char* member : {"boards", "breadth", "risk", "param", "verify"}) {
        r[member == std::string("boards") ? "board" : member] = c.at(member).at(0);
    }
    EXPECT_EQ(tax::validate(r), Strings{});
    EXPECT_EQ(tax::display_chips(r).size(), 6u);
}

}  // namespace
