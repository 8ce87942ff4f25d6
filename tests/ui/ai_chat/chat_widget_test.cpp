// The chat panel against a local chat-completions server: streamed pieces, stop mid-stream, a
// failure dropping the partial reply, the input keys, the host hooks, a messages builder that fails,
// and a panel closed over a silent server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <QThread>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "fixtures/local_http_server.h"
#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ai/prompts.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/chat_widget.h"

namespace orrery::ui::ai_chat {
namespace {

using ai::core::AIConfig;
using ai::core::AIGateway;
using ai::core::AuditLog;
using ai::core::DeepSeekClient;
using ai::core::UsageStore;
using testkit::HttpReply;
using testkit::LocalHttpServer;

// A streamed reply of the chat-completions service: one event line per piece, `pause_ms` apart.
HttpReply stream_reply(const std::vector<std::string>& pieces, int pause_ms = 0, bool done = true) {
    std::vector<std::string> lines;
    for (const std::string& piece : pieces) {
        lines.push_back("data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", piece}}}}})}}.dump());
        lines.emplace_back("");
    }
    if (done) lines.emplace_back("data: [DONE]");
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
    reply.pieces = LocalHttpServer::sse_pieces(lines, pause_ms);
    return reply;
}

class ChatPanelTest : public testing::Test {
protected:
    std::shared_ptr<AIGateway> gateway_for(const LocalHttpServer& server, double read_timeout = 5.0) {
        AIConfig cfg;
        cfg.api_base = server.base_url();
        cfg.api_key = "sk-test";
        DeepSeekClient::Options options;
        options.stream_read_timeout_seconds = read_timeout;
        auto client = std::make_shared<DeepSeekClient>(cfg, std::make_shared<UsageStore>(), options);
        return std::make_shared<AIGateway>(client, std::make_shared<AuditLog>());
    }

    static bool wait_idle(ChatWidget& panel, int ms = 10000) {
        return QTest::qWaitFor([&] { return !panel.busy(); }, ms);
    }
    static QString html_of(ChatWidget& panel) { return panel.transcript()->toHtml(); }
    static QString text_of(ChatWidget& panel) { return panel.transcript()->toPlainText(); }

    static void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    }

    testkit::InstallTree tree_;
};

TEST_F(ChatPanelTest, PiecesStreamIntoTheTranscriptAndTheReplyIsStored) {
    LocalHttpServer server({stream_reply({"均线", "**金叉**，", "顺势做多。"}, 160)});
    ChatWidget panel("ai.equity_review", gateway_for(server), [] { return std::string("回测事实底稿：\n总盈亏 100"); });
    QSignalSpy finished(&panel, &ChatWidget::reply_finished);
    QStringList seen_while_streaming;
    QObject::connect(panel.render_timer(), &QTimer::timeout, [&] { seen_while_streaming << text_of(panel); });

    panel.send_message("讲讲这条曲线");
    EXPECT_TRUE(panel.busy());
    EXPECT_FALSE(panel.send_button()->isEnabled());
    EXPECT_TRUE(panel.stop_button()->isEnabled());
    EXPECT_EQ(panel.quota_label()->text(), "请求中…");
    EXPECT_TRUE(text_of(panel).contains("正在思考…（已等待 0 秒）"));
    EXPECT_TRUE(panel.render_timer()->isActive());
    ASSERT_TRUE(wait_idle(panel));

    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toString(), "均线**金叉**，顺势做多。");
    const std::vector<ChatMessage> expected = {{"user", "讲讲这条曲线"}, {"assistant", "均线**金叉**，顺势做多。"}};
    EXPECT_EQ(panel.history(), expected);
    EXPECT_TRUE(panel.send_button()->isEnabled());
    EXPECT_FALSE(panel.stop_button()->isEnabled());
    EXPECT_FALSE(panel.render_timer()->isActive());
    EXPECT_TRUE(panel.quota_label()->text().contains("本小时 1/120 次"));
    EXPECT_TRUE(text_of(panel).contains("均线金叉，顺势做多。"));
    EXPECT_FALSE(text_of(panel).contains("▌"));
    EXPECT_FALSE(text_of(panel).contains("正在思考"));
    // The timer redrew the running reply with its cursor at least once.
    EXPECT_TRUE(std::any_of(seen_while_streaming.begin(), seen_while_streaming.end(),
                            [](const QString& text) { return text.contains("▌"); }));

    // The request carried the system prompt, the host's context and the conversation.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json messages = support::json_loads(requests[0].body)["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (Json{{"role", "system"}, {"content", std::string(ai::STRATEGY_SYSTEM_PROMPT)}}));
    EXPECT_EQ(messages[1], (Json{{"role", "system"}, {"content", "当前上下文：\n回测事实底稿：\n总盈亏 100"}}));
    EXPECT_EQ(messages[2], (Json{{"role", "user"}, {"content", "讲讲这条曲线"}}));
}

