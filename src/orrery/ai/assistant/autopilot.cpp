#include "orrery/ai/assistant/autopilot.h"

#include <algorithm>
#include <cmath>

#include <QtGlobal>

#include <fmt/format.h>

#include "orrery/ai/assistant/draft_backtest.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/json_values.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/support/http_client.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {

const std::string_view 驾驶规矩 =
    "你是期货策略研究的**自动驾驶研究员**。人给了你一个目标，你用工具自己干完，不闲聊。\n"
    "\n"
    "规矩：\n"
    "1. 干活只能用提供的工具；每改一版就跑一次回测看成绩，别盲改一堆再测。\n"
    "2. 改代码硬性要求：输出**整份**可运行代码；入口必须是 strategy(df, progress_callback=None) 返回 list[Trade]；\n"
    "   只能用 pd、np、math 和 Trade，不许 import 别的库；策略文件原有的骨架（CHART_TAXONOMY、WH_RUN 等）原样保留不许动。\n"
    "3. 不许编数字——成绩只能来自 run_backtest 工具的返回。\n"
    "4. 每版之间**只改一个变量**（改均线就别同时改止损），否则说不清是什么起了作用。\n"
    "5. 达到目标、或判断继续试意义不大、或预算快用完时，**必须调用 finish 工具收工**，\n"
    "   给出结论与推荐版本；哪条路走不通也要在结论里写明白（失败结论同样值钱）。\n"
    "6. 你不能也不需要上架/定版——那是人的事。你的产出全是草稿版本，人来复核。";

namespace {

constexpr std::string_view kNudge = "请继续用工具干活；全部做完（或没有可干的）就调用 finish 工具收工。";
constexpr int64_t kMaxTokens = 8192;

std::string cut(std::string_view text, std::size_t n) { return support::utf8_truncate(text, n); }

// str(value) of a tool argument; an absent or null one is the empty text.
std::string text_arg(const Json& value) { return value.is_null() ? std::string() : support::py_str_json(value); }

// int(value) as Python converts a tool argument: null, lists and maps are of the wrong kind.
int64_t int_arg(const Json& value) {
    if (value.is_null() || value.is_array() || value.is_object())
        throw 参数不对(fmt::format("int() argument must be a string or a number, not '{}'",
                                   value.is_null() ? "NoneType" : value.is_array() ? "list" : "dict"));
    if (const std::optional<int64_t> n = core::python_int(value)) return *n;
    throw orrery::Error("invalid literal for int() with base 10: " + value.dump());
}

// One figure of a score: missing, absent, empty or zero count as 0; a text is read as a number.
double figure(const Json& score, std::string_view key) {
    if (!score.is_object()) throw orrery::Error("成绩不是映射：" + score.dump());
    const auto it = score.find(std::string(key));
    if (it == score.end() || !support::py_truthy_json(*it)) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        if (const std::optional<double> x = support::py_float(it->get<std::string>())) return *x;
        throw orrery::Error("could not convert string to float: " + support::py_str_json(*it));
    }
    throw orrery::Error(fmt::format("成绩里的 {} 不是数：{}", key, it->dump()));
}

int64_t count_figure(const Json& score) {
    const double x = figure(score, "笔数");
    if (!std::isfinite(x)) throw orrery::Error("笔数不是有限的数");
    return static_cast<int64_t>(std::trunc(x));
}

// The five rounded figures of a score, after the members already in `into`.
void digest_into(Json& into, const Json& score) {
    into["收益率"] = support::py_round(figure(score, "收益率"), 4);
    into["最大回撤"] = support::py_round(figure(score, "最大回撤"), 4);
    into["笔数"] = count_figure(score);
    into["胜率"] = support::py_round(figure(score, "胜率"), 3);
    into["稳定度"] = support::py_round(figure(score, "稳定度"), 3);
}

Json error_result(std::string text) { return Json{{"错误", std::move(text)}}; }

