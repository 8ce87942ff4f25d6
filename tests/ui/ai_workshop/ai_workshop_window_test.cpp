// The AI workshop window offscreen, against the 127.0.0.1 replay server: construction and scope,
// loading each kind of strategy, the reply intake, a backtest whose version changed under it, the
// autopilot holding off the other doors, promotion seen by the owner's tree, and the entry.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "backtest/strategy_frames.h"
#include "fixtures/install_tree.h"
#include "fixtures/local_http_server.h"
#include "orrery/ai/assistant/conversations.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ai/assistant/code_tools.h"
#include "orrery/ai/workshop/texts.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/market/products.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/ai_workshop/curve_canvas.h"
#include "orrery/ui/ai_workshop/flow_bar.h"
#include "orrery/ui/ai_workshop/verify_bar.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace orrery::ui::ai_workshop {
namespace {

namespace as = orrery::ai::assistant;
namespace ws = orrery::ai::workshop;
using testkit::HttpReply;
using testkit::LocalHttpServer;

const std::string kOneTrade =
    "def strategy(df, progress_callback=None):\n"
    "    t = df['datetime']\n"
    "    return [Trade(t.iloc[0], t.iloc[10], '多', 3500.0, 3510.0, 100.0, 10, '出', '进')]";
const std::string kNoTrades = "def strategy(df, progress_callback=None):\n    return []";

std::string reply_with(const std::string& code) { return "把入场改成一笔多单。\n```python\n" + code + "\n```\n"; }

HttpReply stream_reply(const std::string& text) {
    std::vector<std::string> lines;
    lines.push_back("data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", text}}}}})}}.dump());
    lines.emplace_back("");
    lines.emplace_back("data: [DONE]");
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
    reply.pieces = LocalHttpServer::sse_pieces(lines);
    return reply;
}

HttpReply completion(const Json& calls, int stall_ms = 0) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    const Json body{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}}}})},
                    {"usage", {{"total_tokens", 100}}}};
    reply.pieces = {{body.dump(), stall_ms}};
    return reply;
}

