// The autopilot: its tools over the draft ledger, the run loop's budgets, nap and error results
// (against a scripted chat client), and one run end to end against a local chat-completions server
// with every draft backtested in the real strategy-host child.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "backtest/strategy_frames.h"
#include "fixtures/install_tree.h"
#include "fixtures/local_http_server.h"
#include "orrery/ai/assistant/autopilot.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::assistant {
namespace {

using core::AIError;

const std::string kNoTrades = "def strategy(df, progress_callback=None):\n    return []\n";
const std::string kOneTrade =
    "def strategy(df, progress_callback=None):\n"
    "    t = df['datetime']\n"
    "    return [Trade(t.iloc[0], t.iloc[10], '多', 3500.0, 3510.0, 10000.0, 10, '出', '进')]\n";
const std::string kLoops = "def strategy(df, progress_callback=None):\n    while True:\n        pass\n";

Json call(const std::string& id, const std::string& name, const std::string& arguments) {
    return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}
Json args(const Json& object) {
    support::DumpOptions o;
    o.ensure_ascii = false;
    return support::json_dumps(object, o);
}

// A chat client answering chat_tools from a script: a message, or an AIError kind to raise.
class ScriptedClient : public core::ChatClient {
public:
    struct Step {
        Json message;
        std::string error_kind;
    };
    std::deque<Step> steps;
    std::vector<Json> sent;
    core::ChatReply chat_stream(const Json&, const core::DeltaCallback&, const core::StopCheck&,
                                std::optional<int64_t>) override {
        return {};
    }
    core::ToolReply chat_tools(const Json& messages, const Json&, std::optional<int64_t>) override {
        sent.push_back(messages);
        if (steps.empty()) return {Json{{"role", "assistant"}, {"content", "没话了"}, {"tool_calls", nullptr}}, 1};
        Step step = steps.front();
        steps.pop_front();
        if (!step.error_kind.empty()) throw AIError(step.error_kind, "出错了：" + step.error_kind);
        return {step.message, 1};
    }
    std::string quota_text() override { return {}; }
};

Json tools_answer(const Json& calls, const std::string& content = "") {
    return Json{{"role", "assistant"}, {"content", content}, {"tool_calls", calls}};
}

class AutopilotTest : public testing::Test {
protected:
    AutopilotTest() {
        client = std::make_shared<ScriptedClient>();
        gateway = std::make_shared<core::AIGateway>(client, std::make_shared<core::AuditLog>(tree.runtime_dir() / "audit.json"));
    }
    // A task whose backtest is a substitute (code length as return), with a fake clock.
    std::unique_ptr<自动驾驶> task(预算 budget = {}, std::function<bool()> stop = {}) {
        驾驶选项 o;
        o.gateway = gateway;
        o.预算对象 = budget;
        o.on_event = [this](const 事件& e) {
            if (e.类型 == "说话" && e.文本 == "🤖 boom") throw std::runtime_error("sink fails");
            events.push_back(e);
        };
        o.should_stop = std::move(stop);
        o.跑回测 = [](const std::string& code) {
            if (code.find("fail") != std::string::npos) throw orrery::Error("策略自己出错了");
            return Json{{"收益率", static_cast<double>(code.size()) / 1000.0}, {"最大回撤", 0.0812}, {"笔数", 37}};
        };
        o.clock = [this] { return clock; };
        o.sleep = [this](double s) { clock += s; };
        return std::make_unique<自动驾驶>("custom_code@s", "试验策略", "  提高收益\n", std::move(o));
    }
    std::vector<std::string> texts(std::string_view kind) const {
        std::vector<std::string> out;
        for (const 事件& e : events) {
            if (e.类型 == kind) out.push_back(e.文本);
        }
        return out;
    }
    // The content of the tool message answering `id` in the last request sent.
    Json tool_result(const std::string& id) const {
        for (const Json& m : client->sent.back()) {
            if (m["role"] == "tool" && m["tool_call_id"] == id) return support::json_loads(m["content"].get<std::string>());
        }
        return nullptr;
    }

