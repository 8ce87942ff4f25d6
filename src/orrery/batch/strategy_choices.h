#pragma once
// The strategies a batch can run, read from the strategy tree state: the built-in strategies first
// (never indented), then the user's strategies with iteration children nested depth-first under
// their parents. Hidden entries are left out; the visible children of a hidden parent move up to
// the top level. Asks only whether user strategy files exist; changes nothing.
#include <string>
#include <vector>

#include "orrery/support/json_fwd.h"

namespace orrery::batch {

struct BatchStrategyChoice {
    std::string instance_id;           // the id the batch runs
    std::string name;                  // the entry's name, or the instance id when it has none
    int depth = 0;                     // indentation: 0 for built-ins and top-level user strategies
    bool enabled = true;               // false for a user strategy whose code file does not exist
    std::vector<std::string> lineage;  // names from the top-level ancestor down to this entry
    bool builtin = false;

    friend bool operator==(const BatchStrategyChoice&, const BatchStrategyChoice&) = default;
};

// The choices of a strategy tree state (the Json of strategy_tree_model::load_tree_state). The
// first occurrence of an instance id claims it, hidden or not.
std::vector<BatchStrategyChoice> batch_strategy_choices(const Json& state);

}  // namespace orrery::batch
