// The combo library: templates, storing, copying, deleting, last runs, categories, tags, and files
// that cannot be read.
#include "orrery/workshop/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "fixtures/captured_warnings.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/workshop/compiler.h"
#include "workshop_testing.h"

namespace orrery::workshop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;
using testing::combo;
using testing::use;

const char* const kTemplateIds[] = {"sys-turtle", "sys-ma-trend", "sys-dip-rebound", "sys-volume-break", "sys-boll-break"};

class ComboLibraryTest : public testing::WorkshopTest {
protected:
    ComboLibraryTest()
        : library_(LIBRARY_PATH(), LibraryEnvironment{[this] { return now_; }, [this] { return random_++; }}) {}

    Json stored_file() const { return support::load_json_file(LIBRARY_PATH()); }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const Json& item : library_.all_items()) out.push_back(item["id"].get<std::string>());
        return out;
    }
    Json user_item(const char* name, const char* category = "") {
        Json item = combo("both", {use("entry_break_high"), use("exit_stop_atr")});
        item["name"] = name;
        item["category"] = category;
        return library_.upsert_item(item);
    }
    std::filesystem::file_time_type written() const { return std::filesystem::last_write_time(LIBRARY_PATH()); }

    support::NaiveTime now_ = support::NaiveTime::from_fields(2026, 3, 14, 9, 26, 53);
    std::uint16_t random_ = 0x0a1f;
    ComboLibrary library_;
};

TEST_F(ComboLibraryTest, WithoutAFileTheTemplatesAreListedAndNothingIsWritten) {
    EXPECT_EQ(LIBRARY_PATH(), tree_.config_dir() / "workshop_library.json");
    EXPECT_THAT(ids(), ElementsAre("sys-turtle", "sys-ma-trend", "sys-dip-rebound", "sys-volume-break", "sys-boll-break"));
    for (const Json& item : library_.all_items()) {
        EXPECT_EQ(item["source"], "system");
        EXPECT_EQ(item["category"], "系统模板");
        EXPECT_FALSE(item.contains("last_run"));
        EXPECT_THAT(validate_combo(item), IsEmpty()) << item["id"];
    }
    EXPECT_THAT(library_.user_categories(), IsEmpty());
    EXPECT_THAT(library_.all_tags(), ElementsAre("趋势", "突破", "均线", "逆势", "短线", "量能", "通道", "波动"));
    EXPECT_FALSE(std::filesystem::exists(LIBRARY_PATH()));
    const Json dip = *library_.get_item("sys-dip-rebound");
    EXPECT_EQ(dip["direction"], "long");
    EXPECT_EQ(dip["modules"][1], (Json{{"id", "entry_big_candle"}, {"params", {{"倍", 1.0}, {"P", 26}}}}));
    EXPECT_TRUE(dip["modules"][1]["params"]["倍"].is_number_float());
    EXPECT_TRUE(dip["modules"][1]["params"]["P"].is_number_integer());
    EXPECT_EQ(support::json_dumps(*library_.get_item("sys-turtle"), {.ensure_ascii = false}),
              R"({"id": "sys-turtle", "source": "system", "name": "经典海龟", "category": "系统模板", "tags": ["趋势", "突破"], )"
              R"("note": "突破20日高开仓，10日对轨+2ATR双保险离场", "direction": "both", "entry_mode": "and", "modules": )"
              R"([{"id": "entry_break_high", "params": {"N": 20}}, {"id": "exit_stop_atr", "params": {"倍": 2.0, "P": 26}}, )"
              R"({"id": "exit_channel_opp", "params": {"N": 10}}]})");
}

TEST_F(ComboLibraryTest, StoringANewItemAppendsItUnderAFreshId) {
    const Json given = combo("long", {use("entry_break_high"), use("exit_time")});
    const Json stored = library_.upsert_item(given);
    EXPECT_EQ(given, combo("long", {use("entry_break_high"), use("exit_time")}));  // never changed
    EXPECT_EQ(stored["id"], "ws-20260314092653-0a1f");
    EXPECT_TRUE(std::regex_match(library_.new_item_id(), std::regex("ws-[0-9]{14}-[0-9a-f]{4}")));
    EXPECT_EQ(stored["source"], "user");
    EXPECT_EQ(stored["created_at"], "2026-03-14 09:26:53");
    EXPECT_EQ(stored["updated_at"], "2026-03-14 09:26:53");
    const Json file = stored_file();
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["items"].back(), stored);
    EXPECT_EQ(file["system_runs"], Json::object());
    // UTF-8, non-ASCII kept, indent 2, no line break at the end.
    const std::string text = support::read_file(LIBRARY_PATH());
    EXPECT_EQ(text, support::json_dumps(file, {.indent = 2, .ensure_ascii = false}));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(ids().back(), "ws-20260314092653-0a1f");
}

