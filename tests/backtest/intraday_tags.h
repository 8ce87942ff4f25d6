#pragma once
// Hold-period tags for tests: a temporary installation whose strategy tree file tags the given
// instance ids, with the entry-style cache re-read at once.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/entry_style.h"

namespace orrery::backtest::testing {

struct HoldTag {
    std::string instance_id;
    std::string hold_period;
    int close_minutes;
};

class IntradayTags {
public:
    // Replaces the tree file with one group holding an entry per tag.
    void set(const std::vector<HoldTag>& tags) {
        Json strategies = Json::array();
        for (const HoldTag& tag : tags) {
            const std::string base = tag.instance_id.substr(0, tag.instance_id.find('@'));
            strategies.push_back(Json{{"instance_id", tag.instance_id},
                                      {"base_id", base},
                                      {"name", tag.instance_id},
                                      {"hold_period", tag.hold_period},
                                      {"hold_close_minutes", tag.close_minutes}});
        }
        const Json state{{"version", 1}, {"groups", Json::array({Json{{"name", "测试"}, {"strategies", strategies}}})}};
        tree.write("runtime/strategy-tree.json", state.dump());
        entry_style::load_hold_map(true);
    }

    testkit::InstallTree tree;
};

}  // namespace orrery::backtest::testing