Json property(std::string_view type, std::string_view description = {}) {
    Json p{{"type", type}};
    if (!description.empty()) p["description"] = description;
    return p;
}

Json declaration(std::string_view name, std::string_view description, Json properties = Json::object(),
                 Json required = Json::array()) {
    return Json{{"type", "function"},
                {"function",
                 {{"name", name},
                  {"description", description},
                  {"parameters", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}}};
}

// The parameters each tool takes, in order.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& tool_parameters() {
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
        {"read_code", {}},          {"read_versions", {}},       {"write_version", {"code", "summary"}},
        {"run_backtest", {"版本"}}, {"compare_versions", {"a", "b"}}, {"rollback", {"版本"}},
        {"note", {"text"}},         {"finish", {"结论", "推荐版本"}},
    };
    return table;
}

std::string tool_json_text(const Json& result) {
    support::DumpOptions options;
    options.ensure_ascii = false;
    return support::json_dumps(result, options);
}

}  // namespace

// ---- construction, declarations, digest ------------------------------------------------------------

namespace {
std::string checked_segment(std::string 段) {
    if (段 == "锁定") throw orrery::Error("锁定段是定版验收考场，自动驾驶不许进。");
    return 段;
}
}  // namespace

自动驾驶::自动驾驶(std::string strategy_id_, std::string strategy_name_, std::string_view 目标_, 驾驶选项 options)
    : strategy_id(std::move(strategy_id_)),
      strategy_name(std::move(strategy_name_)),
      目标(support::strip(目标_)),
      段(checked_segment(options.段)),
      预算值(options.预算对象.value_or(预算{})),
      背景(options.背景),
      options_(std::move(options)) {}

Json 自动驾驶::工具清单() {
    return Json::array({
        declaration("read_code", "读当前最新版本的完整策略代码"),
        declaration("read_versions", "读全部版本清单：每版的来源、摘要与成绩（收益率/回撤/笔数）"),
        declaration("write_version", "把整份新代码存为一个新版本（必过安全检查；被拒时按错误信息改正重交）",
                    Json{{"code", property("string", "整份可运行代码")},
                         {"summary", property("string", "这一版改了什么（一句话）")}},
                    Json::array({"code", "summary"})),
        declaration("run_backtest", "回测某一版并记成绩（默认最新版）。成绩只能来自这里，不许自己编",
                    Json{{"版本", property("integer", "版本号，省略=最新版")}}),
        declaration("compare_versions", "对比两版成绩（收益率/回撤/笔数增减）",
                    Json{{"a", property("integer")}, {"b", property("integer")}}, Json::array({"a", "b"})),
        declaration("rollback", "以某个旧版为底重新出发（把它复制成最新版）", Json{{"版本", property("integer")}},
                    Json::array({"版本"})),
        declaration("note", "记一条研究笔记（进收工汇报）", Json{{"text", property("string")}}, Json::array({"text"})),
        declaration("finish", "收工：给出结论与推荐版本。全部做完/继续无意义/预算将尽时必须调用",
                    Json{{"结论", property("string", "试了什么、什么有效、什么路走不通")},
                         {"推荐版本", property("integer", "最值得人复核的版本号；没有值得推荐的填0")}},
                    Json::array({"结论"})),
    });
}

Json 自动驾驶::成绩简(const 草稿版本& version) {
    if (!version.有成绩()) return Json{{"已测", false}};
    Json digest{{"已测", true}};
    digest_into(digest, version.成绩);
    return digest;
}

// ---- small operations -------------------------------------------------------------------------------

void 自动驾驶::event(std::string 类型, std::string 文本, Json 详情) {
    if (!options_.on_event) return;
    if (!详情.is_object() || 详情.empty()) 详情 = Json::object();
    try {
        options_.on_event(事件{std::move(类型), std::move(文本), std::move(详情)});
    } catch (const std::exception& failure) {
        qWarning("自动驾驶的事件接收方出错，已忽略：%s", failure.what());
    } catch (...) {
        qWarning("自动驾驶的事件接收方出错，已忽略");
    }
}

