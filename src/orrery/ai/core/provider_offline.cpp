// The offline replay's canned texts and their choice.
#include <nlohmann/json.hpp>

#include "orrery/ai/core/provider.h"

namespace orrery::ai::core {

const std::string_view OFFLINE_DESIGN_CODE =
    "def strategy(df, progress_callback=None):\n"
    "    trades = []\n"
    "    if len(df) < 60:\n"
    "        return trades\n"
    "    close = df[\"close\"].astype(float)\n"
    "    fast = close.rolling(10).mean().to_numpy()\n"
    "    slow = close.rolling(30).mean().to_numpy()\n"
    "    closes = close.to_numpy()\n"
    "    datetimes = df[\"datetime\"].to_numpy()\n"
    "    position = None\n"
    "    entry_idx = 0\n"
    "    entry_price = 0.0\n"
    "    for i in range(31, len(df)):\n"
    "        golden = fast[i] > slow[i] and fast[i - 1] <= slow[i - 1]\n"
    "        dead = fast[i] < slow[i] and fast[i - 1] >= slow[i - 1]\n"
    "        price = float(closes[i])\n"
    "        if position is None:\n"
    "            if golden:\n"
    "                position = \"多\"\n"
    "                entry_idx = i\n"
    "                entry_price = price\n"
    "        elif position == \"多\" and dead:\n"
    "            trades.append(Trade(datetimes[entry_idx], datetimes[i], \"多\", entry_price, price,\n"
    "                                price - entry_price, i - entry_idx, \"均线死叉平多\", \"均线金叉开多\"))\n"
    "            position = None\n"
    "    return trades";

namespace {

const std::string& understand_reply() {
    static const std::string text =
        "【离线回放】这是策略理解的示例输出。\n"
        "\n"
        "**入场逻辑**：收盘价突破20周期收盘极值时顺势入场。\n"
        "**出场逻辑**：出现反向突破时平仓并反手。\n"
        "\n"
        "```python\n"
        "# 示例代码块\n"
        "position = \"long\"\n"
        "```\n"
        "填入真实 DeepSeek API key 后，这里将是真实的 AI 分析。";
    return text;
}

const std::string& design_reply() {
    static const std::string text = std::string("【离线回放】这是从零设计策略的示例输出：一个均线金叉死叉策略。\n\n```python\n") +
                                    std::string(OFFLINE_DESIGN_CODE) +
                                    "\n```\n\n填入真实 DeepSeek API key 后，这里将按你的要求真实设计。";
    return text;
}

const std::string& default_reply() {
    static const std::string text =
        "【离线回放】当前处于离线回放模式（config/ai.local.json 未配置 api_key）。\n"
        "\n"
        "界面与流程完全可用；填入 key 后自动切换为真实 AI 回复。";
    return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string_view offline_reply(std::string_view key) {
    if (key == "understand") return understand_reply();
    if (key == "design") return design_reply();
    if (key == "default") return default_reply();
    return {};
}

std::string_view offline_reply_key(const Json& messages) {
    std::string last_user;
    if (messages.is_array()) {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (!it->is_object()) continue;
            const auto role = it->find("role");
            if (role == it->end() || *role != "user") continue;
            const auto content = it->find("content");
            // A content that is not text reads as empty text.
            if (content != it->end() && content->is_string()) last_user = content->get<std::string>();
            break;
        }
    }
    if (contains_any(last_user, {"设计", "改写", "编写"})) return "design";
    if (contains_any(last_user, {"理解", "解读", "讲解", "解释"})) return "understand";
    return "default";
}

Json offline_tool_reply() {
    Json reply = Json::object();
    reply["role"] = "assistant";
    reply["content"] = "【离线回放】未配置 api_key，自动驾驶只能演示不能真跑。填入 key 后这里就是真 AI 在开车。";
    reply["tool_calls"] = nullptr;
    return reply;
}

}  // namespace orrery::ai::core
