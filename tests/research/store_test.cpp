#include "orrery/research/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/research/verify_sheet.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/sqlite.h"
#include "research/research_testing.h"

namespace fs = std::filesystem;

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::research::testing::run_cell;
using orrery::testkit::InstallTree;
using orrery::testkit::TempDir;

// A sheet with `passed` questions passed and `doubts` in doubt.
验收单 sheet_of(int passed, int doubts) {
    验收单 sheet{"s", "RB9999", "1交易日", {}, "2024-03-05 14:07"};
    for (int i = 0; i < passed; ++i) sheet.题们.push_back({"q", "过", "", Json::object()});
    for (int i = 0; i < doubts; ++i) sheet.题们.push_back({"q", "悬", "", Json::object()});
    sheet.题们.push_back({"q", "没做", "", Json::object()});
    return sheet;
}

TEST(LedgerPath, ModeFollowsTheEnding) {
    InstallTree tree;
    TempDir dir;
    EXPECT_TRUE(账本(dir / "a.sqlite3").is_sqlite());
    EXPECT_TRUE(账本(dir / "a.db").is_sqlite());
    EXPECT_FALSE(账本(dir / "a.DB").is_sqlite());
    EXPECT_FALSE(账本(dir / "a.sqlite").is_sqlite());
    EXPECT_FALSE(账本(dir / "a.json").is_sqlite());
    const 账本 standard;
    EXPECT_EQ(standard.path(), MATRIX_PATH());
    EXPECT_EQ(MATRIX_PATH(), tree.runtime_dir() / "research-matrix.sqlite3");
    EXPECT_TRUE(standard.is_sqlite());
    // Missing folders are made for a database.
    EXPECT_NO_THROW(账本(dir / "deep" / "er" / "x.sqlite3"));
    EXPECT_TRUE(fs::exists(dir / "deep" / "er" / "x.sqlite3"));
}

// Every behaviour that both storage modes share.
class BothModes : public ::testing::TestWithParam<const char*> {
protected:
    fs::path file() const { return dir / (std::string("ledger") + GetParam()); }
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Ledger, BothModes, ::testing::Values(".sqlite3", ".json"),
                         [](const auto& info) { return std::string(info.param) == ".json" ? "json" : "sqlite"; });

TEST_P(BothModes, WritesReplaceWholeRecordsAndStampTheTime) {
    账本 ledger(file());
    格子 cell = run_cell("s", "RB9999", 0.1);
    cell.兄弟格.push_back(run_cell("s", "RB9999", 0.05));
    格子& written = ledger.记一格(cell);
    EXPECT_EQ(&written, &cell);
    EXPECT_EQ(cell.跑的时间.size(), 16u);
    EXPECT_EQ(cell.跑的时间[4], '-');
    EXPECT_EQ(cell.跑的时间[13], ':');
    EXPECT_EQ(cell.兄弟格.size(), 1u);
    const Json stored = *ledger.原始记录(cell.key());
    EXPECT_FALSE(stored.contains("兄弟格"));

    格子 again = run_cell("s", "RB9999", 0.3);
    again.跑的时间 = "2020-01-01 09:00";
    ledger.记一格(again);
    EXPECT_EQ(again.跑的时间, "2020-01-01 09:00");
    EXPECT_EQ(ledger.记录数(), 1);
    EXPECT_EQ(ledger.读一格("s", "RB9999", "1交易日")->收益率, 0.3);

    // A reopened ledger reads what was written.
    账本 reopened(file());
    EXPECT_EQ(reopened.读一格("s", "RB9999", "1交易日"), again);
}

