#pragma once
// A temporary installation whose strategy tree file the tests write with chosen modification
// times, and a stepped clock for the tag maps, so that the change-aware caches are tested without
// waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/entry_style.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"

namespace orrery::testkit {

class TagMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        entry_style::set_monotonic_clock([this] { return now; });
    }
    void TearDown() override { entry_style::set_monotonic_clock({}); }

    std::filesystem::path path() const { return strategy_tree_model::TREE_STATE_PATH(); }

    // Writes a tree of one group holding `entries` and gives the file the time `stamp` (seconds
    // after a fixed base), so that each write has a distinct modification time.
    void write_tree(const std::vector<Json>& entries, int stamp) {
        Json strategies = Json::array();
        for (const Json& entry : entries) strategies.push_back(entry);
        Json state = {{"version", 1}, {"groups", {{{"name", "g"}, {"builtin", false}, {"note", ""}, {"strategies", strategies}}}}};
        strategy_tree_model::save_tree_state(state);
        set_stamp(stamp);
    }
    void set_stamp(int stamp) const {
        std::filesystem::last_write_time(path(), kBase + std::chrono::seconds(stamp));
    }
    std::filesystem::file_time_type file_time() const { return std::filesystem::last_write_time(path()); }
    std::string file_text() const { return support::read_file(path()); }

    // An entry with the nine base keys and the given extra fields.
    static Json entry(const std::string& id, const Json& extra = Json::object()) {
        Json e = {{"instance_id", id}, {"base_id", id}, {"name", id}, {"builtin", false}, {"hidden", false}, {"note", ""},
                  {"parent_instance_id", ""}, {"iteration_note", ""}, {"created_at", ""}};
        for (const auto& item : extra.items()) e[item.key()] = item.value();
        return e;
    }

    std::vector<std::filesystem::path> runtime_files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& item : std::filesystem::directory_iterator(tree.runtime_dir())) out.push_back(item.path().filename());
        return out;
    }

    static inline const std::filesystem::file_time_type kBase =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    InstallTree tree;
    double now = 100.0;
};

}  // namespace orrery::testkit