    testkit::InstallTree tree;
    std::shared_ptr<ScriptedClient> client;
    std::shared_ptr<core::AIGateway> gateway;
    std::vector<事件> events;
    double clock = 1000.0;
};

TEST_F(AutopilotTest, ConstructionDeclarationsAndDigest) {
    驾驶选项 locked;
    locked.段 = "锁定";
    try {
        自动驾驶("s", "n", "g", locked);
        ADD_FAILURE();
    } catch (const orrery::Error& e) {
        EXPECT_STREQ(e.what(), "锁定段是定版验收考场，自动驾驶不许进。");
    }
    for (const char* segment : {"全量", "研究", "验证"}) {
        驾驶选项 o;
        o.段 = segment;
        EXPECT_EQ(自动驾驶("s", "n", "g", o).段, segment);
    }
    const 自动驾驶 plain("s", "n", " \n 目标 \t\n");
    EXPECT_EQ(plain.目标, "目标");
    EXPECT_EQ(plain.预算值.最多版本, 6);
    EXPECT_EQ(plain.预算值.最多轮次, 24);
    EXPECT_EQ(plain.预算值.最多秒, 900.0);

    const Json tools = 自动驾驶::工具清单();
    ASSERT_EQ(tools.size(), 8u);
    std::vector<std::string> names;
    for (const Json& t : tools) names.push_back(t["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"read_code", "read_versions", "write_version", "run_backtest",
                                               "compare_versions", "rollback", "note", "finish"}));
    EXPECT_EQ(tools[0].dump(), Json::parse(R"({"type": "function", "function": {"name": "read_code",
        "description": "读当前最新版本的完整策略代码", "parameters": {"type": "object", "properties": {},
        "required": []}}})").dump());
    EXPECT_TRUE(tools[3]["function"]["parameters"]["required"].empty());
    EXPECT_EQ(tools[7]["function"]["parameters"]["required"], Json::array({"结论"}));
    EXPECT_EQ(tools[4]["function"]["parameters"]["properties"]["a"], (Json{{"type", "integer"}}));

    草稿版本 v;
    EXPECT_EQ(自动驾驶::成绩简(v), (Json{{"已测", false}}));
    v.成绩 = Json{{"收益率", 0.123456}, {"笔数", 12.9}, {"胜率", 0.55555}, {"最大回撤", ""}};
    EXPECT_EQ(自动驾驶::成绩简(v).dump(),
              R"({"已测":true,"收益率":0.1235,"最大回撤":0.0,"笔数":12,"胜率":0.556,"稳定度":0.0})");
    v.成绩 = Json{{"收益率", "0.5"}};
    EXPECT_EQ(自动驾驶::成绩简(v)["收益率"], 0.5);
    v.成绩 = Json{{"收益率", "很多"}};
    EXPECT_THROW(自动驾驶::成绩简(v), orrery::Error);
}

