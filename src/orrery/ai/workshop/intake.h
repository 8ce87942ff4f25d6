#pragma once
// Intake of a finished AI reply: what it means for the code (a discussion, a block that is no
// strategy, a fragment, a whole file refused by the forbidden-content scan or the code gate, or a
// whole file to write in), the change summary, the line counts of the write, and the write itself
// into the draft ledger (a new version, or the blank iteration version filled).
#include <string>
#include <string_view>

#include "orrery/ai/assistant/draft_ledger.h"

namespace orrery::ai::workshop {

enum class 回复类别 {
    讨论,      // no fenced block
    非策略,    // a block without any strategy marker: ignored
    片段,      // looks like a strategy but is not a whole file
    违禁,      // forbidden content
    未过检查,  // the code gate found problems
    写入,      // a whole file that passes both gates
};

struct 回复判定 {
    回复类别 类别 = 回复类别::讨论;
    std::string 代码;    // 写入: the code after the entry-name step
    std::string 栏文本;  // 片段, 违禁, 未过检查: the patch bar's rich text
    std::string 摘要;    // the first non-blank, non-fence line of the reply, 60 characters ("AI 改动")
};

// Classifies a reply; runs both gates. Pure apart from the gates; never writes.
回复判定 判定回复(std::string_view reply);

// The summary of a reply: its first line that is not blank and does not begin with "```", trimmed,
// cut to 60 characters; "AI 改动" when there is none.
std::string 回复摘要(std::string_view reply);

struct 行数变化 {
    long long added = 0;
    long long removed = 0;
};
// The "+" and "-" lines of the unified diff (no context) between the two texts' lines.
行数变化 改动行数(std::string_view before, std::string_view after);

// The newest version counts as the blank iteration version while it came from "迭代" and has no score.
bool 是空白迭代版(const assistant::草稿版本& version);

struct 写入结果 {
    assistant::草稿版本 版本;  // the version created or rewritten
    bool created = true;
    long long 版本号 = 0;
};
// Stores the code: fills the newest version when it is a blank iteration version, else appends a
// version "ai". Errors of the ledger reach the caller.
写入结果 写入AI代码(std::string_view strategy_id, std::string_view code, std::string_view 摘要);

// "✏ AI 代码已自动写入 V<n>（+a / -r 行）　<undo link>　<diff link>".
std::string 写入栏文本(long long n, 行数变化 lines);
// "✏ 代码已自动写入 V<n> 代码窗（改了 k 行），自动回测开始…".
std::string 写入笔记(long long n, 行数变化 lines);

}  // namespace orrery::ai::workshop