TEST_F(ChatPanelTest, StopMidStreamKeepsThePiecesReceived) {
    LocalHttpServer server({stream_reply({"第一段", "第二段", "第三段", "第四段"}, 250)});
    ChatWidget panel("ai.manager", gateway_for(server));
    QSignalSpy finished(&panel, &ChatWidget::reply_finished);
    panel.send_message("写个策略");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.pending_reply().empty(); }, 5000));
    panel.stop_generation();
    EXPECT_TRUE(panel.busy());  // the buttons change when the request has ended
    ASSERT_TRUE(wait_idle(panel));
    ASSERT_EQ(finished.count(), 1);
    const std::string reply = finished[0][0].toString().toStdString();
    EXPECT_TRUE(reply == "第一段" || reply == "第一段第二段") << reply;
    ASSERT_EQ(panel.history().size(), 2u);
    EXPECT_EQ(panel.history()[1], (ChatMessage{"assistant", reply}));
    EXPECT_FALSE(text_of(panel).contains("第四段"));
}

TEST_F(ChatPanelTest, AFailureDropsThePartialReplyAndLeavesANote) {
    HttpReply cut = stream_reply({"半句", "话"}, 10, false);
    cut.cut = true;
    HttpReply limited;
    limited.status = 429;
    limited.reason = "Too Many Requests";
    limited.pieces = {{"{\"error\":{\"message\":\"slow down\"}}", 0}};
    LocalHttpServer server({cut, limited});
    ChatWidget panel("ai.manager", gateway_for(server));
    panel.set_status_prefixes({"⚠"});
    QSignalSpy finished(&panel, &ChatWidget::reply_finished);

    panel.send_message("第一问");
    ASSERT_TRUE(wait_idle(panel));
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(panel.history().size(), 2u);
    EXPECT_EQ(panel.history()[1].role, "assistant");
    EXPECT_EQ(panel.history()[1].content.rfind("⚠ 请求失败（unknown）：", 0), 0u) << panel.history()[1].content;
    EXPECT_FALSE(text_of(panel).contains("半句"));
    EXPECT_TRUE(panel.pending_reply().empty());
    // A short failure note is a centred status line.
    EXPECT_TRUE(html_of(panel).contains("align=\"center\""));

    panel.send_message("第二问");
    ASSERT_TRUE(wait_idle(panel));
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(panel.history().size(), 4u);
    EXPECT_EQ(panel.history()[3].content.rfind("⚠ 请求失败（rate_limit）：", 0), 0u) << panel.history()[3].content;
    // The failure note went out with the second request like any assistant message.
    const Json second = support::json_loads(server.requests().at(1).body)["messages"];
    EXPECT_EQ(second[2]["content"], panel.history()[1].content);
}

TEST_F(ChatPanelTest, AFailingMessagesBuilderLeavesANoteAndTheIdlePanel) {
    LocalHttpServer server({stream_reply({"不该发出"})});
    std::vector<ChatMessage> handed;
    ChatWidget panel("ai.manager", gateway_for(server), {}, [&](const std::string& text, std::vector<ChatMessage> history) {
        handed = history;
        if (text == "坏") throw std::runtime_error("策略文件读不出来");
        return Json::array({Json{{"role", "user"}, {"content", "组装后：" + text}}});
    });
    QSignalSpy finished(&panel, &ChatWidget::reply_finished);

    panel.send_message("坏");
    EXPECT_FALSE(panel.busy());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(panel.history().size(), 2u);
    EXPECT_EQ(panel.history()[1], (ChatMessage{"assistant", "⚠ 组装消息失败：策略文件读不出来"}));
    EXPECT_FALSE(text_of(panel).contains("正在思考"));
    EXPECT_TRUE(text_of(panel).contains("策略文件读不出来"));
    EXPECT_FALSE(panel.render_timer()->isActive());
    EXPECT_TRUE(panel.send_button()->isEnabled());
    EXPECT_FALSE(panel.stop_button()->isEnabled());
    EXPECT_NE(panel.quota_label()->text(), "请求中…");

    // The builder alone assembles the messages; it got a copy ending with the new user message.
    panel.send_message("好");
    ASSERT_TRUE(wait_idle(panel));
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed.back(), (ChatMessage{"user", "好"}));
    const Json sent = support::json_loads(server.requests().at(0).body)["messages"];
    EXPECT_EQ(sent, Json::array({Json{{"role", "user"}, {"content", "组装后：好"}}}));
}