bool 自动驾驶::stop_requested() {
    if (aborted_) return true;
    return options_.should_stop && options_.should_stop();
}

double 自动驾驶::now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

core::AIGateway& 自动驾驶::gateway或默认() {
    if (!options_.gateway) options_.gateway = core::gateway();
    return *options_.gateway;
}

std::vector<草稿版本> 自动驾驶::账() const { return 读版本账(strategy_id); }

std::optional<Json> 自动驾驶::budget_refusal() const {
    if (static_cast<int64_t>(新建版本.size()) < 预算值.最多版本) return std::nullopt;
    return error_result(fmt::format("版本预算已用完（{} 版），请调用 finish 收工", 预算值.最多版本));
}

// ---- tool handlers ----------------------------------------------------------------------------------

bool 自动驾驶::有这个工具(std::string_view name) const {
    for (const auto& [tool, params] : tool_parameters()) {
        if (tool == name) return true;
    }
    return false;
}

Json 自动驾驶::调用工具(std::string_view name, const Json& arguments) {
    const std::vector<std::string_view>* params = nullptr;
    for (const auto& [tool, declared] : tool_parameters()) {
        if (tool == name) params = &declared;
    }
    if (!params) throw orrery::Error("没有这个工具：" + std::string(name));
    for (const auto& [key, value] : arguments.items()) {
        if (std::find(params->begin(), params->end(), key) == params->end())
            throw 参数不对(fmt::format("_t_{}() got an unexpected keyword argument '{}'", name, key));
    }
    const auto arg = [&](std::string_view key, Json fallback) {
        const auto it = arguments.find(std::string(key));
        return it == arguments.end() ? fallback : *it;
    };
    if (name == "read_code") return t_read_code();
    if (name == "read_versions") return t_read_versions();
    if (name == "write_version") return t_write_version(arg("code", ""), arg("summary", ""));
    if (name == "run_backtest") return t_run_backtest(arg("版本", nullptr));
    if (name == "compare_versions") return t_compare(arg("a", 0), arg("b", 0));
    if (name == "rollback") return t_rollback(arg("版本", 0));
    if (name == "note") return t_note(arg("text", ""));
    return t_finish(arg("结论", ""), arg("推荐版本", 0));
}

Json 自动驾驶::t_read_code() {
    const auto versions = 账();
    if (versions.empty()) return error_result("还没有任何版本");
    return Json{{"版本", versions.size()}, {"代码", versions.back().code}};
}

Json 自动驾驶::t_read_versions() {
    const auto versions = 账();
    Json list = Json::array();
    for (std::size_t i = 0; i < versions.size(); ++i) {
        Json entry{{"版本", i + 1}, {"来源", versions[i].来源}, {"摘要", versions[i].摘要}};
        entry.update(成绩简(versions[i]));
        list.push_back(std::move(entry));
    }
    return Json{{"版本清单", std::move(list)}};
}

Json 自动驾驶::t_write_version(const Json& code_arg, const Json& summary_arg) {
    if (auto refused = budget_refusal()) return *refused;
    const std::string code = text_arg(code_arg);
    const std::vector<std::string> forbidden = backtest::find_forbidden_code(code);
    if (!forbidden.empty()) {
        std::vector<std::string> first(forbidden.begin(), forbidden.begin() + std::min<std::size_t>(4, forbidden.size()));
        return error_result("安全检查拒绝：代码含违禁内容 " + support::join(first, ", "));
    }
    const std::vector<std::string> problems = backtest::validate_custom_code(code);
    if (!problems.empty()) {
        std::vector<std::string> first(problems.begin(), problems.begin() + std::min<std::size_t>(3, problems.size()));
        return error_result("安全检查拒绝：" + support::join(first, "；"));
    }
    const auto versions = 账();
    if (!versions.empty() && support::strip(versions.back().code) == support::strip(code))
        return error_result("代码与最新版完全相同，没必要存重复版");
    const std::string summary = text_arg(summary_arg);
    const 草稿版本 made = 存新版本(strategy_id, code, "ai", "[自动驾驶] " + cut(summary, 80));
    新建版本.push_back(made.draft_id);
    const std::size_t n = 账().size();
    event("版本", fmt::format("✏ 自动驾驶写入 V{}：{}", n, cut(summary, 50)));
    return Json{{"版本", n}, {"提示", "已存档，请立刻 run_backtest 看成绩"}};
}