TEST_P(BothModes, MarksFailuresAndStamps) {
    账本 ledger(file());
    格子 run = run_cell("s", "RB9999");
    ledger.记一格(run);
    ASSERT_TRUE(ledger.记验收("s", "RB9999", "1交易日", sheet_of(3, 1)));
    const 格子 marked = ledger.标记不用试("s", "RB9999", "1交易日", "", "v1", 0, "全量", 0.0);
    EXPECT_EQ(marked.备注, "");
    const 格子 read = *ledger.读一格("s", "RB9999", "1交易日");
    EXPECT_EQ(read.状态, "不用试");
    EXPECT_TRUE(read.验收.is_null());  // the mark replaced the figures and the stamp
    EXPECT_EQ(read.收益率, 0.0);
    // Window 0, empty and none name the all-history book.
    ledger.标记不用试("s", "RB9999", "1交易日", "why", "v1", 0, "全量", std::nullopt);
    EXPECT_EQ(ledger.记录数(), 1);

    EXPECT_FALSE(ledger.试过没有("s", "CU9999", "1交易日"));
    ledger.记跑失败("s", "CU9999", "1交易日", "合约乘数未登记");
    EXPECT_TRUE(ledger.试过没有("s", "CU9999", "1交易日"));
    EXPECT_EQ(ledger.读一格("s", "CU9999", "1交易日")->状态, "跑失败");

    // A failed record is stamped like a run cell; stamping twice keeps the second stamp; the run
    // time stays.
    const std::string time = ledger.读一格("s", "CU9999", "1交易日")->跑的时间;
    ASSERT_TRUE(ledger.记验收("s", "CU9999", "1交易日", sheet_of(2, 3)));
    const std::optional<格子> stamped = ledger.记验收("s", "CU9999", "1交易日", sheet_of(5, 0));
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->验收, (Json{{"判定", "经得起拆"}, {"过", 5}, {"悬", 0}, {"做过", 5}, {"时间", "2024-03-05 14:07"}}));
    EXPECT_EQ(ledger.读一格("s", "CU9999", "1交易日")->验收, stamped->验收);
    EXPECT_EQ(stamped->跑的时间, time);
    EXPECT_EQ(stamped->状态, "跑失败");
    // A fresh run of the cell removes the stamp.
    ledger.记一格(run_cell("s", "CU9999"));
    EXPECT_TRUE(ledger.读一格("s", "CU9999", "1交易日")->验收.is_null());
}

TEST_P(BothModes, StampOnAnEmptyKeyWritesNothing) {
    账本 ledger(file());
    ledger.记一格(run_cell("s", "RB9999"));
    const auto before = fs::last_write_time(file());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ledger.记验收("s", "NI9999", "1交易日", sheet_of(1, 0)));
    EXPECT_FALSE(ledger.记验收("s", "RB9999", "1交易日", sheet_of(1, 0), "v2"));
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(ledger.记录数(), 1);
}

TEST_P(BothModes, ReadsVersionsRowsColumnsAndBlanks) {
    账本 ledger(file());
    for (const char* version : {"v1", "v2", "v10", "v9"}) ledger.记一格(run_cell("s", "RB9999", 0.1, 0.05, 40, 0.9, version));
    ledger.记一格(run_cell("s", "CU9999"));
    ledger.记一格(run_cell("t", "CU9999"));
    格子 other_period = run_cell("s", "AL9999");
    other_period.周期 = "15";
    ledger.记一格(other_period);
    格子 windowed = run_cell("s", "ZN9999");
    windowed.年限 = 10.0;
    ledger.记一格(windowed);

    EXPECT_EQ(ledger.读一格("s", "RB9999", "1交易日")->版本, "v1");
    std::vector<std::string> versions;
    for (const 格子& cell : ledger.版本史("s", "RB9999", "1交易日")) versions.push_back(cell.版本);
    EXPECT_EQ(versions, (std::vector<std::string>{"v1", "v2", "v9", "v10"}));
    EXPECT_EQ(ledger.最新版("s", "RB9999", "1交易日")->版本, "v10");
    EXPECT_FALSE(ledger.最新版("s", "NI9999", "1交易日"));

    // The newest version is the newest whatever its status.
    ledger.记跑失败("s", "RB9999", "1交易日", "坏了", "v11");
    EXPECT_EQ(ledger.最新版("s", "RB9999", "1交易日")->状态, "跑失败");

    EXPECT_EQ(ledger.一行("s", "1交易日").size(), 6u);  // five versions of RB, one CU
    EXPECT_EQ(ledger.一行("s").size(), 7u);             // every period
    EXPECT_EQ(ledger.一行("s", "15").size(), 1u);
    EXPECT_EQ(ledger.一行("s", "1交易日", 0, "全量", 10.0).size(), 1u);
    EXPECT_EQ(ledger.一行("s", "1交易日", 0, "全量", 10.0).front().品种, "ZN9999");
    EXPECT_EQ(ledger.一列("CU9999", "1交易日").size(), 2u);
    EXPECT_EQ(ledger.全部().size(), 9u);
}