TEST_F(ChatPanelTest, InputKeysSendStepAndASendDuringARequest) {
    LocalHttpServer server({stream_reply({"一", "二", "三"}, 150), stream_reply({"好"})});
    ChatWidget panel("ai.manager", gateway_for(server));
    QStringList stepped;
    panel.set_send_step([&](const QString& text) {
        stepped << text;
        panel.send_message(text);
    });
    QPlainTextEdit* input = panel.input_edit();

    // Blank input sends nothing and stays; plain Enter breaks the line.
    input->setPlainText("  \n ");
    press(input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(input->toPlainText(), "  \n ");
    input->clear();
    input->setFocus();
    QTest::keyClicks(input, "ab");
    press(input, Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(input->toPlainText(), "ab\n");
    EXPECT_TRUE(stepped.isEmpty());

    // Ctrl+Shift+keypad Enter sends the trimmed text through the host's step.
    press(input, Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(stepped, QStringList{"ab"});
    EXPECT_TRUE(input->toPlainText().isEmpty());
    EXPECT_TRUE(panel.busy());

    // Ctrl+Enter while the request runs keeps what was typed, and sends nothing.
    input->setPlainText("下一个问题");
    press(input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(input->toPlainText(), "下一个问题");
    EXPECT_EQ(stepped.size(), 1);
    // A host's send_message during the request is ignored.
    panel.send_message("插队");
    EXPECT_EQ(panel.history().size(), 1u);
    ASSERT_TRUE(wait_idle(panel));

    // The send button goes through the step as well.
    panel.send_button()->click();
    EXPECT_EQ(stepped, (QStringList{"ab", "下一个问题"}));
    ASSERT_TRUE(wait_idle(panel));
    const std::vector<ChatMessage> expected = {
        {"user", "ab"}, {"assistant", "一二三"}, {"user", "下一个问题"}, {"assistant", "好"}};
    EXPECT_EQ(panel.history(), expected);
}

TEST_F(ChatPanelTest, WaitingSecondsAndAContextProviderThatFails) {
    HttpReply slow = stream_reply({"到了"});
    slow.pieces.front().pause_ms = 400;
    LocalHttpServer server({slow});
    double clock = 100.0;
    ChatWidget panel("ai.manager", gateway_for(server), [] () -> std::string { throw std::runtime_error("没有结果"); });
    panel.set_monotonic_clock([&] { return clock; });
    panel.send_message("问");
    EXPECT_TRUE(text_of(panel).contains("已等待 0 秒"));
    clock = 102.9;
    panel.render_transcript();
    EXPECT_TRUE(text_of(panel).contains("已等待 2 秒"));
    ASSERT_TRUE(wait_idle(panel));
    const Json sent = support::json_loads(server.requests().at(0).body)["messages"];
    ASSERT_EQ(sent.size(), 2u);  // the system prompt and the user's message: no context
    EXPECT_EQ(sent[1]["content"], "问");

    // A host that replaces the history sees exactly the new conversation.
    panel.set_history({{"assistant", "载入的对话"}});
    EXPECT_EQ(text_of(panel).trimmed(), "AI：\n载入的对话");
}

TEST_F(ChatPanelTest, StatusLinesCountCodePointsWithEmoji) {
    LocalHttpServer server({stream_reply({"不会用到"})});
    ChatWidget panel("ai.manager", gateway_for(server));
    std::string note_220 = "🔬";
    for (int i = 0; i < 219; ++i) note_220 += "研";
    const std::string note_221 = note_220 + "究";
    const auto centred = [&] { return html_of(panel).count("align=\"center\""); };

    panel.set_history({{"assistant", note_220}, {"assistant", note_221}, {"user", "🔬 用户的话"}});
    EXPECT_EQ(centred(), 0);  // no prefixes: every note is an AI block
    panel.set_status_prefixes({"🔬"});
    panel.render_transcript();
    EXPECT_EQ(centred(), 1);  // 220 code points is a status line, 221 and the user's message are not
    panel.set_history({{"assistant", "🔬 ```短代码```"}});
    EXPECT_EQ(centred(), 0);
}

TEST_F(ChatPanelTest, ClosingAPanelOverASilentServerCancelsTheTransfer) {
    HttpReply silent = stream_reply({"开头"}, 0, false);
    silent.stall_ms = 60000;
    LocalHttpServer server({silent});
    auto panel = std::make_unique<ChatWidget>("ai.manager", gateway_for(server, 120.0));
    panel->send_message("问");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->pending_reply().empty(); }, 5000));
    panel->stop_generation();  // a stop alone waits for the next line, which never comes
    QTest::qWait(50);
    EXPECT_TRUE(panel->busy());
    const auto start = std::chrono::steady_clock::now();
    panel.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
}

// Sends the pieces of a reply one by one as the test releases them, then holds until stopped.
class SteppedClient : public ai::core::ChatClient {
public:
    explicit SteppedClient(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback& on_delta,
                                    const ai::core::StopCheck& should_stop, std::optional<int64_t>) override {
        std::string sent;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            while (released.load() <= static_cast<int>(i) && !should_stop()) QThread::msleep(1);
            if (should_stop()) break;
            on_delta(pieces_[i]);
            sent += pieces_[i];
        }
        while (!should_stop()) QThread::msleep(1);
        return {sent, 1};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return "离线回放 · 本小时 0/120 次 · 本月 0.0/200 万token"; }
    std::atomic<int> released{0};

private:
    std::vector<std::string> pieces_;
};

