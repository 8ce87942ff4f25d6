// Storing combos as formal strategies, the preview loop, and the library window's filter.
#include "orrery/workshop/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/captured_warnings.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/workshop/library_view.h"
#include "workshop_testing.h"

namespace orrery::workshop {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::combo;
using testing::lines_of;
using testing::use;

class WorkshopActions : public testing::WorkshopTest {
protected:
    static Json named(const char* name, Json c = default_combo()) {
        c["name"] = name;
        return c;
    }
    static std::string formal_text(const std::string& id) {
        return support::read_file(backtest::custom_strategy_path("custom_code@" + id));
    }
    static bool has_formal(const std::string& id) {
        return std::filesystem::exists(backtest::custom_strategy_path("custom_code@" + id));
    }

    ComboLibrary library_ = ComboLibrary::standard();
};

TEST_F(WorkshopActions, StoringANewComboAddsItAndWritesItsFormalStrategy) {
    const StoreOutcome out = store_combo(library_, named("我的海龟"));
    ASSERT_TRUE(out.stored);
    const std::string id = out.item["id"].get<std::string>();
    EXPECT_THAT(id, StartsWith("ws-"));
    EXPECT_EQ(out.instance_id, "custom_code@" + id);
    EXPECT_TRUE(out.refusal.empty());
    EXPECT_EQ(out.message, "已存入策略库并进入策略树·策略工坊：「我的海龟」");
    EXPECT_EQ(lines_of(formal_text(id))[0], "# 策略工坊生成 · 我的海龟");
    EXPECT_EQ((*library_.get_item(id))["name"], "我的海龟");
}

TEST_F(WorkshopActions, ANewComboThatDoesNotCompileIsStoredInTheLibraryOnly) {
    const StoreOutcome out = store_combo(library_, named("eval(", combo("both", {use("entry_break_high"), use("exit_time")})));
    ASSERT_TRUE(out.stored);
    EXPECT_EQ(out.instance_id, std::nullopt);
    EXPECT_THAT(out.refusal, StartsWith("生成代码未过沙盒校验："));
    EXPECT_EQ(out.message, "已存入已有策略库：「eval(」");
    const std::string id = out.item["id"].get<std::string>();
    EXPECT_TRUE(library_.get_item(id).has_value());
    EXPECT_FALSE(has_formal(id));
}

TEST_F(WorkshopActions, AReplacementKeepsLibraryAndStrategyMatching) {
    const StoreOutcome first = store_combo(library_, named("甲"));
    const std::string id = first.item["id"].get<std::string>();
    const std::string first_text = formal_text(id);

    // A replacement that compiles rewrites both, under the same id.
    Json changed = *library_.get_item(id);
    changed["direction"] = "long";
    const StoreOutcome second = store_combo(library_, changed);
    EXPECT_EQ(second.instance_id, "custom_code@" + id);
    EXPECT_EQ((*library_.get_item(id))["direction"], "long");
    EXPECT_EQ(lines_of(formal_text(id))[3], "# 【开空】无——本组合只做多");
    const std::string second_text = formal_text(id);
    const Json stored_second = *library_.get_item(id);

    // One that does not compile changes neither, and says so.
    for (Json broken : {named("eval(", changed), combo("both", {use("exit_time"), use("gone_module")})}) {
        broken["id"] = id;
        const StoreOutcome refused = store_combo(library_, broken);
        EXPECT_FALSE(refused.stored);
        EXPECT_EQ(refused.instance_id, std::nullopt);
        EXPECT_THAT(refused.message, StartsWith("组合没能生成策略，策略库和策略树都没有改动："));
        EXPECT_EQ(*library_.get_item(id), stored_second);
        EXPECT_EQ(formal_text(id), second_text);
    }
    EXPECT_NE(first_text, second_text);
}

TEST_F(WorkshopActions, AStoreThatFailsLeavesTheStrategyFileAsItWas) {
    const std::filesystem::path blocker = tree_.write("config/not_a_folder", "x");
    ComboLibrary broken(blocker / "workshop_library.json");
    backtest::save_custom_strategy("custom_code@keep", "def strategy(df, progress_callback=None):\n    return []\n");
    const std::string before = formal_text("keep");
    Json item = named("新");
    item["id"] = "keep";
    EXPECT_THROW(store_combo(broken, item), support::FileError);
    EXPECT_EQ(formal_text("keep"), before);
    item["id"] = "fresh";
    EXPECT_THROW(store_combo(broken, item), support::FileError);
    EXPECT_FALSE(has_formal("fresh"));
    // A template's id is refused before anything is written.
    item["id"] = "sys-turtle";
    EXPECT_THROW(store_combo(library_, item), LibraryError);
    EXPECT_FALSE(has_formal("sys-turtle"));
}

TEST_F(WorkshopActions, TheStartUpPassWritesEveryUserItemAndSkipsBrokenOnes) {
    const std::string good = library_.upsert_item(named("好"))["id"];
    Json gone = named("旧模块", combo("both", {use("entry_retired"), use("entry_break_high"), use("exit_time")}));
    const std::string broken = library_.upsert_item(gone)["id"];
    Json nameless = default_combo();
    nameless.erase("name");
    const std::string unnamed = library_.upsert_item(nameless)["id"];
    Json wrong_type = default_combo();
    wrong_type["modules"][0]["params"] = Json::array({20});
    const std::string misshapen = library_.upsert_item(wrong_type)["id"];
    testkit::CapturedWarnings warnings;
    const FormalPass pass = write_user_strategies(library_);
    ASSERT_EQ(pass.written.size(), 2u);
    EXPECT_EQ(pass.written[0].instance_id, "custom_code@" + good);
    EXPECT_EQ(pass.written[0].name, "好");
    EXPECT_EQ(pass.written[1].name, unnamed);
    ASSERT_EQ(pass.skipped.size(), 2u);
    EXPECT_EQ(pass.skipped[0], std::make_pair(broken, std::string("未知模块：entry_retired")));
    EXPECT_EQ(pass.skipped[1].first, misshapen);
    EXPECT_THAT(pass.skipped[1].second, StartsWith("组合格式不对：组合里模块「突破N日最高」的参数不是键值表"));
    EXPECT_THAT(warnings.text(), ::testing::HasSubstr(broken));
    EXPECT_TRUE(has_formal(good) && has_formal(unnamed));
    EXPECT_FALSE(has_formal(broken) || has_formal(misshapen) || has_formal("sys-turtle"));
    EXPECT_EQ(library_.all_items().size(), 9u);
    // The broken item is still stored, unchanged.
    EXPECT_EQ((*library_.get_item(broken))["modules"], gone["modules"]);
}

TEST_F(WorkshopActions, TheStartUpPassKeepsAStrategyFileEditedAfterItWasGenerated) {
    const std::string kept = store_combo(library_, named("手改过")).item["id"];
    const std::string fresh = store_combo(library_, named("没改过")).item["id"];
    const std::string edited = formal_text(kept) + "\n# 我自己加的一行\n";
    support::write_text_atomic(backtest::custom_strategy_path("custom_code@" + kept), edited);
    const std::string untouched = formal_text(fresh);
    testkit::CapturedWarnings warnings;
    const FormalPass pass = write_user_strategies(library_);
    EXPECT_EQ(formal_text(kept), edited) << "the hand edit survives the start-up pass";
    ASSERT_EQ(pass.skipped.size(), 1u);
    EXPECT_EQ(pass.skipped[0].first, kept);
    EXPECT_THAT(pass.skipped[0].second, ::testing::HasSubstr("保留原文件不覆盖"));
    ASSERT_EQ(pass.written.size(), 1u);
    EXPECT_EQ(pass.written[0].instance_id, "custom_code@" + fresh);
    EXPECT_EQ(lines_of(formal_text(fresh))[0], lines_of(untouched)[0]) << "a generated file is generated again";
}

TEST_F(WorkshopActions, PreviewRunsAreRecordedOnTheItemTheyCameFrom) {
    PreviewRuns runs;
    const PreviewStart start = runs.run(default_combo(), std::string("sys-turtle"));
    EXPECT_EQ(start.instance_id, PREVIEW_INSTANCE_ID);
    EXPECT_EQ(start.display_name, "工坊·迷你海龟");
    EXPECT_EQ(runs.pending_item_id(), "sys-turtle");
    EXPECT_FALSE(runs.backtest_finished(library_, "custom_code@other", "RB9999", "15", 0.5));
    EXPECT_FALSE(std::filesystem::exists(LIBRARY_PATH()));
    EXPECT_TRUE(runs.backtest_finished(library_, PREVIEW_INSTANCE_ID, "RB9999", "15", 0.0321));
    EXPECT_EQ(last_run_label(library_.all_items()[0]), "上次 RB9999 15 +3.2%");

    // A refused run changes neither the preview file nor the pending item.
    const std::string preview = support::read_file(backtest::custom_strategy_path(PREVIEW_INSTANCE_ID));
    try {
        runs.run(combo("both", {}), std::nullopt);
        ADD_FAILURE();
    } catch (const ComboError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "还没选进场条件（至少勾1个）；还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）");
    }
    EXPECT_THROW(runs.run(named("exec("), std::nullopt), ComboError);
    EXPECT_EQ(runs.pending_item_id(), "sys-turtle");
    EXPECT_EQ(support::read_file(backtest::custom_strategy_path(PREVIEW_INSTANCE_ID)), preview);