TEST_P(BothModes, BlanksAreVersionSpecificAndCountEveryStatusAsTried) {
    账本 ledger(file());
    ledger.标记不用试("A", "y", "1交易日", "不值");
    ledger.记跑失败("B", "x", "1交易日", "坏");
    ledger.记一格(run_cell("A", "z", 0.1, 0.05, 40, 0.9, "v2"));
    const std::vector<品种对> blanks = ledger.空格({"A", "B"}, {"x", "y"}, "1交易日");
    EXPECT_EQ(blanks, (std::vector<品种对>{{"A", "x"}, {"B", "y"}}));
    EXPECT_EQ(ledger.空格({"A"}, {"z"}, "1交易日").size(), 1u);
    EXPECT_TRUE(ledger.空格({"A"}, {"z"}, "1交易日", "v2").empty());
    EXPECT_EQ(ledger.已试对("1交易日"), (std::set<品种对>{{"A", "y"}, {"B", "x"}}));
}

TEST_P(BothModes, BookQueries) {
    账本 ledger(file());
    EXPECT_TRUE(ledger.口径最新版原始("1交易日").empty());
    EXPECT_TRUE(ledger.窗账计数("1交易日").empty());
    EXPECT_EQ(ledger.统计({"a", "b", "c"}, {"1", "2", "3", "4"}, "1交易日"),
              (统计数{12, 0, 12, 0, 0, 0, 0}));

    for (const char* version : {"v1", "v2", "v10"}) ledger.记一格(run_cell("s", "RB9999", 0.1, 0.05, 40, 0.9, version));
    ledger.记一格(run_cell("s", "CU9999", 0.0));
    ledger.记一格(run_cell("t", "CU9999", -0.1));
    ledger.标记不用试("t", "RB9999", "1交易日");
    ledger.记跑失败("u", "RB9999", "1交易日", "坏");
    格子 windowed = run_cell("s", "RB9999", 0.2);
    windowed.年限 = 10.0;
    ledger.记一格(windowed);
    windowed.版本 = "v2";
    ledger.记一格(windowed);
    格子 other = run_cell("s", "RB9999", 0.5);
    other.周期 = "15";
    ledger.记一格(other);

    const auto newest = ledger.口径最新版原始("1交易日");
    EXPECT_EQ(newest.size(), 5u);
    EXPECT_EQ(newest.at({"s", "RB9999"})["版本"], "v10");
    EXPECT_EQ(ledger.口径最新版原始("1交易日", 0, "全量", 10.0).at({"s", "RB9999"})["版本"], "v2");
    EXPECT_EQ(ledger.口径最新版原始("1交易日", 0, "全量", 10.0).size(), 1u);

    const auto windows = ledger.窗账计数("1交易日");
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.at(std::nullopt), 7);
    EXPECT_EQ(windows.at(10.0), 2);

    // Scoped to s, t × RB9999, CU9999 of v1: s/RB, s/CU (return 0), t/CU (loss), t/RB marked.
    const 统计数 scoped = ledger.统计({"s", "t"}, {"RB9999", "CU9999"}, "1交易日");
    EXPECT_EQ(scoped, (统计数{4, 4, 0, 3, 1, 0, 1}));
    const 统计数 everything = ledger.统计();
    EXPECT_EQ(everything.总格子, 10);
    EXPECT_EQ(everything.已试, 10);
    EXPECT_EQ(everything.空格, 0);
    EXPECT_EQ(everything.跑失败, 1);
    EXPECT_EQ(everything.赚钱的, 6);
}