TEST_F(AutopilotTest, HandlersActOnTheDraftLedger) {
    auto t = task(预算{3, 24, 900});
    EXPECT_EQ(t->调用工具("read_code", Json::object()), (Json{{"错误", "还没有任何版本"}}));
    EXPECT_EQ(t->调用工具("run_backtest", Json::object()), (Json{{"错误", "还没有任何版本"}}));
    EXPECT_EQ(t->调用工具("read_versions", Json::object()), (Json{{"版本清单", Json::array()}}));

    // Refusals of write_version, in order; none reaches the ledger.
    std::string forbidden = kNoTrades + "# os.system subprocess eval( exec( open( __import__\n";
    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", "import os\n" + kNoTrades}}))["错误"].get<std::string>().rfind(
                  "安全检查拒绝：代码含违禁内容 ", 0),
              0u);
    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", "x = 1\n"}}))["错误"].get<std::string>().rfind("安全检查拒绝：", 0), 0u);
    EXPECT_TRUE(读版本账("custom_code@s").empty());

    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", kNoTrades}, {"summary", "起点"}})),
              (Json{{"版本", 1}, {"提示", "已存档，请立刻 run_backtest 看成绩"}}));
    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", "\n\n" + kNoTrades + "  \n"}})),
              (Json{{"错误", "代码与最新版完全相同，没必要存重复版"}}));
    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", kOneTrade}, {"summary", "加一笔"}}))["版本"], 2);
    EXPECT_EQ(读版本账("custom_code@s")[1].摘要, "[自动驾驶] 加一笔");
    EXPECT_EQ(读版本账("custom_code@s")[1].来源, "ai");

    // Backtests: latest by default, range errors, a failing backtest keeps the earlier score.
    const Json digest = t->调用工具("run_backtest", Json::object());
    EXPECT_EQ(digest["版本"], 2);
    EXPECT_EQ(digest["笔数"], 37);
    EXPECT_EQ(texts("回测").back(), "✅ V2 回测完：收益 +" +
                                       support::py_format_fixed(kOneTrade.size() / 10.0, 1) + "% 回撤 8.1% 37笔");
    EXPECT_EQ(t->调用工具("run_backtest", (Json{{"版本", 0}}))["版本"], 2);
    EXPECT_EQ(t->调用工具("run_backtest", (Json{{"版本", 3}})), (Json{{"错误", "没有 V3（现有 1~2 版）"}}));
    EXPECT_EQ(t->调用工具("run_backtest", (Json{{"版本", -1}})), (Json{{"错误", "没有 V-1（现有 1~2 版）"}}));
    EXPECT_EQ(t->调用工具("run_backtest", (Json{{"版本", 1.7}}))["版本"], 1);
    EXPECT_THROW(t->调用工具("run_backtest", (Json{{"版本", "abc"}})), orrery::Error);

    // Compare: V2 minus V1, range and score errors.
    const Json diff = t->调用工具("compare_versions", (Json{{"a", 2}, {"b", "1"}}));
    EXPECT_EQ(diff["对比"], "V2 vs V1");
    EXPECT_EQ(diff["笔数差"], 0);
    EXPECT_EQ(diff["回撤差"], 0.0);
    EXPECT_EQ(t->调用工具("compare_versions", (Json{{"a", 0}, {"b", 1}})), (Json{{"错误", "版本号不对（现有 1~2 版）"}}));
    EXPECT_EQ(t->调用工具("compare_versions", (Json{{"a", "x"}, {"b", 1}})), (Json{{"错误", "版本号不对（现有 1~2 版）"}}));
    EXPECT_THROW(t->调用工具("compare_versions", (Json{{"a", nullptr}, {"b", 1}})), 参数不对);
    EXPECT_THROW(t->调用工具("note", (Json{{"txt", "x"}})), 参数不对);

    // Rollback copies code and score; the budget of 3 counts it and then refuses.
    EXPECT_EQ(t->调用工具("rollback", (Json{{"版本", 2}})), (Json{{"版本", 3}, {"提示", "已以 V2 为底重新出发"}}));
    const auto versions = 读版本账("custom_code@s");
    EXPECT_EQ(versions[2].code, kOneTrade);
    EXPECT_EQ(versions[2].成绩, versions[1].成绩);
    EXPECT_EQ(versions[2].摘要, "[自动驾驶] 回滚自 V2");
    EXPECT_EQ(t->调用工具("rollback", (Json{{"版本", 1}})), (Json{{"错误", "版本预算已用完（3 版），请调用 finish 收工"}}));
    EXPECT_EQ(t->调用工具("write_version", (Json{{"code", "fail\n" + kNoTrades}})),
              (Json{{"错误", "版本预算已用完（3 版），请调用 finish 收工"}}));
    EXPECT_EQ(t->新建版本.size(), 3u);

    // A failing backtest: the error event and result, the score kept.
    t->新建版本.clear();
    t->调用工具("write_version", (Json{{"code", "# fail\n" + kNoTrades}}));
    t->调用工具("run_backtest", Json::object());
    EXPECT_EQ(texts("出错").back(), "⚠ V4 回测失败：策略自己出错了");

    const std::string long_note(500, 'n');
    EXPECT_EQ(t->调用工具("note", (Json{{"text", long_note}})), (Json{{"已记", true}}));
    EXPECT_EQ(t->笔记.back().size(), 300u);
    for (const auto& [given, stored] : {std::pair{Json("3"), 3}, std::pair{Json("三"), 0}, std::pair{Json(nullptr), 0}}) {
        EXPECT_EQ(t->调用工具("finish", (Json{{"结论", "完"}, {"推荐版本", given}})), (Json{{"已收工", true}}));
        EXPECT_EQ(t->推荐版本, stored);
    }
    EXPECT_TRUE(t->done);
}