TEST_F(ComboLibraryTest, AFreshIdIsNeverOneAlreadyStored) {
    std::vector<std::uint16_t> draws = {0x0a1f, 0x0a1f, 0x0a1f, 0xbeef};
    std::size_t next = 0;
    ComboLibrary library(LIBRARY_PATH(), {[this] { return now_; }, [&] { return draws[next++]; }});
    EXPECT_EQ(library.upsert_item(combo("both", {}))["id"], "ws-20260314092653-0a1f");
    EXPECT_EQ(library.upsert_item(combo("both", {}))["id"], "ws-20260314092653-beef");
    EXPECT_EQ(next, 4u);
}

TEST_F(ComboLibraryTest, StoringAListedItemAgainKeepsItsPlaceIdCreationAndLastRun) {
    const Json first = user_item("甲");
    user_item("乙");
    library_.update_last_run(first["id"].get<std::string>(), "RB9999", "15", 0.05);
    Json listed = *library_.get_item(first["id"].get<std::string>());
    listed["name"] = "甲改";
    now_ = now_.add_minutes(5);
    const Json stored = library_.upsert_item(listed);
    EXPECT_EQ(stored["created_at"], "2026-03-14 09:26:53");
    EXPECT_EQ(stored["updated_at"], "2026-03-14 09:31:53");
    const Json file = stored_file();
    ASSERT_EQ(file["items"].size(), 2u);
    EXPECT_EQ(file["items"][0]["name"], "甲改");
    EXPECT_EQ(file["items"][0]["last_run"]["return_rate"], 0.05);
    // A record without the stored one's fields replaces it whole: its last run is gone, its creation
    // time stays.
    Json bare = combo("both", {});
    bare["id"] = first["id"];
    library_.upsert_item(bare);
    EXPECT_FALSE(stored_file()["items"][0].contains("last_run"));
    EXPECT_EQ(stored_file()["items"][0]["created_at"], "2026-03-14 09:26:53");
}

TEST_F(ComboLibraryTest, AGivenIdThatIsNotStoredIsAppendedUnderThatId) {
    Json given = combo("both", {});
    given["id"] = "mine-1";
    given["created_at"] = "2020-01-01 00:00:00";
    EXPECT_EQ(library_.upsert_item(given)["created_at"], "2020-01-01 00:00:00");
    given["id"] = "mine-2";
    given.erase("created_at");
    EXPECT_EQ(library_.upsert_item(given)["created_at"], "2026-03-14 09:26:53");
    EXPECT_THAT(ids(), ::testing::Contains("mine-2"));
}

TEST_F(ComboLibraryTest, TemplatesCannotBeStoredOverOrDeleted) {
    Json item = *library_.get_item("sys-boll-break");
    try {
        library_.upsert_item(item);
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(std::string(e.what()), "系统模板不可覆盖，请先复制成我的再改");
    }
    try {
        library_.delete_item("sys-turtle");
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(std::string(e.what()), "系统模板不可删除");
    }
    EXPECT_FALSE(std::filesystem::exists(LIBRARY_PATH()));
}

TEST_F(ComboLibraryTest, FindByNameTrimsAndFindsTemplatesFirst) {
    user_item("经典海龟");
    user_item("  我的　");
    EXPECT_EQ((*library_.find_by_name(" \u3000经典海龟 "))["id"], "sys-turtle");
    EXPECT_EQ((*library_.find_by_name("我的"))["source"], "user");
    EXPECT_EQ(library_.find_by_name("经典"), std::nullopt);
    EXPECT_EQ(library_.find_by_name(""), std::nullopt);
    Json nameless = combo("both", {});
    nameless.erase("name");
    const Json stored = library_.upsert_item(nameless);
    EXPECT_EQ((*library_.find_by_name("  "))["id"], stored["id"]);
}

TEST_F(ComboLibraryTest, CopiesBecomeNewUserItems) {
    const Json copy = library_.duplicate_item("sys-turtle");
    EXPECT_EQ(copy["name"], "经典海龟-副本");
    EXPECT_EQ(copy["category"], "");
    EXPECT_EQ(copy["source"], "user");
    EXPECT_EQ(copy["tags"], (Json{"趋势", "突破"}));
    EXPECT_EQ(copy["modules"], (*library_.get_item("sys-turtle"))["modules"]);
    EXPECT_NE(copy["id"], "sys-turtle");
    EXPECT_EQ((*library_.get_item("sys-turtle"))["category"], "系统模板");

    const Json mine = user_item("趋势一号", "趋势突破");
    library_.update_last_run(mine["id"].get<std::string>(), "RB9999", "5", 0.1);
    const Json named = library_.duplicate_item(mine["id"].get<std::string>(), "新名字");
    EXPECT_EQ(named["name"], "新名字");
    EXPECT_EQ(named["category"], "趋势突破");
    EXPECT_FALSE(named.contains("last_run"));
    EXPECT_EQ(stored_file()["items"].back()["id"], named["id"]);
    try {
        library_.duplicate_item("ws-none");
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(std::string(e.what()), "条目不存在：ws-none");
    }
}