Json 自动驾驶::score_of(const std::string& code) {
    if (options_.跑回测) return options_.跑回测(code);
    static const frame::BarFrame no_bars;
    return 成绩打包(跑草稿代码(code, options_.df ? *options_.df : no_bars, 段));
}

Json 自动驾驶::t_run_backtest(const Json& 版本) {
    const auto versions = 账();
    if (versions.empty()) return error_result("还没有任何版本");
    const auto count = static_cast<int64_t>(versions.size());
    int64_t n = support::py_truthy_json(版本) ? int_arg(版本) : 0;
    if (n == 0) n = count;
    if (n < 1 || n > count) return error_result(fmt::format("没有 V{}（现有 1~{} 版）", n, count));
    event("回测", fmt::format("▶ 回测 V{}（{}段）…", n, 段));
    const 草稿版本& version = versions[static_cast<std::size_t>(n - 1)];
    Json score;
    try {
        score = score_of(version.code);
    } catch (const std::exception& failure) {
        const std::string text = user_error_text(failure);
        event("出错", fmt::format("⚠ V{} 回测失败：{}", n, cut(text, 80)));
        return error_result("回测失败：" + cut(text, 200));
    }
    记成绩(strategy_id, version.draft_id, score);
    Json digest{{"版本", n}};
    digest_into(digest, score);
    event("回测",
          fmt::format("✅ V{} 回测完：收益 {} 回撤 {} {}笔", n,
                      support::py_format_percent(digest["收益率"].get<double>(), 1, true),
                      support::py_format_percent(digest["最大回撤"].get<double>(), 1), digest["笔数"].get<int64_t>()),
          digest);
    return digest;
}

Json 自动驾驶::t_compare(const Json& a, const Json& b) {
    const auto versions = 账();
    const auto count = static_cast<int64_t>(versions.size());
    const Json range_error = error_result(fmt::format("版本号不对（现有 1~{} 版）", count));
    int64_t ia = 0;
    int64_t ib = 0;
    try {
        ia = int_arg(a);
        ib = int_arg(b);
    } catch (const 参数不对&) {
        throw;
    } catch (const orrery::Error&) {
        return range_error;
    }
    if (ia < 1 || ia > count || ib < 1 || ib > count) return range_error;
    const 草稿版本& va = versions[static_cast<std::size_t>(ia - 1)];
    const 草稿版本& vb = versions[static_cast<std::size_t>(ib - 1)];
    if (!va.有成绩() || !vb.有成绩()) return error_result("两版都要先 run_backtest 出成绩才能对比");
    return Json{{"对比", "V" + text_arg(a) + " vs V" + text_arg(b)},
                {"收益率差", support::py_round(figure(va.成绩, "收益率") - figure(vb.成绩, "收益率"), 4)},
                {"回撤差", support::py_round(figure(va.成绩, "最大回撤") - figure(vb.成绩, "最大回撤"), 4)},
                {"笔数差", count_figure(va.成绩) - count_figure(vb.成绩)}};
}