Json call(const std::string& id, const std::string& name, const Json& arguments) {
    return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

std::shared_ptr<ai::core::AIGateway> gateway_at(const LocalHttpServer& server) {
    ai::core::AIConfig config;
    config.api_base = server.base_url();
    config.api_key = "sk-test";
    return std::make_shared<ai::core::AIGateway>(
        std::make_shared<ai::core::DeepSeekClient>(config, std::make_shared<ai::core::UsageStore>()),
        std::make_shared<ai::core::AuditLog>());
}

class WorkshopWindowTest : public ::testing::Test {
protected:
    WorkshopWindowTest() { backtest::set_child_executable(ORRERY_EXECUTABLE); }

    AIWorkshopContext context(const LocalHttpServer* server = nullptr, int load_delay_ms = 0) {
        AIWorkshopContext c;
        c.list_symbols = [] { return std::vector<std::string>{"NI9999", "RB9999"}; };
        c.unlock_check = [this](const std::string& id) { return unlocked_ == id; };
        c.bar_loader = [load_delay_ms](const std::string&, const std::string&, double) {
            if (load_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(load_delay_ms));
            std::vector<double> closes;
            for (int i = 0; i < 60; ++i) closes.push_back(3500.0 + i);
            return backtest::testing::minute_frame(closes);
        };
        if (server) c.gateway = gateway_at(*server);
        c.modal_dialogs = false;
        c.ask_child_name = [this](QWidget*, const QString& subtitle, const QString& text) {
            asked_subtitle_ = subtitle;
            asked_text_ = text;
            return std::pair<QString, bool>(child_name_, true);
        };
        c.ask_autopilot = [](QWidget*, const QString&) {
            return std::optional<AIWorkshopContext::AutopilotAnswer>({QStringLiteral("多赚一点"), 2, 3});
        };
        return c;
    }
    static std::string first_builtin_id() {
        const Json state = strategy_tree_model::load_tree_state();
        return strategy_tree_model::iter_entries(state).front()->at("instance_id").get<std::string>();
    }
    static bool settle(AIWorkshopWindow& w, int ms = 60000) {
        return QTest::qWaitFor([&] { return !w.backtest_running(); }, ms);
    }

    testkit::InstallTree tree_;
    std::string unlocked_;
    QString child_name_ = QStringLiteral("  子策略甲  ");
    QString asked_subtitle_, asked_text_;
};

TEST_F(WorkshopWindowTest, ConstructsWithoutLoadingAndTakesTheOwnersScope) {
    AIWorkshopContext c = context();
    c.current_symbol = [] { return QStringLiteral("RB9999"); };
    c.current_period = [] { return QStringLiteral("15"); };
    AIWorkshopWindow w(c);
    EXPECT_TRUE(w.current_id().empty());
    EXPECT_EQ(w.segment_combo->currentText(), "全量");
    EXPECT_EQ(w.symbol_combo->currentData().toString(), "RB9999");
    EXPECT_EQ(w.period_combo->currentText(), "15分钟");
    EXPECT_EQ(w.symbol_combo->itemText(0), QString::fromStdString(market::symbol_display_name("NI9999")));
    EXPECT_TRUE(w.patch_bar->isHidden());
    AIWorkshopWindow bare(context());
    EXPECT_EQ(bare.symbol_combo->currentIndex(), 0);
    EXPECT_EQ(bare.period_combo->currentText(), "1交易日");
}

TEST_F(WorkshopWindowTest, LoadsEachKindOfStrategy) {
    backtest::save_custom_strategy("custom_code@c5", kNoTrades);
    Json tree_state = strategy_tree_model::load_tree_state();
    for (const char* id : {"custom_code@c5", "custom_code@c6"})
        tree_state["groups"][0]["strategies"].push_back(Json{{"instance_id", id}, {"base_id", "custom_code"}, {"name", id}});
    strategy_tree_model::save_tree_state(tree_state);
    AIWorkshopWindow w(context());
    const std::string builtin = first_builtin_id();
    const Json state = strategy_tree_model::load_tree_state();
    const std::string base = strategy_tree_model::find_strategy(state, builtin)->entry->at("base_id");
    const struct {
        std::string id;
        std::string code;
    } cases[] = {
        {builtin, as::builtin_source(base)},
        {"custom_code@c5", kNoTrades},
        {"custom_code@c6", std::string(backtest::DEFAULT_TEMPLATE)},  // no file: the template
        {"unknown_thing", std::string(backtest::DEFAULT_TEMPLATE)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(w.load_strategy(QString::fromStdString(c.id)));
        EXPECT_EQ(w.editor->toPlainText().toStdString(), c.code) << c.id;
        EXPECT_EQ(w.iterate_button->text(), "♻ 迭代：生成 V2") << c.id;
        EXPECT_EQ(as::读版本账(c.id).at(0).来源, "原版");
        EXPECT_TRUE(w.flow->done().contains(0));
        EXPECT_EQ(w.flow->doing(), 1);
    }
    EXPECT_EQ(w.current_name(), "unknown_thing");
    // A ledger with versions opens its newest one and stores nothing.
    as::存新版本("custom_code@c5", "newest", "ai", "");
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c5")));
    EXPECT_EQ(w.editor->toPlainText(), "newest");
    EXPECT_EQ(as::读版本账("custom_code@c5").size(), 2u);
}

TEST_F(WorkshopWindowTest, AFailedLoadIsReportedAndKeepsThePreviousStrategy) {
    AIWorkshopWindow w(context());
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    const QString shown = w.editor->toPlainText();
    // The drafts folder's place is taken by a file: the first version cannot be stored.
    std::filesystem::remove_all(as::草稿目录());
    std::ofstream(as::草稿目录()) << "not a folder";
    EXPECT_FALSE(w.load_strategy(QStringLiteral("custom_code@c2")));
    EXPECT_EQ(w.current_id(), "custom_code@c1");
    EXPECT_EQ(w.editor->toPlainText(), shown);
    EXPECT_TRUE(w.status_text().startsWith("载入失败：")) << w.status_text().toStdString();
}

TEST_F(WorkshopWindowTest, LockedSegmentNeedsTheUnlockAtChoiceLoadAndStart) {
    AIWorkshopWindow w(context());
    w.segment_combo->setCurrentText(QStringLiteral("锁定"));  // nothing loaded: accepted
    EXPECT_EQ(w.segment_combo->currentText(), "锁定");
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));  // the load checks it
    EXPECT_EQ(w.segment_combo->currentText(), "全量");
    EXPECT_TRUE(w.status_text().startsWith("锁定段未解锁："));
    unlocked_ = "custom_code@c1";
    w.segment_combo->setCurrentText(QStringLiteral("锁定"));
    EXPECT_EQ(w.segment_combo->currentText(), "锁定");
    unlocked_.clear();  // the code changed: the unlock no longer holds
    w.backtest_current();
    EXPECT_FALSE(w.backtest_running());
    EXPECT_EQ(w.segment_combo->currentText(), "全量");
}

