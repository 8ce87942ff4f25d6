#include "orrery/backtest/custom_strategy_brief.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_literals.h"

namespace bt = orrery::backtest;
using bt::BriefCard;
using orrery::testkit::InstallTree;

namespace {

struct SplitCase {
    const char* name;
    std::optional<std::string> text;
    BriefCard expected;
};

TEST(PlainClauses, SplitAndTagged) {
    const SplitCase cases[] = {
        {"none", std::nullopt, {}},
        {"empty", "", {}},
        {"only separators", "；。 ；\u3000。", {}},
        {"two clauses, empty tail", "突破20日高点开多；跌回均线平仓。", {{"开仓", "突破20日高点开多"}, {"平仓", "跌回均线平仓"}}},
        {"whitespace after a separator", "止损2%；  止盈5%。\t说明文字", {{"止损", "止损2%"}, {"止盈", "止盈5%"}, {"说明", "说明文字"}}},
        {"full-width brackets around", "（止损2%）", {{"止损", "止损2%"}}},
        {"ASCII brackets around", "(止盈3%)", {{"止盈", "止盈3%"}}},
        {"own bracket kept", "止损（2%）", {{"止损", "止损（2%）"}}},
        {"leading bracket dropped, own bracket kept", "（止损（2%）", {{"止损", "止损（2%）"}}},
        {"both", "止损止盈各2%", {{"止损止盈", "止损止盈各2%"}}},
        {"opening word outranks", "止损后反手", {{"开仓", "止损后反手"}}},
        {"closing word outranks stop", "吊灯止损3ATR", {{"平仓", "吊灯止损3ATR"}}},
        {"ASCII separators do not split", "a;b.c", {{"说明", "a;b.c"}}},
        {"letters are case-sensitive", "bpk 信号；BPK 信号", {{"说明", "bpk 信号"}, {"开仓", "BPK 信号"}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bt::白话拆条(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.expected);
    }
}

class BriefCards : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& source, const char* id = "custom_code@b1") {
        return tree.write(std::filesystem::relative(bt::custom_strategy_path(id), tree.root()), source);
    }
    BriefCard card(const char* id = "custom_code@b1") {
        const auto got = bt::custom_strategy_brief_card(id);
        return got ? *got : BriefCard{{"<none>", ""}};
    }
    // A new modification time, so the cache sees a changed file.
    void touch(const std::filesystem::path& path, int seconds) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }
    InstallTree tree;
};

const BriefCard kNone = {{"<none>", ""}};

struct CardCase {
    const char* name;
    std::string source;
    BriefCard expected;
};

TEST_F(BriefCards, FromHeaderComments) {
    const std::string code = "\ndef strategy(df, progress_callback=None):\n    return []\n";
    const CardCase cases[] = {
        {"six slots in card order",
         "# 【止盈】 赚5%。。\n# 【开空】跌破下轨\n# 【开多】 突破上轨。\n# 【平仓】回到中轨\n#【过滤】放量\n# 【止损】2%\n# 【开多】 第二次写\n" + code,
         {{"开多", "突破上轨"}, {"开空", "跌破下轨"}, {"过滤", "放量"}, {"平仓", "回到中轨"}, {"止损", "2%"}, {"止盈", "赚5%"}}},
        {"one slot beats a version line", "# 【本版】突破开多；平仓。\n# 【止损】 \n" + code, {{"止损", ""}}},
        {"version line clauses",
         "# 【本版】突破前高开多；跌破均线平仓。\n" + code, {{"开仓", "突破前高开多"}, {"平仓", "跌破均线平仓"}}},
        {"V tag, second rule line ignored, series after the clauses",
         "# 【V3】 放量突破开多\n# 【本版】别的规则\n# 【系列】箱体突破\n# 【系列】第二个\n" + code,
         {{"开仓", "放量突破开多"}, {"系列", "箱体突破"}}},
        {"full-width digits make a version tag", "# 【V２】止盈5%\n" + code, {{"止盈", "止盈5%"}}},
        {"other tags are no rule", "# 【Vx】突破\n# 【说明】突破\n" + code, kNone},
        {"bracket core idea takes its own line only",
         "# 【核心思路】突破开多\n# 更多文字\n" + code, {{"开仓", "突破开多"}}},
        {"core idea line continues up to a field head",
         "# 核心思路：放量突破\n#   箱顶开多；\n# 回落 平仓\n# 备注: 不要\n# 之后\n" + code,
         {{"开仓", "放量突破 箱顶开多"}, {"平仓", "回落 平仓"}}},
        {"continuation ends at a bracket field", "# 核心思路：说明一\n# 【系列】S\n# 说明二\n" + code,
         {{"说明", "说明一"}, {"系列", "S"}}},
        {"a later core idea line is appended", "# 核心思路：甲\n# 核心思路：乙\n" + code, {{"说明", "甲 核心思路：乙"}}},
        {"combination line does not continue", "# 组合：突破开多\n# 之后\n" + code, {{"开仓", "突破开多"}}},
        {"indicator and fill lines",
         "# 组合：说明\n# 成交口径：次根开盘\n# 指标口径：通达信\n# 指标口径：第二个\n" + code,
         {{"说明", "说明"}, {"指标", "通达信"}, {"成交", "次根开盘"}}},
        {"indicator line ends continuation", "# 核心思路：甲\n# 指标口径：MA\n# 乙\n" + code,
         {{"说明", "甲"}, {"指标", "MA"}}},
        {"ASCII colon is no core idea line", "# 核心思路: 突破\n" + code, kNone},
        {"series without rules", "# 【系列】箱体\n" + code, kNone},
        {"rule text of separators only, series kept", "# 【本版】；。\n# 【系列】S\n" + code, {{"系列", "S"}}},
        {"rule text of separators only", "# 【本版】；。\n" + code, kNone},
        {"blank lines and many hashes", "\n   \n## \t【本版】 止损1%\n\n" + code, {{"止损", "止损1%"}}},
        {"header ends at the first code line", "x = 1\n# 【本版】止损1%\n" + code, kNone},
        {"byte-order mark", "\xEF\xBB\xBF# 【本版】止损1%\n" + code, kNone},
        {"CR line ends", "# 【本版】止损1%\r# 【系列】S\r\n" + code, {{"止损", "止损1%"}, {"系列", "S"}}},
        {"ideographic spaces trimmed", "\u3000#\u3000【开多】\u3000突破\u3000\n" + code, {{"开多", "突破"}}},
    };
    int seconds = 0;
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        touch(write(c.source), ++seconds);
        EXPECT_EQ(card(), c.expected);
    }
}