Json 自动驾驶::t_rollback(const Json& 版本) {
    if (auto refused = budget_refusal()) return *refused;
    const auto versions = 账();
    const int64_t n = int_arg(版本);
    if (n < 1 || n > static_cast<int64_t>(versions.size())) return error_result(fmt::format("没有 V{}", n));
    const 草稿版本& base = versions[static_cast<std::size_t>(n - 1)];
    const 草稿版本 made = 存新版本(strategy_id, base.code, "ai", fmt::format("[自动驾驶] 回滚自 V{}", n));
    if (base.有成绩()) 记成绩(strategy_id, made.draft_id, base.成绩);
    新建版本.push_back(made.draft_id);
    const std::size_t m = 账().size();
    event("版本", fmt::format("↩ 自动驾驶回滚到 V{}（成为 V{}）", n, m));
    return Json{{"版本", m}, {"提示", fmt::format("已以 V{} 为底重新出发", n)}};
}

Json 自动驾驶::t_note(const Json& text) {
    笔记.push_back(cut(text_arg(text), 300));
    return Json{{"已记", true}};
}

Json 自动驾驶::t_finish(const Json& 结论_, const Json& 推荐版本_) {
    done = true;
    结论 = text_arg(结论_);
    推荐版本 = 0;
    try {
        if (support::py_truthy_json(推荐版本_)) 推荐版本 = int_arg(推荐版本_);
    } catch (const std::exception&) {
        推荐版本 = 0;
    }
    return Json{{"已收工", true}};
}

// ---- the run loop -----------------------------------------------------------------------------------

Json 自动驾驶::初始消息() const {
    const auto versions = 账();
    std::vector<std::string> lines;
    lines.push_back("目标：" + 目标);
    lines.push_back(fmt::format("策略：「{}」（现有 {} 版）", strategy_name, versions.size()));
    lines.push_back("回测数据段：" + 段);
    lines.push_back(fmt::format("预算：最多再出 {} 版、最多 {} 轮往返、{} 分钟", 预算值.最多版本, 预算值.最多轮次,
                                static_cast<int64_t>(std::floor(预算值.最多秒 / 60.0))));
    if (!versions.empty() && versions.back().有成绩()) {
        const Json digest = 成绩简(versions.back());
        lines.push_back(fmt::format("当前最新版成绩：收益率 {}、最大回撤 {}、{} 笔",
                                    support::py_format_percent(digest["收益率"].get<double>(), 1, true),
                                    support::py_format_percent(digest["最大回撤"].get<double>(), 1),
                                    digest["笔数"].get<int64_t>()));
    }
    if (!背景.empty()) lines.push_back("背景情报：\n" + 背景);
    const std::string brief = support::join(lines, "\n") + "\n\n开始吧：先 read_code 看代码，再动手。";
    return Json::array({Json{{"role", "system"}, {"content", 驾驶规矩}}, Json{{"role", "user"}, {"content", brief}}});
}

bool 自动驾驶::歇一会(double 起点) {
    event("工具", fmt::format("⏸ 触到请求限流，歇 {} 秒再继续…", static_cast<int64_t>(限流歇秒)));
    const double 睡到 = now() + 限流歇秒;
    while (now() < 睡到) {
        if (stop_requested() || now() - 起点 > 预算值.最多秒) return false;
        const double slice = std::min(1.0, std::max(0.01, 睡到 - now()));
        if (options_.sleep) {
            options_.sleep(slice);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(slice));
        }
    }
    return true;
}

