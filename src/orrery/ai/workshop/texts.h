#pragma once
// The AI workshop's fixed texts: the quick commands under the chat, the first characters that mark
// the window's own notes as local flow notes (drawn small, never sent to the model), the code
// requirements sent with every request that carries the editor's code, and the notes and status
// texts the window writes. Constants only; nothing changes them at run time.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/report/html_kit.h"

namespace orrery::ai::workshop {

struct 快捷指令项 {
    std::string_view 标签;
    std::string_view 提示;
};
extern const std::array<快捷指令项, 3> 快捷指令;

extern const std::array<std::string_view, 14> 流程气泡前缀;
extern const std::string_view 代码硬性要求;

// The prefixes as a list, for the chat panel's status rule.
std::vector<std::string> 流程气泡前缀表();
// True when `content` begins with one of the flow-note prefixes.
bool 以流程前缀开头(std::string_view content);
// The prompt of the first quick command whose label contains `word`; none for an empty word or
// one that no label contains.
std::optional<std::string_view> 快捷提示(std::string_view word);

// Notes and texts of the window.
inline constexpr std::string_view 讨论笔记 =
    "🧭 这轮 AI 在讨论、没改代码。要它动手：点「✏ 让AI出下一版」或回一句「直接改，给整份代码」；想全自动多轮试就点「🤖 自动驾驶」。";
inline constexpr std::string_view 要整份提示 =
    "请把刚才的改动整理成**完整的整份**可直接运行代码：一个```python代码块、保持原骨架与 def strategy 入口、所有依赖包含在内，不许只给片段。";
inline constexpr std::string_view 撤销笔记 = "↩ 已撤销 AI 本次写入，代码窗恢复原样。继续说想法或点「♻ 迭代」。";
inline constexpr std::string_view 回测中文本 = "上一次回测还在跑…";
inline constexpr std::string_view 锁定未解锁标题 = "锁定段未解锁";
inline constexpr std::string_view 锁定未解锁文本 =
    "锁定段是定版验收的样本外考场——必须先完成定版解锁（代码改一字节即作废）。已退回「全量」。";
inline constexpr std::string_view 先选策略 = "先在左侧树里双击选一个策略。";

// "✅ V<n> 已回测完毕，…" after a score landed.
std::string 回测完毕笔记(long long n);
// The status text of a door held off while the autopilot drives.
std::string 驾驶中拦截文本(std::string_view 动作);

// HTML escape of &, <, >, " and ' for text put into rich-text labels.
using backtest::report::html_escape;

}  // namespace orrery::ai::workshop
