// The ledger's older forms: the legacy JSON document the default database takes in once, and the key
// migrations of JSON-mode documents; and what happens to files that cannot be read.
#include "orrery/research/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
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

std::string dumps(const Json& value) {
    orrery::support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return orrery::support::json_dumps(value, options);
}

// Files beside `file` whose names start with its name and ".unreadable-".
std::vector<fs::path> kept_aside(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// ---- the legacy document -----------------------------------------------------------------------------

class LegacyImport : public ::testing::Test {
protected:
    void write_legacy(const Json& document) { tree.write("runtime/research-matrix.json", dumps(document)); }
    InstallTree tree;
};

TEST_F(LegacyImport, TakesInEveryUsableRecordOnceAndLeavesTheFileAlone) {
    const Json legacy{{"cells",
                       {{"turtle_breakout|RB9999|1交易日|v1",
                         {{"策略id", "turtle_breakout"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"收益率", 0.2}}},
                        {"old|key|a", {{"策略id", "turtle_breakout"}, {"品种", "RB9999"}, {"周期", "1交易日"},
                                        {"收益率", 0.3}, {"兄弟格", Json::array()}}},
                        {"x1", {{"策略id", "a"}, {"品种", "CU9999"}, {"周期", "15"}, {"颜色", "红"}}},
                        {"x2", {{"品种", "CU9999"}, {"周期", "15"}}},
                        {"x3", {{"策略id", "a"}, {"品种", "CU9999"}, {"周期", "15"}, {"滑点", "一跳"}}},
                        {"x4", "not a record"},
                        {"x5", {{"策略id", "b"}, {"品种", "NI9999"}, {"周期", "15"}, {"收益率", nullptr}, {"年限", 10}}}}}};
    write_legacy(legacy);
    const std::string before = orrery::support::read_file(MATRIX_JSON_PATH());
    {
        账本 ledger;
        EXPECT_EQ(ledger.记录数(), 2);
        // The key comes from the record's fields: the older form lands under the 0-tick key, and of two
        // records with one key the later stays.
        const std::optional<Json> raw = ledger.原始记录("turtle_breakout|RB9999|1交易日|滑0|v1");
        ASSERT_TRUE(raw);
        EXPECT_EQ((*raw)["收益率"], 0.3);
        EXPECT_FALSE(raw->contains("兄弟格"));
        EXPECT_FALSE(raw->contains("滑点"));  // stored as it stood; readers fill defaults
        EXPECT_EQ(ledger.读一格("turtle_breakout", "RB9999", "1交易日")->滑点, 0);
        const std::optional<Json> missing_return = ledger.原始记录("b|NI9999|15|滑0|v1|窗10");
        ASSERT_TRUE(missing_return);
        EXPECT_TRUE((*missing_return)["收益率"].is_null());
        auto db = orrery::support::Database::open(MATRIX_PATH());
        EXPECT_EQ(db.query_text("SELECT CAST(收益率 AS TEXT) FROM cells WHERE 品种='NI9999'"), "0.0");
    }
    EXPECT_EQ(orrery::support::read_file(MATRIX_JSON_PATH()), before);

    // The second opening finds rows and does not read the document again.
    write_legacy(Json{{"cells", {{"k", {{"策略id", "c"}, {"品种", "AL9999"}, {"周期", "15"}}}}}});
    账本 again;
    EXPECT_EQ(again.记录数(), 2);
}

TEST_F(LegacyImport, DocumentsOfTheWrongShapeLeaveTheLedgerOpenAndEmpty) {
    for (const std::string& text : {std::string("[1, 2]"), std::string("{\"cells\": [1]}"), std::string("{nope"),
                                    std::string("{\"cells\": {\"k\": {\"品种\": \"x\"}}}")}) {
        tree.write("runtime/research-matrix.json", text);
        账本 ledger;
        EXPECT_EQ(ledger.记录数(), 0) << text;
    }
    // An empty table reads the document again at the next opening.
    write_legacy(Json{{"cells", {{"k", {{"策略id", "c"}, {"品种", "AL9999"}, {"周期", "15"}}}}}});
    EXPECT_EQ(账本().记录数(), 1);
}

TEST_F(LegacyImport, OnlyTheDefaultDatabaseImports) {
    write_legacy(Json{{"cells", {{"k", {{"策略id", "c"}, {"品种", "AL9999"}, {"周期", "15"}}}}}});
    TempDir dir;
    EXPECT_EQ(账本(dir / "other.sqlite3").记录数(), 0);
    EXPECT_EQ(账本(tree.runtime_dir() / "research-matrix.sqlite3").记录数(), 1);
}

// ---- JSON-mode migrations ------------------------------------------------------------------------------

class JsonMigration : public ::testing::Test {
protected:
    fs::path write(const Json& cells) { return dir.write("l.json", dumps(Json{{"cells", cells}, {"备注", "留着"}})); }
    Json cells_on_disk() const { return orrery::support::load_json_file(dir / "l.json")["cells"]; }
    TempDir dir;
};

TEST_F(JsonMigration, CurrentKeysAreLeftUnwritten) {
    const 格子 cell = run_cell("s", "RB9999");
    const fs::path file = write(Json{{cell.key(), cell.to_stored()}});
    const auto before = fs::last_write_time(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    账本 ledger(file);
    EXPECT_EQ(ledger.读一格("s", "RB9999", "1交易日"), cell);
    EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(JsonMigration, OlderKeysMoveToTheirFullKeys) {
    const fs::path file = write(Json{
        {"a|RB9999|1交易日|v1", {{"策略id", "a"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"收益率", 0.1}}},
        {"b|RB9999|1交易日|v1", {{"策略id", "b"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"滑点", 1}}},
        {"c|RB9999|1交易日|v1", {{"策略id", "c"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"年限", 10}}},
        {"d|RB9999|1交易日|滑0|v1", {{"策略id", "d"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"收益率", 0.5}}},
        {"d|RB9999|1交易日|v1", {{"策略id", "d"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"收益率", 0.7}}},
        {"e|RB9999|1交易日|滑0|v1", {{"策略id", "e"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"年限", "10"}}},
        {"f|RB9999|1交易日|滑0|v1", {{"策略id", "f"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"年限", 0}}},
        {"g|RB9999|1交易日|滑0|v1|窗10", {{"策略id", "g"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"收益率", 1.0}}},
        {"g|RB9999|1交易日|滑0|v1", {{"策略id", "g"}, {"品种", "RB9999"}, {"周期", "1交易日"}, {"年限", 10},
                                     {"收益率", 2.0}}},
    });
    账本 ledger(file);
    const Json cells = cells_on_disk();
    std::vector<std::string> keys;
    for (const auto& entry : cells.items()) keys.push_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"d|RB9999|1交易日|滑0|v1", "f|RB9999|1交易日|滑0|v1",
                                              "g|RB9999|1交易日|滑0|v1|窗10", "a|RB9999|1交易日|滑0|v1",
                                              "b|RB9999|1交易日|滑1|v1", "c|RB9999|1交易日|滑0|v1|窗10",
                                              "e|RB9999|1交易日|滑0|v1|窗10"}));
    EXPECT_EQ(cells["a|RB9999|1交易日|滑0|v1"]["滑点"], 0);
    EXPECT_EQ(cells["d|RB9999|1交易日|滑0|v1"]["收益率"], 0.7);       // the moved record replaced it in place
    EXPECT_EQ(cells["g|RB9999|1交易日|滑0|v1|窗10"]["收益率"], 1.0);  // the stored one stays
    EXPECT_EQ(orrery::support::load_json_file(file)["备注"], "留着");
    EXPECT_EQ(ledger.记录数(), 7);

    // A migrated file opens without being written again.
    const auto before = fs::last_write_time(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    账本 reopened(file);
    EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(JsonMigration, RecordsThatCannotBeCellsStopTheOpeningAndNothingIsWritten) {
    const fs::path file = write(Json{{"a|RB9999|1交易日|v1", {{"策略id", "a"}, {"品种", "RB9999"}, {"周期", "1交易日"},
                                                              {"颜色", "红"}}}});
    const std::string before = orrery::support::read_file(file);
    EXPECT_THROW(账本{file}, 账本错误);
    EXPECT_EQ(orrery::support::read_file(file), before);
}

TEST_F(JsonMigration, AnInfiniteWindowStaysWhereItIs) {
    const fs::path file = dir.write("l.json", "{\"cells\": {\"a|RB9999|1交易日|滑0|v1\": {\"策略id\": \"a\", \"品种\": "
                                              "\"RB9999\", \"周期\": \"1交易日\", \"年限\": Infinity}}}");
    账本 ledger(file);
    EXPECT_EQ(ledger.记录数(), 1);
    EXPECT_TRUE(ledger.原始记录("a|RB9999|1交易日|滑0|v1"));
}

TEST_F(JsonMigration, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
    for (const std::string& content : {std::string("{\"cells\": [1, 2]}"), std::string("{damaged"), std::string("[]")}) {
        const fs::path file = dir.write("bad.json", content);
        {
            账本 ledger(file);
            EXPECT_EQ(ledger.记录数(), 0);
            EXPECT_EQ(orrery::support::read_file(file), content);  // opening writes nothing
            ledger.记一格(run_cell("s", "RB9999"));
        }
        const std::vector<fs::path> aside = kept_aside(file);
        ASSERT_EQ(aside.size(), 1u) << content;
        EXPECT_EQ(orrery::support::read_file(aside.front()), content);
        EXPECT_EQ(账本(file).记录数(), 1);
        fs::remove(aside.front());
    }
}

TEST_F(JsonMigration, AFailedRewriteKeepsEveryRecordInMemory) {
    dir.write("plain", "a file, not a folder");
    账本 ledger(dir / "plain" / "l.json");
    EXPECT_NO_THROW(ledger.记一格(run_cell("s", "RB9999")));
    EXPECT_TRUE(ledger.读一格("s", "RB9999", "1交易日"));
}

}  // namespace