Json 自动驾驶::run() {
    const double 起点 = now();
    Json messages = 初始消息();
    std::string 原因;
    int64_t 轮 = 0;
    event("说话", "🤖 自动驾驶启动：" + cut(目标, 60));
    while (true) {
        if (stop_requested()) {
            原因 = "被叫停";
            break;
        }
        if (now() - 起点 > 预算值.最多秒) {
            原因 = "时间预算用完";
            break;
        }
        if (轮 >= 预算值.最多轮次) {
            原因 = "轮次预算用完";
            break;
        }
        ++轮;
        Json answer;
        try {
            answer = gateway或默认().chat_tools(自动驾驶功能号, messages, 工具清单(), kMaxTokens);
        } catch (const std::exception& failure) {
            const auto* ai = dynamic_cast<const core::AIError*>(&failure);
            const std::string kind = ai ? ai->kind : std::string();
            if (kind == "local_limit" || kind == "rate_limit") {
                --轮;
                if (歇一会(起点)) continue;
                原因 = stop_requested() ? "被叫停" : "时间预算用完";
                break;
            }
            原因 = "模型出错：" + cut(user_error_text(failure), 120);
            event("出错", "⚠ " + 原因);
            break;
        }
        if (!answer.is_object()) throw orrery::Error("模型的回答不是映射：" + answer.dump());
        const auto calls_it = answer.find("tool_calls");
        const Json tool_calls =
            calls_it != answer.end() && calls_it->is_array() && !calls_it->empty() ? *calls_it : Json::array();
        const auto content_it = answer.find("content");
        const std::string content =
            content_it != answer.end() && content_it->is_string() ? content_it->get<std::string>() : std::string();
        if (tool_calls.empty()) {
            const std::string 说 = support::strip(content);
            if (!说.empty()) event("说话", "🤖 " + cut(说, 200));
            messages.push_back(Json{{"role", "assistant"}, {"content", 说}});
            messages.push_back(Json{{"role", "user"}, {"content", kNudge}});
            continue;
        }
        messages.push_back(Json{{"role", "assistant"}, {"content", content}, {"tool_calls", tool_calls}});
        for (const Json& tc : tool_calls) {
            if (!tc.is_object()) throw orrery::Error("工具调用不是映射：" + tc.dump());
            const Json fn = tc.contains("function") && tc["function"].is_object() ? tc["function"] : Json::object();
            const std::string name = fn.contains("name") ? text_arg(fn["name"]) : std::string();
            Json result;
            Json arguments = Json::object();
            bool parsed = true;
            if (fn.contains("arguments") && !fn["arguments"].is_null()) {
                const Json& raw = fn["arguments"];
                if (!raw.is_string()) throw orrery::Error("工具参数不是 JSON 文本：" + raw.dump());
                if (!raw.get_ref<const std::string&>().empty()) {
                    try {
                        arguments = support::json_loads(raw.get_ref<const std::string&>());
                    } catch (const support::JsonError&) {
                        parsed = false;
                    }
                    parsed = parsed && arguments.is_object();
                }
            }
            if (!parsed) {
                result = error_result("参数不是合法 JSON 对象");
            } else if (!有这个工具(name)) {
                result = error_result("没有这个工具：" + name);
            } else {
                if (name != "write_version" && name != "run_backtest" && name != "rollback" && name != "finish")
                    event("工具", "⚙ " + name);
                try {
                    result = 调用工具(name, arguments);
                } catch (const 参数不对& failure) {
                    result = error_result("参数不对：" + cut(failure.what(), 120));
                } catch (const std::exception& failure) {
                    const std::string text = user_error_text(failure);
                    result = error_result("工具执行失败：" + cut(text, 160));
                    event("出错", "⚠ " + name + " 失败：" + cut(text, 80));
                }
            }
            const std::string id = tc.contains("id") ? text_arg(tc["id"]) : std::string();
            messages.push_back(Json{{"role", "tool"}, {"tool_call_id", id}, {"content", tool_json_text(result)}});
            if (done) break;
        }
        if (done) {
            原因 = "AI收工";
            break;
        }
    }
    return 收工汇报(原因.empty() ? "AI收工" : 原因);
}

// ---- closing report ---------------------------------------------------------------------------------