TEST_F(AutopilotTest, LoopBudgetsStopAndTextOnlyAnswers) {
    auto none = task(预算{6, 0, 900});
    EXPECT_EQ(none->run()["原因"], "轮次预算用完");
    EXPECT_TRUE(client->sent.empty());

    events.clear();
    auto stopped = task({}, [] { return true; });
    const Json report = stopped->run();
    EXPECT_EQ(report["原因"], "被叫停");
    EXPECT_EQ(texts("说话"), std::vector<std::string>{"🤖 自动驾驶启动：提高收益"});
    EXPECT_EQ(texts("收工"), std::vector<std::string>{"🏁 自动驾驶收工（被叫停）：共出 0 版"});
    EXPECT_EQ(report["试了几版"], 0);
    EXPECT_EQ(report["泼冷水"], "");
    EXPECT_TRUE(client->sent.empty());

    events.clear();
    // Text only: every turn appends the answer and the nudge; a failing sink is ignored.
    client->steps = {{Json{{"role", "assistant"}, {"content", "  boom  "}, {"tool_calls", nullptr}}, ""},
                     {Json{{"role", "assistant"}, {"content", "想想"}, {"tool_calls", Json::array()}}, ""}};
    auto talker = task(预算{6, 3, 900});
    EXPECT_EQ(talker->run()["原因"], "轮次预算用完");
    ASSERT_EQ(client->sent.size(), 3u);
    const Json& last = client->sent.back();
    ASSERT_EQ(last.size(), 6u);
    EXPECT_EQ(last[0]["content"], 驾驶规矩);
    EXPECT_EQ(last[2], (Json{{"role", "assistant"}, {"content", "boom"}}));
    EXPECT_EQ(last[3]["content"], "请继续用工具干活；全部做完（或没有可干的）就调用 finish 工具收工。");
    EXPECT_EQ(texts("说话"), (std::vector<std::string>{"🤖 自动驾驶启动：提高收益", "🤖 想想", "🤖 没话了"}));

    // Time: exactly the budget goes on, more ends the run.
    client->sent.clear();
    client->steps = {{Json{{"role", "assistant"}, {"content", ""}}, ""}};
    驾驶选项 o;
    int ticks = 0;
    o.gateway = gateway;
    o.预算对象 = 预算{6, 5, 10};
    o.clock = [&ticks] { return ticks++ == 0 ? 0.0 : ticks <= 3 ? 10.0 : 10.5; };
    自动驾驶 clocked("s", "n", "g", o);
    EXPECT_EQ(clocked.run()["原因"], "时间预算用完");
    EXPECT_EQ(client->sent.size(), 2u);
}

TEST_F(AutopilotTest, NapsThroughRateLimitsAndEndsOnModelErrors) {
    // A rate limit: nap, then the turn is not counted (one turn suffices to finish).
    client->steps = {{Json(), "rate_limit"}, {Json(), "local_limit"},
                     {tools_answer(Json::array({call("f", "finish", args(Json{{"结论", "完了"}})),
                                                call("x", "note", args(Json{{"text", "不会跑"}}))})), ""}};
    auto napper = task(预算{6, 1, 900});
    const Json report = napper->run();
    EXPECT_EQ(report["原因"], "AI收工");
    EXPECT_EQ(report["结论"], "完了");
    EXPECT_EQ(texts("工具"), (std::vector<std::string>{"⏸ 触到请求限流，歇 15 秒再继续…", "⏸ 触到请求限流，歇 15 秒再继续…"}));
    EXPECT_TRUE(napper->笔记.empty());  // the call after finish is neither run nor answered
    EXPECT_GE(clock, 1030.0);

    // A stop request during the nap; the time budget running out during it.
    int polls = 0;
    client->steps = {{Json(), "rate_limit"}};
    auto stopped = task({}, [&polls] { return ++polls > 3; });
    EXPECT_EQ(stopped->run()["原因"], "被叫停");
    client->steps = {{Json(), "rate_limit"}};
    auto late = task(预算{6, 24, 5});
    EXPECT_EQ(late->run()["原因"], "时间预算用完");

    events.clear();
    client->steps = {{Json(), "server"}};
    const Json failed = task()->run();
    EXPECT_EQ(failed["原因"], "模型出错：出错了：server");
    EXPECT_EQ(failed["结论"], "");
    EXPECT_EQ(failed["推荐版本"], 0);
    EXPECT_EQ(texts("出错"), std::vector<std::string>{"⚠ 模型出错：出错了：server"});
}