TEST_F(ComboLibraryTest, DeletingRemovesEveryItemWithTheIdAndWritesOnlyThen) {
    Json twin = combo("both", {});
    twin["id"] = "twin";
    support::write_text_atomic(LIBRARY_PATH(), support::json_dumps(Json{{"version", 1},
                                                                        {"items", {twin, twin, user_item("x")}},
                                                                        {"system_runs", Json::object()},
                                                                        {"extra", "kept"}}));
    const auto before = written();
    library_.delete_item("nobody");
    EXPECT_EQ(written(), before);
    library_.delete_item("twin");
    const Json file = stored_file();
    EXPECT_EQ(file["items"].size(), 1u);
    EXPECT_EQ(file["extra"], "kept");
}

TEST_F(ComboLibraryTest, LastRunsOfTemplatesAndItems) {
    const Json mine = user_item("我的");
    library_.update_last_run("sys-turtle", "RB9999", "15", 1);
    const Json file = stored_file();
    EXPECT_EQ(file["system_runs"]["sys-turtle"],
              (Json{{"symbol", "RB9999"}, {"period", "15"}, {"return_rate", 1.0}, {"time", "2026-03-14 09:26:53"}}));
    EXPECT_TRUE(file["system_runs"]["sys-turtle"]["return_rate"].is_number_float());
    EXPECT_EQ(file["items"].size(), 1u);
    EXPECT_EQ(library_.all_items()[0]["last_run"]["period"], "15");

    library_.update_last_run(mine["id"].get<std::string>(), "L9999", "1", -0.02);
    library_.update_last_run(mine["id"].get<std::string>(), "L9999", "5", 0.03);
    EXPECT_EQ((*library_.get_item(mine["id"].get<std::string>()))["last_run"]["period"], "5");
    const auto before = written();
    library_.update_last_run("ws-gone", "L9999", "5", 0.03);
    EXPECT_EQ(written(), before);
}

TEST_F(ComboLibraryTest, CategoriesAndTags) {
    user_item("1", "B");
    user_item("2", " A ");
    user_item("3", "B");
    user_item("4", "   ");
    Json no_category = combo("both", {});
    no_category["tags"] = {"趋势", "自选 ", "自选"};
    library_.upsert_item(no_category);
    Json system_named = combo("both", {});
    system_named["category"] = "系统模板";
    library_.upsert_item(system_named);
    EXPECT_THAT(library_.user_categories(),
                ElementsAre(Pair("B", 2), Pair("A", 1), Pair("未分类", 2), Pair("系统模板", 1)));
    EXPECT_THAT(library_.all_tags(),
                ElementsAre("趋势", "突破", "均线", "逆势", "短线", "量能", "通道", "波动", "自选 ", "自选"));
}

TEST_F(ComboLibraryTest, ItemsHandedOutAreCopies) {
    std::vector<Json> items = library_.all_items();
    items[0]["name"] = "changed";
    items[0]["modules"].clear();
    EXPECT_EQ(library_.all_items()[0]["name"], "经典海龟");
    EXPECT_EQ(SYSTEM_TEMPLATES()[0]["modules"].size(), 3u);
}

TEST_F(ComboLibraryTest, UnreadableFilesListAsEmptyAndAreSetAsideBeforeAWrite) {
    const char* contents[] = {"[1, 2]", R"({"items": {}})", R"({"version": 1})", "not json", "\xef\xbb\xbf{\"items\": []}",
                              "{\"items\": [\"\xff\"]}"};
    for (const char* content : contents) {
        testkit::InstallTree tree;
        ComboLibrary library = ComboLibrary::standard();
        support::write_text_atomic(LIBRARY_PATH(), content);
        EXPECT_EQ(library.all_items().size(), 5u) << content;
        // Reading, and changes that change nothing, leave it alone.
        library.delete_item("ws-x");
        library.update_last_run("ws-x", "RB9999", "5", 0.1);
        EXPECT_EQ(support::read_file(LIBRARY_PATH()), content);

        testkit::CapturedWarnings warnings;
        const Json stored = library.upsert_item(combo("both", {}));
        EXPECT_THAT(warnings.text(), ::testing::HasSubstr("策略库文件")) << content;
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(tree.config_dir())) {
            if (entry.path().filename().string().starts_with("workshop_library.json.unreadable-")) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << content;
        EXPECT_EQ(support::read_file(aside[0]), content);
        EXPECT_EQ(support::load_json_file(LIBRARY_PATH())["items"], Json::array({stored}));
    }
}

}  // namespace
}  // namespace orrery::workshop