TEST_P(BothModes, BatchModeWritesOnlyAtTheFlush) {
    账本 ledger(file());
    ledger.记一格(run_cell("s", "AL9999"));  // the file exists from here on
    const auto seen_by_another = [&](const char* symbol) {
        账本 observer(file());
        return observer.读一格("s", symbol, "1交易日").has_value();
    };
    ledger.攒批([&](账本& book) {
        EXPECT_TRUE(book.攒批中());
        book.记一格(run_cell("s", "RB9999"));
        EXPECT_TRUE(book.读一格("s", "RB9999", "1交易日"));  // the same ledger sees it at once
        EXPECT_FALSE(seen_by_another("RB9999"));
        book.落盘();
        EXPECT_TRUE(seen_by_another("RB9999"));
        book.记一格(run_cell("s", "CU9999"));
        EXPECT_FALSE(seen_by_another("CU9999"));
    });
    EXPECT_FALSE(ledger.攒批中());
    EXPECT_TRUE(seen_by_another("CU9999"));

    // An error inside the block still persists what was written before it, and reaches the caller.
    EXPECT_THROW(ledger.攒批([](账本& book) {
        book.记一格(run_cell("s", "NI9999"));
        throw std::runtime_error("断了");
    }),
                 std::runtime_error);
    EXPECT_TRUE(seen_by_another("NI9999"));

    // Leaving an inner scope ends batch mode for the rest of the outer one.
    ledger.攒批([&](账本& outer) {
        outer.攒批([](账本& inner) { inner.记一格(run_cell("s", "ZN9999")); });
        EXPECT_FALSE(outer.攒批中());
        outer.记一格(run_cell("s", "SN9999"));
        EXPECT_TRUE(seen_by_another("SN9999"));
    });
}

TEST_P(BothModes, BatchWritesAreSavedWhenTheyGrowOld) {
    账本 ledger(file());
    ledger.记一格(run_cell("s", "AL9999"));
    ledger.设批量落盘间隔(std::chrono::milliseconds(30));
    ledger.攒批([&](账本& book) {
        book.记一格(run_cell("s", "RB9999"));
        // The owner is busy with a long cell; the ledger saves the write meanwhile.
        bool seen = false;
        for (int i = 0; i < 300 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            账本 observer(file());
            seen = observer.读一格("s", "RB9999", "1交易日").has_value();
        }
        EXPECT_TRUE(seen);
        EXPECT_TRUE(book.攒批中());
    });
}

// ---- SQLite storage ------------------------------------------------------------------------------------

TEST(SqliteLedger, StoresOneRowPerCellWithItsColumns) {
    TempDir dir;
    账本 ledger(dir / "l.sqlite3");
    格子 cell = run_cell("s", "RB9999", 0.125);
    cell.年限 = 0.5;
    cell.段 = "验证";
    cell.滑点 = 2;
    ledger.记一格(cell);
    ledger.记一格(run_cell("s", "CU9999"));

    auto db = orrery::support::Database::open(dir / "l.sqlite3");
    orrery::support::Statement row(db, "SELECT key, 策略id, 品种, 周期, 滑点, 段, 窗, 版本, 状态, 收益率, raw FROM cells WHERE 品种='RB9999'");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.column_text(0), "s|RB9999|1交易日|滑2|v1|段验证|窗0.5");
    EXPECT_EQ(row.column_int64(4), 2);
    EXPECT_EQ(row.column_text(6), "0.5");
    EXPECT_EQ(row.column_double(9), 0.125);
    const std::string raw = row.column_text(10);
    EXPECT_TRUE(raw.starts_with("{\"策略id\": \"s\", \"品种\": ")) << raw;  // ", " and ": ", Chinese as is
    EXPECT_EQ(raw.find('\n'), std::string::npos);
    EXPECT_EQ(orrery::support::json_loads(raw), cell.to_stored());
    EXPECT_EQ(ledger.记录数(), 2);
    EXPECT_EQ(ledger.所有键().size(), 2u);
}

TEST(SqliteLedger, DamagedDatabaseIsReportedAndLeftAsItIs) {
    TempDir dir;
    const fs::path file = dir.write("l.sqlite3", std::string(4096, 'x'));
    try {
        账本 ledger(file);
        ADD_FAILURE() << "a damaged ledger opened";
    } catch (const 账本错误& error) {
        EXPECT_NE(std::string(error.what()).find("研究账本"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    EXPECT_EQ(orrery::support::read_file(file), std::string(4096, 'x'));
}

}  // namespace