TEST_F(WorkshopWindowTest, ReplyIntakeTable) {
    AIWorkshopWindow w(context());
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    const std::size_t versions = as::读版本账("custom_code@c1").size();
    const struct {
        std::string reply;
        QString bar;  // start of the patch bar text; empty: hidden
        bool note;
    } cases[] = {
        {"只是聊聊思路。", {}, true},
        {"```\nls -l\n```", {}, false},
        {"```python\ntrades.append(Trade(a, b))\n```", QStringLiteral("🤖 AI 给的是**代码片段**"), false},
        {reply_with("import os\n" + kNoTrades), QStringLiteral("⚠ AI 输出的代码含违禁内容，已拦截："), false},
        {reply_with("import scipy\n" + kNoTrades), QStringLiteral("⚠ AI 代码没过安全检查，已拦截："), false},
    };
    for (const auto& c : cases) {
        w.patch_bar->hide();
        const std::size_t notes = w.chat->history().size();
        w.on_ai_reply(QString::fromStdString(c.reply));
        EXPECT_EQ(w.patch_bar->isHidden(), c.bar.isEmpty()) << c.reply;
        if (!c.bar.isEmpty()) EXPECT_TRUE(w.patch_bar->text().startsWith(c.bar)) << w.patch_bar->text().toStdString();
        EXPECT_EQ(w.chat->history().size(), notes + (c.note ? 1 : 0)) << c.reply;
        EXPECT_EQ(as::读版本账("custom_code@c1").size(), versions);
        EXPECT_FALSE(w.backtest_running());
    }
    EXPECT_EQ(w.flow->doing(), 1);
}

TEST_F(WorkshopWindowTest, AChatReplyIsWrittenInBacktestedAndFillsTheVerifyBar) {
    LocalHttpServer server({stream_reply(reply_with(kOneTrade))});
    AIWorkshopWindow w(context(&server));
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    w.chat->input_edit()->setPlainText(QStringLiteral("给我一笔多单"));
    w.chat->send_current_input();
    ASSERT_TRUE(QTest::qWaitFor([&] { return as::读版本账("custom_code@c1").size() == 2; }, 10000));
    EXPECT_EQ(w.editor->toPlainText().toStdString(), kOneTrade);
    EXPECT_TRUE(w.patch_bar->text().startsWith("✏ AI 代码已自动写入 V2（+"));
    ASSERT_TRUE(settle(w));
    const auto ledger = as::读版本账("custom_code@c1");
    ASSERT_TRUE(ledger[1].有成绩());
    EXPECT_EQ(ledger[1].成绩["笔数"], 1);
    EXPECT_TRUE(w.status_text().startsWith("V2 回测完成：收益 ")) << w.status_text().toStdString();
    EXPECT_TRUE(w.verify->table->text().contains(QStringLiteral("本版"))) << w.verify->table->text().toStdString();
    // This version, and buy-and-hold of the same scope, drawn (no base yet: V1 has no score).
    ASSERT_EQ(w.verify->canvas->series().size(), 2u);
    EXPECT_TRUE(w.flow->done().contains(4));
    EXPECT_TRUE(QString::fromStdString(w.chat->history().back().content).startsWith("✅ V2 已回测完毕"));
    // The request carried the editor code and the requirements, and the strips show what was packed.
    const Json body = Json::parse(server.requests().front().body);
    const Json& sent = body["messages"];
    ASSERT_GE(sent.size(), 2u);
    EXPECT_TRUE(sent[sent.size() - 2]["content"].get<std::string>().starts_with("当前编辑区代码（V1）：\n```python\n"));
    EXPECT_TRUE(w.pack_strip->text().contains("编辑区代码 V1"));
}