TEST_F(AutopilotTest, BadToolCallsAnswerTheModelAndTheRunGoesOn) {
    client->steps = {{tools_answer(Json::array({
                          call("1", "read_code", "[1]"),
                          call("2", "read_code", "not json"),
                          call("3", "no_such_tool", ""),
                          call("4", "note", args(Json{{"txt", "x"}})),
                          call("5", "rollback", args(Json{{"版本", "abc"}})),
                          call("6", "compare_versions", args(Json{{"a", nullptr}, {"b", 1}})),
                          call("7", "read_versions", ""),
                      }), "先看看"), ""},
                     {tools_answer(Json::array({call("8", "finish", "{}")})), ""}};
    const Json report = task()->run();
    EXPECT_EQ(report["原因"], "AI收工");
    EXPECT_EQ(tool_result("1"), (Json{{"错误", "参数不是合法 JSON 对象"}}));
    EXPECT_EQ(tool_result("2"), (Json{{"错误", "参数不是合法 JSON 对象"}}));
    EXPECT_EQ(tool_result("3"), (Json{{"错误", "没有这个工具：no_such_tool"}}));
    EXPECT_EQ(tool_result("4")["错误"].get<std::string>().rfind("参数不对：", 0), 0u);
    EXPECT_EQ(tool_result("5")["错误"].get<std::string>().rfind("工具执行失败：", 0), 0u);
    EXPECT_EQ(tool_result("6")["错误"].get<std::string>().rfind("参数不对：", 0), 0u);
    EXPECT_EQ(tool_result("7"), (Json{{"版本清单", Json::array()}}));
    // The answer's text stays in the history as received, with its tool calls.
    EXPECT_EQ(client->sent.back()[2]["content"], "先看看");
    EXPECT_EQ(client->sent.back()[2]["tool_calls"].size(), 7u);
    // Events: "⚙" for the tools that ran, except the version-writing ones, which report themselves.
    EXPECT_EQ(texts("工具"), (std::vector<std::string>{"⚙ note", "⚙ compare_versions", "⚙ read_versions"}));
    ASSERT_EQ(texts("出错").size(), 1u);
    EXPECT_EQ(texts("出错")[0].rfind("⚠ rollback 失败：", 0), 0u);
}

TEST_F(AutopilotTest, AFailingRunReachesTheThreadsCallerAsText) {
    client->steps = {{Json("不是映射"), ""}};
    std::shared_ptr<自动驾驶> t = task();
    std::optional<Json> report;
    std::string error;
    {
        AutopilotThread thread(t, [&](std::optional<Json> r, std::string e) {
            report = std::move(r);
            error = std::move(e);
        });
        thread.join();
    }
    EXPECT_FALSE(report);
    EXPECT_EQ(error.rfind("模型的回答不是映射", 0), 0u) << error;
}

TEST_F(AutopilotTest, ClosingWarningMeasuresFromTheFirstScoredVersionBeforeTheRun) {
    const 草稿版本 v1 = 存新版本("custom_code@s", "a", "manual", "");
    记成绩("custom_code@s", v1.draft_id, (Json{{"收益率", 0.02}}));
    const 草稿版本 v2 = 存新版本("custom_code@s", "b", "manual", "");
    记成绩("custom_code@s", v2.draft_id, (Json{{"收益率", 0.08}}));
    auto t = task();
    const Json messages = t->初始消息();
    EXPECT_EQ(messages[1]["content"],
              "目标：提高收益\n策略：「试验策略」（现有 2 版）\n回测数据段：全量\n预算：最多再出 6 版、最多 24 轮往返、15 分钟\n"
              "当前最新版成绩：收益率 +8.0%、最大回撤 0.0%、0 笔\n\n开始吧：先 read_code 看代码，再动手。");
    t->调用工具("write_version", (Json{{"code", kNoTrades}}));
    const 草稿版本 mine = 读版本账("custom_code@s").back();
    记成绩("custom_code@s", mine.draft_id, (Json{{"收益率", 0.10}}));
    t->调用工具("write_version", (Json{{"code", kOneTrade}}));  // never backtested
    const Json report = t->收工汇报("AI收工");
    EXPECT_EQ(report["试了几版"], 2);
    EXPECT_EQ(report["版本成绩"][0]["版本"], 3);
    EXPECT_EQ(report["版本成绩"][1], (Json{{"版本", 4}, {"摘要", "[自动驾驶] "}, {"已测", false}}));
    // One scored version of this run, 10% against the starting 2%.
    EXPECT_EQ(report["泼冷水"], "试了 1 次，这个提升 +8.0% 超过了抬高后的门槛 2.0%，值得你看一眼。");
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"原因", "结论", "推荐版本", "试了几版", "版本成绩", "笔记", "泼冷水"}));
}

