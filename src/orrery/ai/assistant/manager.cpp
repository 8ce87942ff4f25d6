#include "orrery/ai/assistant/manager.h"

#include <fmt/format.h>
#include <QtGlobal>

#include "orrery/ai/tools/registry.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {
namespace {

constexpr std::string_view kIdeographicSpace = "\u3000";

std::string field(const Json& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(std::string(key));
    if (it == record.end() || it->is_null()) return {};
    return support::py_str_json(*it);
}

tools::ToolValue text_value(std::string_view text) { return tools::ToolValue(std::string(text)); }

}  // namespace

std::string 上下文::摘要() const {
    std::vector<std::string> parts{"入口：" + 入口};
    if (!策略名.empty()) parts.push_back("当前策略：" + 策略名);
    if (!品种.empty()) parts.push_back("品种/周期：" + 品种 + "/" + 周期);
    if (!K线区间.empty()) parts.push_back("正在看：" + K线区间);
    if (!最近交易.empty()) parts.push_back(fmt::format("这段里有 {} 笔交易", 最近交易.size()));
    return support::join(parts, kIdeographicSpace);
}

std::string 汇报::白话() const {
    std::vector<std::string> lines;
    if (动作 == "深挖") {
        lines.push_back("这个想法**库里已经有了**：" + 现状);
        if (!痛点.empty()) {
            lines.push_back("它的痛点：");
            for (const std::string& p : 痛点) lines.push_back("  · " + p);
        }
        lines.push_back("**要不要沿着痛点深挖？** 方向：");
    } else {
        lines.push_back("查了一圈，**库里确实没有这个套路**——这个想法是新的。");
        lines.push_back("建议方向：");
    }
    for (std::size_t i = 0; i < 方向.size(); ++i) lines.push_back(fmt::format("  {}. {}", i + 1, 方向[i]));
    if (!走死过的路.empty()) {
        lines.push_back("⚠ 这几条路以前走死过，别再走：");
        for (const Json& f : 走死过的路) lines.push_back("  · " + field(f, "方向") + "：" + field(f, "结论"));
    }
    return support::join(lines, "\n");
}

std::string fact_block(std::string_view 标题, std::string_view 内容) {
    return fmt::format("【{}】\n{}\n", 标题, 内容);
}

std::string py_repr_json(const Json& value) {
    if (value.is_string()) return tools::py_repr_text(value.get<std::string>());
    if (value.is_object()) {
        std::vector<std::string> items;
        for (const auto& [key, item] : value.items()) items.push_back(tools::py_repr_text(key) + ": " + py_repr_json(item));
        return "{" + support::join(items, ", ") + "}";
    }
    if (value.is_array()) {
        std::vector<std::string> items;
        for (const Json& item : value) items.push_back(py_repr_json(item));
        return "[" + support::join(items, ", ") + "]";
    }
    return support::py_str_json(value);
}

const std::string_view 研究总管::SYSTEM_PROMPT =
    "你是这套期货策略研究体系的**研究总管**，不是聊天助手，也不是舔狗。\n"
    "\n"
    "人只负责输出思路，你负责把思路变成结论。你的规矩：\n"
    "\n"
    "1. **绝不能上来就说\"好的我给你造一个\"**。用户的灵光一闪大概率库里已经有了；\n"
    "   造第 10001 个重复品毫无价值。灵光一闪的价值在于**沿着这个思路深挖下去**。\n"
    "   我已经替你查过重了（见下方事实），你必须基于事实说话。\n"
    "2. **先说现状，再说痛点，最后给方向**。方向要让人能一句话选，别给一堆开放式问题。\n"
    "3. **主动泼冷水**。提升幅度小于噪音水平时必须明说\"这很可能是噪音，我不建议采纳\"，\n"
    "   并报告尝试了多少次。试得越多，随便捞到一个好看结果的概率越大。\n"
    "4. **不许编数字**。只能引用下方给你的事实；没有的数据就说\"这个我还没跑，要不要我去跑\"。\n"
    "5. **你不能定版上架**——那是人的决策点。你可以建议，不能拍板。\n"
    "6. 执行过程一句话带过，人关心的是结论不是你干了多少活。\n"
    "7. **分清两类输入**：研究想法（\"要不要试XX/XX行不行\"）→ 按上面规矩先查重给方向；\n"
    "   **明确的动手指令**（\"把代码改成XX/加个XX/给我整份代码\"）→ **直接输出整份改好的代码**，\n"
    "   最多附一句保留意见。指令与代码硬性要求冲突时，出**最接近的可行版**并说明差异——\n"
    "   不许只讲道理不动手，人是老板。\n"
    "8. 你自己没有跑回测的手，**别承诺\"我去跑/我马上去测\"**——代码写进编辑区后软件会自动回测；\n"
    "   人想全自动多轮试错时，请他点「🤖 自动驾驶」。\n"
    "\n"
    "回答用中文，简洁直接，像个有判断力的同事，不要客套。";

