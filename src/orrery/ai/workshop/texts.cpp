#include "orrery/ai/workshop/texts.h"

#include <fmt/format.h>

namespace orrery::ai::workshop {

const std::array<快捷指令项, 3> 快捷指令 = {{
    {"⛏ 深挖", "请深挖当前策略：先查重、读病历，指出它最大的问题和最值得试的一个改动方向。"},
    {"✏ 让AI出下一版",
     "请把我们刚才讨论的改动落实到代码里：基于当前编辑区代码，输出**完整的整份**可直接运行代码（一个```python代码块；保持原文件骨架与 def strategy 入口；所有依赖都包含在内，不许只给片段）。"},
    {"📖 讲解", "请把当前策略代码逐段讲成人话：入场、出场、风控各在干什么，隐含什么假设。"},
}};

const std::array<std::string_view, 14> 流程气泡前缀 = {"♻", "✏", "✅", "↩", "⚙", "🧭", "🔧",
                                                    "↻", "▶", "🤖", "🏁", "⚠", "⏹", "⏸"};

const std::string_view 代码硬性要求 =
    "改写或生成代码时的硬性要求：输出**整份**可直接运行的代码，放在一个 ```python 代码块里，绝不许只给片段——"
    "用户点一下就要能整体替换编辑区。保持当前文件的原有骨架（若是文华公式"
    "移植骨架：CHART_TAXONOMY/WH_CONTRACT_SPECS/WH_RUN 等结构原样保留，只改交易逻辑相关部分）；"
    "入口函数必须是 strategy(df, progress_callback=None) 并返回 list[Trade]；只能使用 pd(pandas)/np(numpy)/math/Trade，"
    "不得 import 其他库；所有依赖必须都在这一个代码块内。";

std::vector<std::string> 流程气泡前缀表() { return {流程气泡前缀.begin(), 流程气泡前缀.end()}; }

bool 以流程前缀开头(std::string_view content) {
    for (std::string_view p : 流程气泡前缀)
        if (content.starts_with(p)) return true;
    return false;
}

std::optional<std::string_view> 快捷提示(std::string_view word) {
    if (word.empty()) return std::nullopt;
    for (const 快捷指令项& item : 快捷指令)
        if (item.标签.find(word) != std::string_view::npos) return item.提示;
    return std::nullopt;
}

std::string 回测完毕笔记(long long n) {
    return fmt::format(
        "✅ V{} 已回测完毕，底部验证条已出对比。下一步你可以：\u3000① 继续跟我说想怎么改（或点「✏ 让AI出下一版」）"
        "\u3000② 满意就点验证条[上血缘树]转正\u3000③ 不满意点[回滚]",
        n);
}

std::string 驾驶中拦截文本(std::string_view 动作) {
    return fmt::format("🤖 自动驾驶正在改版本，{}先等它收工（或点「⏹ 叫停自动驾驶」）", 动作);
}

}  // namespace orrery::ai::workshop