TEST_F(WorkshopWindowTest, AnUndoOrSecondWriteDuringTheRunAttachesNoScore) {
    AIWorkshopWindow w(context(nullptr, 1500));
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    // Undo of a write while its backtest runs: the version goes, its score is dropped.
    w.on_ai_reply(QString::fromStdString(reply_with(kOneTrade)));
    ASSERT_TRUE(w.backtest_running());
    w.on_patch_link(QStringLiteral("undo"));
    EXPECT_EQ(as::读版本账("custom_code@c1").size(), 1u);
    ASSERT_TRUE(settle(w));
    EXPECT_TRUE(w.status_text().startsWith("回测结果已作废")) << w.status_text().toStdString();
    EXPECT_FALSE(as::读版本账("custom_code@c1")[0].有成绩());

    // Two writes into the blank iteration version: the first run's score does not land on the second code.
    w.iterate_new_version();
    w.on_ai_reply(QString::fromStdString(reply_with(kOneTrade)));
    ASSERT_TRUE(w.backtest_running());
    w.on_ai_reply(QString::fromStdString(reply_with(kNoTrades)));
    EXPECT_EQ(w.status_text(), QString::fromStdString(std::string(ws::回测中文本)));
    ASSERT_TRUE(settle(w));
    const auto ledger = as::读版本账("custom_code@c1");
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[1].code, kNoTrades);
    EXPECT_FALSE(ledger[1].有成绩());
    EXPECT_NE(w.status_text().indexOf("V2 的代码在回测期间改过了"), -1);
}

TEST_F(WorkshopWindowTest, ALoopingDraftFailsAfterTheHostTimeLimit) {
    AIWorkshopContext c = context();
    c.host_time_limit = std::chrono::milliseconds(1500);
    AIWorkshopWindow w(c);
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    w.editor->setPlainText(QStringLiteral("def strategy(df, progress_callback=None):\n    while True:\n        pass\n"));
    w.backtest_current();
    ASSERT_TRUE(w.backtest_running());
    ASSERT_TRUE(settle(w));
    EXPECT_TRUE(w.status_text().startsWith("自动回测失败")) << w.status_text().toStdString();
    EXPECT_TRUE(w.flow->text().contains(QStringLiteral("（失败）")));
    EXPECT_FALSE(as::读版本账("custom_code@c1").back().有成绩());
}

TEST_F(WorkshopWindowTest, TheAutopilotHoldsOffTheOtherDoorsAndReportsInTheChat) {
    // The first model round stalls long enough to knock on every door; then the model finishes.
    LocalHttpServer server({completion(Json::array({call("a", "read_code", Json::object())}), 2500),
                            completion(Json::array({call("b", "finish", Json{{"结论", "原版已够好"}, {"推荐版本", 1}})}))});
    AIWorkshopWindow w(context(&server));
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    w.on_autopilot_clicked();
    ASSERT_TRUE(w.driving());
    EXPECT_EQ(w.autopilot_button->text(), "⏹ 叫停自动驾驶");
    EXPECT_FALSE(w.save_button->isEnabled());
    EXPECT_TRUE(QString::fromStdString(w.chat->history().back().content).startsWith("🤖 自动驾驶出发：多赚一点"));
    w.editor->setPlainText(QString::fromStdString(kNoTrades + "\n# 手改"));
    const std::vector<std::function<void()>> doors = {
        [&] { w.save_current_code(); },
        [&] { w.save_manual_version(); },
        [&] { w.backtest_current(); },
        [&] { w.on_ai_reply(QString::fromStdString(reply_with(kOneTrade))); },
        [&] { w.rollback(); },
        [&] { w.iterate_new_version(); },
        [&] { w.run_verify_segment(); },
        [&] { w.promote_to_tree(); },
    };
    for (const auto& door : doors) {
        door();
        EXPECT_TRUE(w.status_text().startsWith("🤖 自动驾驶正在改版本")) << w.status_text().toStdString();
        EXPECT_EQ(as::读版本账("custom_code@c1").size(), 1u);
        EXPECT_FALSE(w.backtest_running());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.driving() && w.autopilot_button->text() == "🤖 自动驾驶"; }, 30000));
    bool reported = false;
    for (const auto& m : w.chat->history()) reported |= m.content.rfind("🏁 **自动驾驶收工**（AI收工）", 0) == 0;
    EXPECT_TRUE(reported);
    EXPECT_TRUE(w.save_button->isEnabled());
    // The conversation of the run's strategy holds the report.
    bool stored = false;
    for (const Json& e : as::读对话("custom_code@c1")) stored |= e["content"].get<std::string>().rfind("🏁", 0) == 0;
    EXPECT_TRUE(stored);
}

