#pragma once
// The research manager's conversation store "ai-conversations.json" in the runtime folder: one
// conversation per strategy id (the empty id under "全局"), its last 40 entries, each stamped with
// the local time of the save that first stored it.
//
// Saves are serialised in this process by a lock of the file. A file that exists but cannot be read
// (or is not an object) reads as empty and is moved aside before a save writes it, so the
// conversations of the other strategies are never lost. A failed write is only logged.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::assistant {

inline constexpr std::size_t 每策略保留轮数 = 40;

// RUNTIME_DIR/ai-conversations.json.
std::filesystem::path CONVERSATIONS_PATH();

// The whole stored object; an empty object for a missing or unusable file.
Json load_conversations();
// A copy of the conversation's entries, oldest first; none when absent.
Json 读对话(std::string_view 策略id);
// Stores the last 40 entries of `history` (a list of entry objects) under the id's key. An entry
// that is not an object fails before any file is touched.
void 存对话(std::string_view 策略id, const Json& history);

}  // namespace orrery::ai::assistant
