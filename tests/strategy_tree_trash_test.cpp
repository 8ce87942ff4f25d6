// Moving a deleted strategy's code into the trash folder, and new ids that pass over ids still
// owning files or runs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/strategy_tree_model.h"

using orrery::Json;
namespace model = orrery::strategy_tree_model;

namespace {

std::vector<std::string> trash_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder / "trash")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CodeTrash, NothingInTheTrashIsEverOverwritten) {
    orrery::testkit::TempDir dir;
    const auto code = dir / "custom_code__c3.py";
    EXPECT_EQ(model::move_code_to_trash(code), 0);  // neither file: no folder made
    EXPECT_FALSE(std::filesystem::exists(dir / "trash"));
    for (int round = 0; round < 3; ++round) {
        dir.write("custom_code__c3.py", "v" + std::to_string(round));
        if (round == 0) dir.write("custom_code__c3.py.bak", "backup");
        EXPECT_EQ(model::move_code_to_trash(code), round == 0 ? 2 : 1);
        EXPECT_FALSE(std::filesystem::exists(code));
    }
    const auto names = trash_names(dir.path());
    ASSERT_EQ(names.size(), 4u);
    const std::regex stamped(R"(custom_code__c3\.\d{8}-\d{6}(-1)?\.py)");
    EXPECT_NE(std::find(names.begin(), names.end(), "custom_code__c3.py"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "custom_code__c3.py.bak"), names.end());
    int stamped_count = 0;
    for (const auto& n : names) stamped_count += std::regex_match(n, stamped);
    EXPECT_EQ(stamped_count, 2);
}

TEST(NewInstanceIds, PassOverIdsInUseAndTaken) {
    const Json state = {{"groups", Json::array({{{"name", "g"},
                                                 {"strategies", Json::array({{{"instance_id", "b@c1"}}})}}})}};
    struct Case {
        std::set<std::string> in_use;
        std::unordered_set<std::string> taken;
        const char* expected;
    };
    const Case cases[] = {{{}, {}, "b@c2"}, {{"b@c2"}, {}, "b@c3"}, {{"b@c2"}, {"b@c3"}, "b@c4"}};
    for (const Case& c : cases) {
        EXPECT_EQ(model::new_instance_id(state, "b", [&](const std::string& id) { return c.in_use.contains(id); },
                                         c.taken),
                  c.expected);
    }
}

}  // namespace