    // A combo linked to no item: its backtests are recorded nowhere.
    EXPECT_EQ(runs.run(named(""), std::nullopt).display_name, "工坊·突破20高·ATR损");
    EXPECT_FALSE(runs.backtest_finished(library_, PREVIEW_INSTANCE_ID, "RB9999", "15", 0.1));

    // A library item: its name and id.
    Json item = *library_.get_item("sys-boll-break");
    EXPECT_EQ(runs.run_item(item).display_name, "工坊·布林突破");
    EXPECT_EQ(runs.pending_item_id(), "sys-boll-break");
    item.erase("id");
    item.erase("name");
    runs.run_item(item);
    EXPECT_EQ(runs.pending_item_id(), std::nullopt);
}

TEST_F(WorkshopActions, LibraryFilterKeepsAndOrdersItems) {
    Json a = named("甲趋势", combo("both", {}));
    a["category"] = "B";
    a["tags"] = {"趋势", "稳健"};
    a["note"] = "Breakout with ATR";
    const std::string a_id = library_.upsert_item(a)["id"].get<std::string>();
    Json b = named("乙", combo("both", {}));
    b["category"] = " B ";
    const std::string b_id = library_.upsert_item(b)["id"].get<std::string>();
    library_.upsert_item(named("丙", combo("both", {})));
    library_.update_last_run(b_id, "RB9999", "5", 0.1);
    library_.update_last_run("sys-ma-trend", "RB9999", "5", 0.1);

    const auto names = [&](const LibraryFilter& filter) {
        std::vector<std::string> out;
        for (const Json& item : filter_library_items(library_.all_items(), filter)) out.push_back(item["name"]);
        return out;
    };
    EXPECT_THAT(names({}), ElementsAre("均线趋势", "乙", "经典海龟", "抄底反弹", "放量突破", "布林突破", "甲趋势", "丙"));
    EXPECT_THAT(names({.choice = CategoryChoice::mine}), ElementsAre("乙", "甲趋势", "丙"));
    EXPECT_THAT(names({.choice = CategoryChoice::system}).size(), 5u);
    EXPECT_THAT(names({.choice = CategoryChoice::category, .category = "B"}), ElementsAre("乙", "甲趋势"));
    EXPECT_THAT(names({.choice = CategoryChoice::category, .category = "未分类"}), ElementsAre("丙"));
    EXPECT_THAT(names({.tags = {"趋势", "稳健"}}), ElementsAre("甲趋势"));
    EXPECT_THAT(names({.keyword = " atr "}).size(), 6u);  // five template notes and 甲's note
    EXPECT_THAT(names({.keyword = "海龟 趋势"}), ElementsAre("经典海龟"));
    EXPECT_THAT(names({.keyword = "   "}).size(), 8u);
    EXPECT_EQ(last_run_label(*library_.get_item(a_id)), "还没跑过");
    Json odd = Json{{"last_run", {{"return_rate", -0.05}}}};
    EXPECT_EQ(last_run_label(odd), "上次   -5.0%");
    odd["last_run"]["return_rate"] = 0;
    EXPECT_EQ(last_run_label(odd), "上次   +0.0%");
}

}  // namespace
}  // namespace orrery::workshop