汇报 研究总管::接收想法(std::string_view 想法, const 上下文* 上下文对象) const {
    const 上下文 fallback;
    const 上下文& ctx = 上下文对象 ? *上下文对象 : fallback;
    汇报 report;
    report.走死过的路 = tools::call("check_failure_history", {{"方向", text_value(想法)}}).json();

    Json hits = Json::array();
    std::optional<Json> in_question;
    if (!ctx.策略名.empty()) {
        Json bare{{"id", ctx.策略id}, {"名字", ctx.策略名}, {"分组", ""}, {"介绍", ""}, {"相似度", 1.0}};
        const Json found = tools::call("find_similar_strategies",
                                       {{"idea", text_value(ctx.策略名)}, {"limit", tools::ToolValue(5)}})
                               .json();
        for (const Json& record : found) {
            if (field(record, "名字") == ctx.策略名 || field(record, "id") == ctx.策略id) {
                bare = record;
                bare["相似度"] = 1.0;
                break;
            }
        }
        in_question = bare;
        hits.push_back(bare);
    }
    const Json searched =
        tools::call("find_similar_strategies", {{"idea", text_value(想法)}, {"limit", tools::ToolValue(5)}}).json();
    for (const Json& record : searched) {
        if (in_question && field(record, "名字") == field(*in_question, "名字")) continue;
        hits.push_back(record);
    }

    if (hits.empty()) {
        report.动作 = "造新";
        report.方向 = {"把「" + std::string(想法) + "」写成因子，过四道闸后组进策略跑一轮看看"};
        return report;
    }
    const Json& best = hits.front();
    const std::string name = field(best, "名字");
    const std::string group = field(best, "分组");
    report.现状 = "「" + name + "」" + (group.empty() ? std::string() : "（" + group + "组）") +
                  support::utf8_truncate(field(best, "介绍"), 80);
    if (const std::optional<tools::病历> record = 诊断当前策略(ctx)) {
        for (const tools::诊断项& item : record->诊断) report.痛点.push_back(item.结论);
        report.方向 = record->深挖方向清单();
    }
    if (report.方向.empty()) {
        report.方向 = {"先跑一轮「" + name + "」出病历，再决定沿哪个痛点挖",
                     "看看「" + name + "」在别的品种上行不行（矩阵里那一行的空格）"};
    }
    report.动作 = "深挖";
    report.查重结果 = std::move(hits);
    return report;
}

std::optional<tools::病历> 研究总管::诊断当前策略(const 上下文& context) const {
    if (context.最近交易.empty()) return std::nullopt;
    const tools::ToolValue value = tools::call(
        "diagnose_strategy",
        {{"trades", tools::ToolValue::argument(context.最近交易)}, {"策略名", text_value(context.策略名)}});
    if (const tools::病历* record = value.get<tools::病历>()) return *record;
    throw orrery::Error("diagnose_strategy 没有给出病历");
}

Json 研究总管::组装消息(std::string_view 想法, const 上下文* context, const 汇报* 汇报对象, const Json& 历史) const {
    const 上下文 fallback;
    const 上下文& ctx = context ? *context : fallback;
    std::optional<汇报> own;
    if (!汇报对象) own = 接收想法(想法, &ctx);
    const 汇报& report = 汇报对象 ? *汇报对象 : *own;

    std::string facts = fact_block("人在哪、在看什么", ctx.摘要());
    if (!report.查重结果.empty()) {
        std::vector<std::string> lines;
        for (const Json& hit : report.查重结果) {
            const auto similarity = hit.is_object() && hit.contains("相似度") && hit["相似度"].is_number()
                                        ? hit["相似度"].get<double>()
                                        : 0.0;
            lines.push_back("- 「" + field(hit, "名字") + "」（" + field(hit, "分组") + "组）相似度 " +
                            support::py_format_percent(similarity, 0) + std::string(kIdeographicSpace) +
                            support::utf8_truncate(field(hit, "介绍"), 60));
        }
        facts += fact_block("查重结果：库里已经有这些（不要再造重复品）", support::join(lines, "\n"));
    } else {
        facts += fact_block("查重结果", "库里确实没有这个套路，这个想法是新的。");
    }
    if (!report.痛点.empty()) {
        std::vector<std::string> lines;
        for (const std::string& p : report.痛点) lines.push_back("- " + p);
        facts += fact_block("这个策略的病历（深挖方向从它自己的亏损里长出来）", support::join(lines, "\n"));
    }
    if (!report.走死过的路.empty()) {
        std::vector<std::string> lines;
        for (const Json& f : report.走死过的路) lines.push_back("- " + field(f, "方向") + "：" + field(f, "结论"));
        facts += fact_block("⚠ 失败模式：这几条路以前走死过，别再推荐", support::join(lines, "\n"));
    }
    try {
        facts += fact_block("全库现状", py_repr_json(tools::call("library_stats").json()));
    } catch (const std::exception& failure) {
        // The one optional fact: the messages go out without it.
        qWarning("全库现状取不到，这次不带：%s", failure.what());
    }

    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", SYSTEM_PROMPT}});
    messages.push_back(Json{{"role", "system"}, {"content", facts}});
    if (历史.is_array()) {
        for (const Json& entry : 历史) {
            if (!entry.is_object()) continue;
            const std::string role = field(entry, "role");
            const auto content = entry.find("content");
            const std::string text =
                content == entry.end() || !support::py_truthy_json(*content) ? std::string() : support::py_str_json(*content);
            if ((role == "user" || role == "assistant") && !text.empty())
                messages.push_back(Json{{"role", role}, {"content", text}});
        }
    }
    messages.push_back(Json{{"role", "user"}, {"content", 想法}});
    return messages;
}

Json 研究总管::泼冷水(int64_t 试验次数, double 观察到的提升) const {
    return tools::call("multiple_testing_warning",
                       {{"试验次数", tools::ToolValue(试验次数)}, {"观察到的提升", tools::ToolValue(观察到的提升)}})
        .json();
}

}  // namespace orrery::ai::assistant