// ---- end to end: a local chat-completions server and the real strategy-host child --------------------

testkit::HttpReply completion(const Json& calls) {
    testkit::HttpReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    const Json body{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}}}})},
                    {"usage", {{"total_tokens", 100}}}};
    reply.pieces = {{body.dump(), 0}};
    return reply;
}

TEST(AutopilotEndToEnd, WritesBacktestsComparesRollsBackAndFinishes) {
    testkit::InstallTree tree;
    backtest::set_child_executable(ORRERY_EXECUTABLE);
    存新版本("custom_code@e2e", kNoTrades, "原版", "载入时的原始代码");
    testkit::LocalHttpServer server({
        completion(Json::array({call("a", "read_code", ""), call("b", "read_versions", "{}")})),
        completion(Json::array({call("c", "write_version", args(Json{{"code", kOneTrade}, {"summary", "进一笔"}})),
                                call("d", "run_backtest", "{}")})),
        completion(Json::array({call("e", "write_version", args(Json{{"code", kLoops}, {"summary", "死循环"}})),
                                call("f", "run_backtest", args(Json{{"版本", 3}}))})),
        completion(Json::array({call("g", "run_backtest", args(Json{{"版本", 1}})),
                                call("h", "compare_versions", args(Json{{"a", 2}, {"b", 1}}))})),
        completion(Json::array({call("i", "rollback", args(Json{{"版本", 2}})), call("j", "note", args(Json{{"text", "V3 卡死"}})),
                                call("k", "finish", args(Json{{"结论", "V2 多一笔"}, {"推荐版本", 2}})),
                                call("l", "run_backtest", "{}")})),
    });
    core::AIConfig config;
    config.api_base = server.base_url();
    config.api_key = "sk-test";
    auto client = std::make_shared<core::DeepSeekClient>(config, std::make_shared<core::UsageStore>());
    auto gateway = std::make_shared<core::AIGateway>(client, std::make_shared<core::AuditLog>());

    std::mutex guard;
    std::vector<事件> events;
    驾驶选项 o;
    o.gateway = gateway;
    o.df = std::make_shared<frame::BarFrame>(backtest::testing::minute_frame(std::vector<double>(40, 3500.0)));
    o.on_event = [&](const 事件& e) {
        std::lock_guard lock(guard);
        events.push_back(e);
    };
    auto task = std::make_shared<自动驾驶>("custom_code@e2e", "端到端", "多赚一笔", o);
    std::optional<Json> report;
    std::string error;
    {
        AutopilotThread thread(task, [&](std::optional<Json> r, std::string e) {
            report = std::move(r);
            error = std::move(e);
        }, std::chrono::seconds(3));
        thread.join();
        EXPECT_TRUE(thread.finished());
    }
    ASSERT_TRUE(report) << error;
    SCOPED_TRACE(report->dump());
    EXPECT_EQ((*report)["原因"], "AI收工");
    EXPECT_EQ((*report)["结论"], "V2 多一笔");
    EXPECT_EQ((*report)["推荐版本"], 2);
    EXPECT_EQ((*report)["试了几版"], 3);
    EXPECT_EQ((*report)["笔记"], Json::array({"V3 卡死"}));
    EXPECT_NE((*report)["泼冷水"].get<std::string>(), "");

    const auto versions = 读版本账("custom_code@e2e");
    ASSERT_EQ(versions.size(), 4u);
    EXPECT_EQ(versions[1].成绩["笔数"], 1);
    EXPECT_GT(versions[1].成绩["收益率"].get<double>(), 0.0);
    EXPECT_FALSE(versions[2].有成绩());  // the looping draft ended in an error
    EXPECT_EQ(versions[0].成绩["笔数"], 0);
    EXPECT_EQ(versions[3].成绩, versions[1].成绩);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    const Json last = support::json_loads(requests.back().body);
    EXPECT_EQ(last["tools"].size(), 8u);
    EXPECT_EQ(last["max_tokens"], 4096);
    std::map<std::string, Json> results;
    for (const Json& m : last["messages"]) {
        if (m["role"] == "tool") results[m["tool_call_id"]] = support::json_loads(m["content"].get<std::string>());
    }
    EXPECT_EQ(results["a"]["代码"], kNoTrades);
    EXPECT_EQ(results["c"], (Json{{"版本", 2}, {"提示", "已存档，请立刻 run_backtest 看成绩"}}));
    EXPECT_EQ(results["d"]["笔数"], 1);
    EXPECT_EQ(results["f"]["错误"].get<std::string>().rfind("回测失败：", 0), 0u);
    EXPECT_GT(results["h"]["收益率差"].get<double>(), 0.0);
    EXPECT_EQ(results["h"]["笔数差"], 1);
    // The tool text keeps Chinese as it is and Python's separators.
    for (const Json& m : last["messages"]) {
        if (m["role"] == "tool" && m["tool_call_id"] == "c")
            EXPECT_EQ(m["content"], "{\"版本\": 2, \"提示\": \"已存档，请立刻 run_backtest 看成绩\"}");
    }
    bool closed = false;
    for (const 事件& e : events) closed |= e.类型 == "收工";
    EXPECT_TRUE(closed);
}

