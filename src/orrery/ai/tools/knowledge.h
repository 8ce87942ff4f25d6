#pragma once
// The research knowledge base "research-knowledge.json": failure modes (directions that turned out
// dead ends), factor effectiveness and symbol temperament, kept across runs so a dead direction is
// looked up before it is walked again.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

std::filesystem::path KNOWLEDGE_PATH();  // RUNTIME_DIR/research-knowledge.json

// Append one record to "失败模式" / "因子效力" and return it; errors of writing reach the caller.
Json record_failure(std::string_view 方向, std::string_view 试了什么, std::string_view 结果, std::string_view 结论);
Json record_factor_effect(std::string_view 因子, std::string_view 品种类, std::string_view 效果, std::string_view 证据 = {});
// The failure modes whose 方向 contains the query or is contained in it (exact characters).
Json check_failure_history(std::string_view 方向);
// The whole knowledge object, or {kind: its list} for one kind.
Json read_knowledge(std::string_view kind = {});

}  // namespace orrery::ai::tools