Json 自动驾驶::收工汇报(std::string_view 原因) {
    const auto ledger = 账();
    std::vector<std::pair<int64_t, const 草稿版本*>> 本次;
    for (std::size_t i = 0; i < ledger.size(); ++i) {
        if (std::find(新建版本.begin(), 新建版本.end(), ledger[i].draft_id) != 新建版本.end())
            本次.emplace_back(static_cast<int64_t>(i + 1), &ledger[i]);
    }
    Json 版本成绩 = Json::array();
    for (const auto& [n, v] : 本次) {
        Json entry{{"版本", n}, {"摘要", v->摘要}};
        entry.update(成绩简(*v));
        版本成绩.push_back(std::move(entry));
    }
    Json report{{"原因", 原因},       {"结论", 结论},           {"推荐版本", 推荐版本},
                {"试了几版", 本次.size()}, {"版本成绩", 版本成绩}, {"笔记", 笔记},
                {"泼冷水", 泼冷水(ledger, 本次)}};
    event("收工", fmt::format("🏁 自动驾驶收工（{}）：共出 {} 版", 原因, 本次.size()), report);
    return report;
}

std::string 自动驾驶::泼冷水(const std::vector<草稿版本>& ledger,
                             const std::vector<std::pair<int64_t, const 草稿版本*>>& 本次) const {
    std::vector<const 草稿版本*> scored;
    for (const auto& [n, v] : 本次) {
        if (v->有成绩()) scored.push_back(v);
    }
    if (scored.empty()) return {};
    const auto mine = [&](const 草稿版本& v) {
        return std::find(新建版本.begin(), 新建版本.end(), v.draft_id) != 新建版本.end();
    };
    double start = 0.0;
    for (const 草稿版本& v : ledger) {
        if (v.有成绩() && !mine(v)) {
            start = figure(v.成绩, "收益率");
            break;
        }
    }
    double best = figure(scored.front()->成绩, "收益率");
    for (const 草稿版本* v : scored) best = std::max(best, figure(v->成绩, "收益率"));
    const double improvement = best - start;
    try {
        const tools::ToolValue value = tools::call(
            "multiple_testing_warning",
            {{"试验次数", tools::ToolValue(static_cast<int64_t>(std::max<std::size_t>(1, scored.size())))},
             {"观察到的提升", tools::ToolValue(improvement)}});
        const Json& result = value.json();
        if (result.is_object()) {
            const auto it = result.find("白话");
            return it != result.end() && support::py_truthy_json(*it) ? support::py_str_json(*it) : std::string();
        }
        return support::py_str_json(result);
    } catch (const std::exception& failure) {
        qWarning("多重检验工具不可用，用固定提醒：%s", failure.what());
        return fmt::format("一共试了 {} 版、最好一版比起点多赚 {}。试的版越多，最好那版越可能是运气——请人工复核后再决定要不要。",
                           scored.size(), support::py_format_percent(improvement, 1, true));
    }
}

// ---- the thread -------------------------------------------------------------------------------------

AutopilotThread::AutopilotThread(std::shared_ptr<自动驾驶> task, Done done, std::chrono::milliseconds host_limit)
    : task_(std::move(task)) {
    thread_ = std::thread([this, done = std::move(done), host_limit] {
        自动驾驶* task = task_.get();
        backtest::set_strategy_host_time_limit(host_limit);
        backtest::set_strategy_host_cancel_check([task] { return task->已中止(); });
        // A model call under way when the run is stopped ends at once instead of waiting out its
        // read time-out, so closing the program never waits on the service.
        const support::TransferAbortScope abort_transfers(task->中止标志());
        std::optional<Json> report;
        std::string error;
        try {
            report = task->run();
        } catch (const std::exception& failure) {
            error = user_error_text(failure);
        } catch (...) {
            error = "自动驾驶意外结束";
        }
        backtest::set_strategy_host_cancel_check({});
        if (done) {
            try {
                done(std::move(report), std::move(error));
            } catch (...) {
                qWarning("自动驾驶的收尾回调出错，已忽略");
            }
        }
        finished_ = true;
    });
}

AutopilotThread::~AutopilotThread() {
    task_->中止();
    join();
}

void AutopilotThread::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace orrery::ai::assistant