// A gateway over the real chat client, talking to the local server.
std::shared_ptr<core::AIGateway> gateway_at(const testkit::LocalHttpServer& server) {
    core::AIConfig config;
    config.api_base = server.base_url();
    config.api_key = "sk-test";
    return std::make_shared<core::AIGateway>(
        std::make_shared<core::DeepSeekClient>(config, std::make_shared<core::UsageStore>()),
        std::make_shared<core::AuditLog>());
}

TEST(AutopilotEndToEnd, ProgramExitCancelsTheChildAndJoins) {
    testkit::InstallTree tree;
    backtest::set_child_executable(ORRERY_EXECUTABLE);
    存新版本("custom_code@exit", kLoops, "原版", "");
    testkit::LocalHttpServer server({completion(Json::array({call("a", "run_backtest", "{}")}))});
    auto gateway = gateway_at(server);
    std::atomic<bool> started{false};
    驾驶选项 o;
    o.gateway = gateway;
    o.df = std::make_shared<frame::BarFrame>(backtest::testing::minute_frame(std::vector<double>(40, 3500.0)));
    o.on_event = [&](const 事件& e) { started = started || e.文本.rfind("▶ 回测 V1", 0) == 0; };
    auto task = std::make_shared<自动驾驶>("custom_code@exit", "n", "g", o);
    const auto begin = std::chrono::steady_clock::now();
    {
        AutopilotThread thread(task, {}, std::chrono::seconds(60));
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }  // destroyed: aborts the looping child and joins
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_TRUE(task->已中止());
}

TEST(AutopilotEndToEnd, ProgramExitDuringAModelCallEndsTheTransfer) {
    testkit::InstallTree tree;
    存新版本("custom_code@silent", kNoTrades, "原版", "");
    testkit::HttpReply silent;
    silent.stall_ms = 60000;  // the service accepts the request and then says nothing
    testkit::LocalHttpServer server({silent});
    auto gateway = gateway_at(server);
    驾驶选项 o;
    o.gateway = gateway;
    o.df = std::make_shared<frame::BarFrame>(backtest::testing::minute_frame(std::vector<double>(40, 3500.0)));
    auto task = std::make_shared<自动驾驶>("custom_code@silent", "n", "g", o);
    std::chrono::steady_clock::duration teardown{};
    {
        AutopilotThread thread(task, {}, std::chrono::seconds(60));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(server.requests().size(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto begin = std::chrono::steady_clock::now();
        thread.abort();
        thread.join();
        teardown = std::chrono::steady_clock::now() - begin;
    }
    EXPECT_LT(teardown, std::chrono::seconds(10));  // not the read time-out of the model call
}

}  // namespace
}  // namespace orrery::ai::assistant