TEST_F(BriefCards, OnlyTheFirstSixtyLinesAreRead) {
    std::string blanks;
    for (int i = 0; i < 59; ++i) blanks += "\n";
    touch(write(blanks + "# 【本版】止损1%\n"), 1);
    EXPECT_EQ(card(), (BriefCard{{"止损", "止损1%"}}));
    touch(write(blanks + "\n# 【本版】止损1%\n"), 2);
    EXPECT_EQ(card(), kNone);
    // The line that ends the header is read too.
    touch(write("# 【本版】止损1%\nx = '\xff'\n"), 3);
    EXPECT_THROW(bt::custom_strategy_brief_card("custom_code@b1"), bt::StrategySourceError);
}

TEST_F(BriefCards, CachedPerFileAndModificationTime) {
    const auto path = write("# 【本版】止损1%\n");
    touch(path, 1);
    const auto first = bt::custom_strategy_brief_card("custom_code@b1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bt::custom_strategy_brief_card("custom_code@b1"), first);  // the same object
    // Same modification time: the cached card stands.
    const auto stamp = std::filesystem::last_write_time(path);
    write("# 【本版】止盈2%\n");
    std::filesystem::last_write_time(path, stamp);
    EXPECT_EQ(bt::custom_strategy_brief_card("custom_code@b1"), first);
    touch(path, 2);
    EXPECT_EQ(card(), (BriefCard{{"止盈", "止盈2%"}}));
}

TEST_F(BriefCards, FailuresGiveNoCard) {
    EXPECT_EQ(bt::custom_strategy_brief_card("custom_code@missing"), nullptr);
    EXPECT_EQ(bt::custom_strategy_brief_card("turtle_breakout"), nullptr);
    EXPECT_EQ(bt::custom_strategy_brief_card("custom_code@../x"), nullptr);
    std::filesystem::create_directories(bt::custom_strategy_path("custom_code@dir"));
    EXPECT_EQ(bt::custom_strategy_brief_card("custom_code@dir"), nullptr);
    // A header that is not UTF-8 fails and is not cached: once mended (same time), the card is read.
    const auto path = write("# 【本版】止损\xff\n");
    touch(path, 1);
    EXPECT_THROW(bt::custom_strategy_brief_card("custom_code@b1"), bt::StrategySourceError);
    const auto stamp = std::filesystem::last_write_time(path);
    write("# 【本版】止损1%\n");
    std::filesystem::last_write_time(path, stamp);
    EXPECT_EQ(card(), (BriefCard{{"止损", "止损1%"}}));
}

TEST_F(BriefCards, CacheIsEmptiedWhenItOutgrowsItsLimit) {
    const auto path = write("# 【本版】止损1%\n");
    touch(path, 1);
    const auto first = bt::custom_strategy_brief_card("custom_code@b1");
    // Fill the cache past its limit with other files' entries.
    for (int i = 0; i < 513; ++i) {
        const std::string id = "custom_code@f" + std::to_string(i);
        write("# 【本版】止盈\n", id.c_str());
        bt::custom_strategy_brief_card(id);
    }
    // The next miss emptied the cache, so the first card is built anew: equal, not the same object.
    const auto again = bt::custom_strategy_brief_card("custom_code@b1");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
}

}  // namespace