// What a reader sees of a document: every block's text, its background, margins and alignment,
// and each run's weight, colour and family.
QStringList look_of(const QTextDocument& document) {
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        QString line = QStringLiteral("[%1|%2|%3,%4,%5|%6]")
                           .arg(block.text(), format.background().color().name())
                           .arg(format.leftMargin())
                           .arg(format.topMargin())
                           .arg(format.bottomMargin())
                           .arg(int(format.alignment()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            line += QStringLiteral(" {%1 %2 %3 %4}")
                        .arg(it.fragment().text())
                        .arg(chars.fontWeight())
                        .arg(chars.foreground().color().name(), chars.fontFamilies().toStringList().join(','));
        }
        out << line;
    }
    return out;
}

TEST(ChatPanelRedraw, StreamingRedrawsLookLikeAWholeRedraw) {
    const testkit::InstallTree tree;
    const std::vector<std::string> pieces = {"先看表：\n| 品种 | 收益率 |\n| --- | ---: |\n| RB | 1", "2% |\n\n代码：\n```py",
                                             "thon\nx = 1\n```\n**完**"};
    auto client = std::make_shared<SteppedClient>(pieces);
    auto gateway = std::make_shared<AIGateway>(client, std::make_shared<AuditLog>());
    ChatWidget panel("ai.manager", gateway);
    panel.set_status_prefixes({"✅"});
    panel.set_history({{"user", "问 `a`"}, {"assistant", "✅ 好"}, {"assistant", "| a |\n|---|\n| b |"}});
    panel.send_message("再来");

    const auto matches_whole_redraw = [&] {
        TranscriptRenderer fresh;
        const std::optional<int64_t> waited =
            panel.waiting_since() ? std::optional<int64_t>(0) : std::nullopt;
        QTextDocument whole;
        whole.setHtml(support::to_qstring(
            fresh.render(panel.history(), panel.status_prefixes(), panel.pending_reply(), waited)));
        const QStringList got = look_of(*panel.transcript()->document());
        const QStringList want = look_of(whole);
        for (int i = 0; i < std::max(got.size(), want.size()); ++i) {
            if (got.value(i) != want.value(i)) {
                ADD_FAILURE() << "block " << i << "\n shown: " << got.value(i).toStdString() << "\n whole: " << want.value(i).toStdString();
                return false;
            }
        }
        return true;
    };
    panel.render_transcript();
    EXPECT_TRUE(matches_whole_redraw()) << look_of(*panel.transcript()->document()).join("\n").toStdString();
    std::string streamed;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        streamed += pieces[i];
        client->released = static_cast<int>(i) + 1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.pending_reply() == streamed; }, 5000));
        panel.render_transcript();
        EXPECT_TRUE(matches_whole_redraw()) << i << "\n" << look_of(*panel.transcript()->document()).join("\n").toStdString();
    }
    // A host change to the history while the reply streams shows at the next redraw.
    panel.history().push_back({"assistant", "✅ 插入的笔记"});
    panel.render_transcript();
    EXPECT_TRUE(matches_whole_redraw());
    panel.stop_generation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, 5000));
    EXPECT_TRUE(matches_whole_redraw());
    EXPECT_EQ(panel.history().back().content, pieces[0] + pieces[1] + pieces[2]);
}

TEST(ChatPanelStop, AStopBeforeAnyTextAddsNoReply) {
    const testkit::InstallTree tree;
    auto client = std::make_shared<SteppedClient>(std::vector<std::string>{"永远不会发出"});
    ChatWidget panel("ai.manager", std::make_shared<AIGateway>(client, std::make_shared<AuditLog>()));
    QSignalSpy finished(&panel, &ChatWidget::reply_finished);
    panel.send_message("");  // a host's empty message is sent as it is
    panel.stop_generation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, 5000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toString(), "");
    const std::vector<ChatMessage> expected = {{"user", ""}};
    EXPECT_EQ(panel.history(), expected);
    EXPECT_FALSE(panel.transcript()->toPlainText().contains("正在思考"));
}

}  // namespace
}  // namespace orrery::ui::ai_chat
