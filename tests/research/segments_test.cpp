#include "orrery/research/segments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/research/store.h"
#include "orrery/support/atomic_file.h"
#include "research/research_testing.h"

namespace fs = std::filesystem;

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::frame::BarFrame;
using orrery::research::testing::at;
using orrery::research::testing::daily_frame;
using orrery::testkit::InstallTree;

BarFrame frame_at(const std::vector<const char*>& times) {
    std::vector<orrery::support::NaiveTime> stamps;
    std::vector<double> close;
    for (const char* text : times) {
        stamps.push_back(at(text));
        close.push_back(static_cast<double>(close.size()));
    }
    BarFrame df;
    df.set_times(std::move(stamps));
    df.set_numbers("close", std::move(close));
    df.set_attribute("_真实乘数", 10.0);
    return df;
}

std::vector<std::string> times_of(const BarFrame& df) {
    std::vector<std::string> texts;
    for (const auto& t : df.times()) texts.push_back(t.to_string());
    return texts;
}

TEST(SegmentCut, KeepsBarsUpToTheCutOff) {
    const BarFrame df = frame_at({"2015-06-01 09:00:00", "2016-12-30 21:00:00", "2016-12-31 23:59:59",
                                  "2017-01-01 00:00:00", "not a time", "2020-12-31 15:00:00", "2021-01-04 09:00:00"});
    EXPECT_EQ(times_of(裁剪(df, "研究")),
              (std::vector<std::string>{"2015-06-01 09:00:00", "2016-12-30 21:00:00", "2016-12-31 23:59:59"}));
    EXPECT_EQ(times_of(裁剪(df, "验证")),
              (std::vector<std::string>{"2015-06-01 09:00:00", "2016-12-30 21:00:00", "2016-12-31 23:59:59",
                                        "2017-01-01 00:00:00", "2020-12-31 15:00:00"}));
    EXPECT_EQ(裁剪(df, "锁定"), df);  // nothing is cut; the unreadable time stays
    const BarFrame cut = 裁剪(df, "研究");
    EXPECT_EQ(cut.numbers("close"), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(cut.number_attribute("_真实乘数"), 10.0);

    const BarFrame late = frame_at({"2018-01-02 09:00:00"});
    const BarFrame none = 裁剪(late, "研究");
    EXPECT_EQ(none.rows(), 0u);
    EXPECT_TRUE(none.has_column("close"));
    EXPECT_EQ(裁剪(BarFrame(), "验证"), BarFrame());
}

TEST(SegmentCut, RefusesUnknownSegmentsAndFramesWithoutTimes) {
    try {
        裁剪(frame_at({"2015-06-01 09:00:00"}), "全量");
        ADD_FAILURE();
    } catch (const 数据段错误& error) {
        EXPECT_STREQ(error.what(), "不认识的数据段：'全量'（可用：研究、验证、锁定）");
    }
    BarFrame no_times;
    no_times.set_numbers("close", {1.0, 2.0});
    EXPECT_THROW(裁剪(no_times, "研究"), orrery::frame::ColumnError);
}

class UnlockLedger : public ::testing::Test {
protected:
    fs::path strategy_file() const { return orrery::backtest::custom_strategy_path("custom_code@x"); }
    void write_code(const std::string& code) const { tree.write(fs::relative(strategy_file(), tree.root()), code); }
    InstallTree tree;
};

TEST_F(UnlockLedger, WithoutAnUnlockTheLockedSegmentIsRefused) {
    EXPECT_FALSE(已解锁("turtle_breakout"));
    try {
        校验锁定解锁("turtle_breakout");
        ADD_FAILURE();
    } catch (const 锁定段未解锁& error) {
        EXPECT_STREQ(error.what(), "turtle_breakout 没有有效的定版解锁（或解锁后代码已改动）。锁定段（2021→今）是 "
                                   "verify=V2 的留出段：先在研究中心走定版解锁，再跑。");
    }
    for (const std::string& text : {std::string("{\"a\": 1}"), std::string("\xEF\xBB\xBF[]"), std::string("[\xff]"),
                                    std::string("[1,")}) {
        tree.write("runtime/锁定段解锁台账.json", text);
        EXPECT_EQ(读台账(), Json::array());
    }
}

TEST_F(UnlockLedger, AnUnlockIsWrittenInItsFormatAndHoldsForTheSameCode) {
    fs::remove_all(tree.runtime_dir());
    const Json record = 定版解锁("turtle_breakout");
    EXPECT_EQ(record["代码哈希"], "builtin:turtle_breakout");
    EXPECT_EQ(record["账本快照"], "无账本");
    EXPECT_EQ(record["操作人"], "user");
    EXPECT_EQ(record["备注"], "");
    EXPECT_EQ(record["时间"].get<std::string>().size(), 19u);
    const std::string text = orrery::support::read_file(解锁台账路径());
    const std::string expected = "[\n {\n  \"策略id\": \"turtle_breakout\",\n  \"代码哈希\": \"builtin:turtle_breakout\",\n"
                                 "  \"账本快照\": \"无账本\",\n  \"操作人\": \"user\",\n  \"备注\": \"\",\n  \"时间\": \"" +
                                 record["时间"].get<std::string>() + "\"\n }\n]";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(已解锁("turtle_breakout"), record);
    EXPECT_EQ(校验锁定解锁("turtle_breakout"), record);

    账本 ledger;  // the database now exists: the snapshot is its digest
    const Json second = 定版解锁("other", "张三", "季度复核");
    EXPECT_EQ(second["账本快照"].get<std::string>().size(), 40u);
    EXPECT_EQ(读台账().size(), 2u);
}

TEST_F(UnlockLedger, OnlyTheNewestUnlockOfTheCurrentCodeCounts) {
    write_code("A = 1\n");
    const Json first = 定版解锁("custom_code@x");
    EXPECT_EQ(first["代码哈希"].get<std::string>().size(), 40u);
    EXPECT_EQ(已解锁("custom_code@x"), first);
    write_code("A = 2\n");  // one byte changed
    EXPECT_FALSE(已解锁("custom_code@x"));
    write_code("A = 1\n");  // restored exactly
    EXPECT_EQ(已解锁("custom_code@x"), first);

    write_code("A = 2\n");
    定版解锁("custom_code@x");
    write_code("A = 1\n");
    EXPECT_FALSE(已解锁("custom_code@x"));  // the newer unlock of other code decides
}

TEST_F(UnlockLedger, ForeignElementsMatchNothing) {
    tree.write("runtime/锁定段解锁台账.json", "[1, \"x\", {\"策略id\": \"turtle_breakout\", \"代码哈希\": "
                                              "\"builtin:turtle_breakout\"}, {\"代码哈希\": \"z\"}]");
    EXPECT_TRUE(已解锁("turtle_breakout"));
    tree.write("runtime/锁定段解锁台账.json", "[{\"策略id\": \"turtle_breakout\", \"代码哈希\": \"builtin:turtle_breakout\"}, "
                                              "{\"策略id\": \"turtle_breakout\"}]");
    EXPECT_FALSE(已解锁("turtle_breakout"));
}

TEST_F(UnlockLedger, AnUnreadableLedgerIsKeptAsideNotOverwritten) {
    const fs::path file = tree.write("runtime/锁定段解锁台账.json", "[{\"策略id\": \"a\", trailing");
    定版解锁("turtle_breakout");
    EXPECT_EQ(读台账().size(), 1u);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(tree.runtime_dir())) {
        if (entry.path().filename().string().starts_with("锁定段解锁台账.json.unreadable-")) {
            ++aside;
            EXPECT_EQ(orrery::support::read_file(entry.path()), "[{\"策略id\": \"a\", trailing");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
