#include "orrery/ui/combat_review/pane_numbers.h"

#include <gtest/gtest.h>

#include "fixtures/install_tree.h"

namespace orrery::ui::combat_review {
namespace {

TEST(PaneNumbersTest, TasksNumberedInFileOrder) {
    testkit::InstallTree tree;
    EXPECT_EQ(pane_numbers_path(), tree.runtime_dir() / "sim-trading-workbench-state.json");
    const struct {
        const char* what;
        std::string text;
        std::map<std::string, std::string> numbers;
    } cases[] = {
        {"every task numbered, paused and empty ones too",
         R"({"tasks": [{"strategy_id": "a", "symbol": "RB9999", "period": "5", "state": "暂停"},
                       {"strategy_id": "", "symbol": "", "period": ""},
                       {"strategy_id": "B", "symbol": "ni9999", "period": 15}]})",
         {{"a|rb9999|5", "1"}, {"||", "2"}, {"b|ni9999|15", "3"}}},
        {"a later duplicate wins",
         R"({"tasks": [{"strategy_id": "a", "symbol": "RB9999", "period": "5"}, {"strategy_id": "a", "symbol": "rb9999", "period": "5"}]})",
         {{"a|rb9999|5", "2"}}},
        {"a byte-order mark is skipped", "\xEF\xBB\xBF{\"tasks\": [{\"strategy_id\": \"a\", \"symbol\": \"X\", \"period\": \"1\"}]}",
         {{"a|x|1", "1"}}},
        {"not JSON", "{", {}},
        {"an entry that is no object", R"({"tasks": [{"strategy_id": "a", "symbol": "X", "period": "1"}, 3]})", {}},
        {"tasks of another kind", R"({"tasks": "abc"})", {}},
        {"no tasks", R"({"tasks": null})", {}},
        {"top level list", R"([1])", {}},
    };
    for (const auto& c : cases) {
        tree.write("runtime/sim-trading-workbench-state.json", c.text);
        EXPECT_EQ(pane_no_map(), c.numbers) << c.what;
    }
    EXPECT_TRUE(pane_no_map(tree.root() / "missing.json").empty());
}

TEST(PaneNumbersTest, RunningTimeInWholeDays) {
    const struct {
        const char* first;
        const char* last;
        bool running;
        const char* text;
    } cases[] = {
        {"2025-03-02 09:00:00", "2025-03-04 10:00:00", false, "3天 · 03-04停"},
        {"2025-03-02 21:00:00", "2025-03-03 09:00:00", true, "1天"},   // across midnight, within 24 hours
        {"2025-03-01 00:00:00", "2025-03-02 23:59:00", true, "2天"},   // 47 hours 59 minutes
        {"garbage", "2025-03-02 23:59:00", false, "1天 · 03-02停"},
        {"2025-03-05 00:00:00", "2025-03-02 00:00:00", true, "1天"},   // never below one day
    };
    for (const auto& c : cases) {
        combat::CombatSegment segment;
        segment.first_fill = c.first;
        segment.last_fill = c.last;
        segment.running = c.running;
        EXPECT_EQ(span_text(segment).toStdString(), c.text) << c.first;
    }
}

}  // namespace
}  // namespace orrery::ui::combat_review
