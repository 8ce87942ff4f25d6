#pragma once
// What one chat request of the workshop carries: the research manager's report and facts, the
// earlier turns that go along (flow notes and failed requests left out, old code blocks shrunk),
// the editor's code with its version number and the code requirements, and the user's message;
// plus the texts of the report strip, the packing strip and the full packed text.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/manager.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::workshop {

inline constexpr std::size_t 随行历史条数 = 12;
inline constexpr std::size_t 代码块压缩阈值 = 400;
inline constexpr std::size_t 编辑区代码上限 = 6000;

// Every fenced block of more than 400 characters replaced by a one-line placeholder block.
std::string 史料压缩(std::string_view text);

// The earlier entries that go along: `history` without its last entry (the message being sent),
// empty contents, assistant flow notes and "⚠ 请求失败" entries skipped, contents compacted, the
// newest 12 kept, oldest first. Entries are {"role", "content"} objects.
Json 挑选随行历史(const Json& history);

// Inserts the editor-code system message before the last message when `code` is not blank;
// returns whether it did.
bool 插入编辑区代码(Json& messages, std::string_view code, long long 版本号);

std::string 汇报条文本(const assistant::汇报& report);
std::string 打包条文本(const assistant::汇报& report, std::size_t prior_count, long long 代码版本, std::string_view model);
// "【role】\ncontent" of every message joined by the double-rule separator.
std::string 打包原文(const Json& messages);

struct 组装结果 {
    Json messages;
    std::string 汇报条;
    std::string 打包条;
    std::string 原文;
};
// The whole assembly. `history` ends with the message being sent. The manager's errors reach the
// caller.
组装结果 组装请求(const assistant::研究总管& manager, std::string_view text, const Json& history,
                  const assistant::上下文& context, std::string_view editor_code, long long 版本号,
                  std::string_view model);

// The model name of the AI configuration, "?" when it cannot be loaded.
std::string 配置模型名();

}  // namespace orrery::ai::workshop