TEST_F(WorkshopWindowTest, DestroyingTheWindowStopsAndJoinsTheDraftRunAndTheAutopilot) {
    // A model round that would stall for a minute, and a draft that loops within a two-minute limit.
    LocalHttpServer server({completion(Json::array({call("a", "read_code", Json::object())}), 60000)});
    QElapsedTimer timer;
    {
        AIWorkshopWindow w(context(&server));
        ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
        w.editor->setPlainText(QStringLiteral("def strategy(df, progress_callback=None):\n    while True:\n        pass\n"));
        w.backtest_current();
        ASSERT_TRUE(w.backtest_running());
        QTest::qWait(500);
        timer.start();
    }
    EXPECT_LT(timer.elapsed(), 15000);
    {
        AIWorkshopWindow w(context(&server));
        ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c2")));
        w.on_autopilot_clicked();
        ASSERT_TRUE(w.driving());
        QTest::qWait(300);
        timer.restart();
    }
    EXPECT_LT(timer.elapsed(), 15000);
}

TEST_F(WorkshopWindowTest, PromotionIsSeenByTheOwnersTreeAndKeepsNewerChanges) {
    auto owner_tree = std::make_unique<tree::StrategyTree>();
    AIWorkshopContext c = context();
    c.owner_tree = owner_tree.get();
    AIWorkshopWindow w(c);
    const std::string parent = first_builtin_id();
    ASSERT_TRUE(w.load_strategy(QString::fromStdString(parent)));
    w.editor->setPlainText(QString::fromStdString(kNoTrades));
    w.save_current_code();
    // The owner's tree changes the tree file after the workshop's tree was read.
    Json& owner_state = owner_tree->state_for_edit();
    owner_state["groups"][0]["strategies"].push_back(
        Json{{"instance_id", "custom_code@c1"}, {"base_id", "custom_code"}, {"name", "主窗新建"}});
    owner_tree->commit();
    w.promote_to_tree();
    EXPECT_TRUE(asked_subtitle_.startsWith("把当前版本（V2）保存为「"));
    EXPECT_TRUE(asked_text_.endsWith("-V2"));
    const Json* child = owner_tree->strategy_entry(QStringLiteral("custom_code@c2"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ((*child)["name"], "子策略甲");
    EXPECT_EQ((*child)["parent_instance_id"], parent);
    EXPECT_NE(owner_tree->strategy_entry(QStringLiteral("custom_code@c1")), nullptr);
    EXPECT_NE(w.tree->strategy_entry(QStringLiteral("custom_code@c1")), nullptr);
    const Json saved = strategy_tree_model::load_tree_state();
    EXPECT_TRUE(strategy_tree_model::find_strategy(saved, "custom_code@c1").has_value());
    EXPECT_TRUE(strategy_tree_model::find_strategy(saved, "custom_code@c2").has_value());
    EXPECT_EQ(as::读版本账(parent).back().上树名, "子策略甲");
    EXPECT_TRUE(w.status_text().startsWith(QStringLiteral("已转正上树：子策略甲（挂在「"))) << w.status_text().toStdString();
}

TEST_F(WorkshopWindowTest, EntryRunsTheQuickWord) {
    LocalHttpServer server({stream_reply("先看病历。")});
    AIWorkshopWindow w(context(&server));
    w.open_with_context(QStringLiteral("custom_code@c1"), QStringLiteral("甲"), QStringLiteral("深挖"));
    EXPECT_EQ(w.current_name(), "甲");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.chat->busy() && !server.requests().empty(); }, 10000));
    const Json body = Json::parse(server.requests().front().body);
    EXPECT_EQ(body["messages"].back()["content"], std::string(ws::快捷指令[0].提示));
    w.open_with_context(QStringLiteral("custom_code@c1"), {}, QStringLiteral("迭代"));
    EXPECT_EQ(as::读版本账("custom_code@c1").back().来源, "迭代");
    w.close();
    EXPECT_FALSE(as::读对话("custom_code@c1").empty());
}

}  // namespace
}  // namespace orrery::ui::ai_workshop
