// The equity-curve AI window over a scripted chat client: the first prompt leaves during
// construction with the facts as context, the newest usable answer, report saving (layout, cancel,
// a folder that cannot be written) and the hand-off to the editor's chat cut at 3000 code points.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <variant>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/auxiliary/equity_ai_dialog.h"

namespace orrery::ui {
namespace {

using ai_chat::ChatMessage;
using ai_chat::ChatWidget;

// Answers each request with the next scripted reply (a text, or an AIError of the given kind) and
// records the messages it was sent.
class ScriptedClient : public ai::core::ChatClient {
public:
    struct Failure {
        std::string kind, message;
    };
    using Reply = std::variant<std::string, Failure>;
    explicit ScriptedClient(std::deque<Reply> replies) : replies_(std::move(replies)) {}

    ai::core::ChatReply chat_stream(const Json& messages, const ai::core::DeltaCallback& on_delta,
                                    const ai::core::StopCheck&, std::optional<int64_t>) override {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(messages);
            if (replies_.empty()) throw ai::core::AIError("unknown", "no scripted reply");
            reply = replies_.front();
            replies_.pop_front();
        }
        if (const auto* failure = std::get_if<Failure>(&reply)) throw ai::core::AIError(failure->kind, failure->message);
        on_delta(std::get<std::string>(reply));
        return {std::get<std::string>(reply), 10};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return "脚本"; }

    std::vector<Json> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<Json> requests_;
};

struct Shown {
    bool warning;
    QString title, text;
};

class EquityAIDialogTest : public testing::Test {
protected:
    std::shared_ptr<ai::core::AIGateway> gateway_with(std::deque<ScriptedClient::Reply> replies) {
        client_ = std::make_shared<ScriptedClient>(std::move(replies));
        return std::make_shared<ai::core::AIGateway>(
            client_, std::make_shared<ai::core::AuditLog>((tree_.root() / "runtime" / "ai-audit.json").string()));
    }
    // A window whose boxes are recorded and whose save question answers `save_answer`.
    std::unique_ptr<EquityAIDialog> window_with(std::deque<ScriptedClient::Reply> replies, EquityAIOwner owner = {}) {
        auto window = std::make_unique<EquityAIDialog>(QString::fromUtf8(FACTS), QStringLiteral("双均线 · 螺纹钢 · 15分钟"),
                                                       std::move(owner), nullptr, gateway_with(std::move(replies)));
        window->show_message = [this](bool warning, const QString& title, const QString& text) {
            shown_.push_back({warning, title, text});
        };
        window->ask_save_path = [this](const QString& default_path) {
            offered_paths_ << default_path;
            return save_answer_;
        };
        return window;
    }
    static bool wait_idle(ChatWidget& chat) { return QTest::qWaitFor([&] { return !chat.busy(); }, 10000); }
    static std::string read_bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static constexpr const char* FACTS = "总盈亏 <b>12,345</b> & 最大回撤 -8.2%\n交易 36 笔";
    testkit::InstallTree tree_;
    std::shared_ptr<ScriptedClient> client_;
    std::vector<Shown> shown_;
    QStringList offered_paths_;
    QString save_answer_;
};

TEST_F(EquityAIDialogTest, TheFirstPromptLeavesDuringConstructionWithTheFacts) {
    auto window = window_with({std::string("一、整体体检……"), std::string("回撤集中在 2019 年。")});
    // Sent before the constructor returned and before anyone showed the window.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->chat->busy());
    ASSERT_FALSE(window->chat->history().empty());
    EXPECT_EQ(window->chat->history()[0], (ChatMessage{"user", EQUITY_AI_FIRST_PROMPT}));
    EXPECT_EQ(window->chat->feature_id(), "ai.equity_review");
    ASSERT_TRUE(wait_idle(*window->chat));

    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), "AI 解读收益曲线 · 双均线 · 螺纹钢 · 15分钟");
    const auto labels = window->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == window->windowTitle(); }));
    // Markup in the facts is shown literally.
    EXPECT_EQ(window->facts_view->toPlainText().toStdString(), FACTS);
    EXPECT_FALSE(window->to_editor_button->isEnabled());  // no owner

    // A follow-up carries the facts again; the newest answer is the follow-up's.
    window->chat->send_message(QStringLiteral("2019 年怎么了？"));
    ASSERT_TRUE(wait_idle(*window->chat));
    const auto requests = client_->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const Json& messages : requests) {
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[1], (Json{{"role", "system"}, {"content", std::string("当前上下文：\n回测事实底稿：\n") + FACTS}}));
    }
    EXPECT_EQ(requests[0].back()["content"], EQUITY_AI_FIRST_PROMPT);
    EXPECT_EQ(window->last_reply(), "回撤集中在 2019 年。");
}

TEST_F(EquityAIDialogTest, TheNewestUsableAnswerSkipsFailures) {
    auto window = window_with({ScriptedClient::Failure{"timeout", "读超时"}});
    ASSERT_TRUE(wait_idle(*window->chat));
    // The only answer is a failure: both actions say there is nothing yet.
    ASSERT_EQ(window->chat->history().size(), 2u);
    EXPECT_EQ(window->chat->history()[1].content.rfind("⚠", 0), 0u);
    EXPECT_TRUE(window->last_reply().isEmpty());
    window->save_report();
    window->send_to_editor();
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].title, "保存报告");
    EXPECT_EQ(shown_[0].text, "还没有可保存的 AI 解读内容。");
    EXPECT_EQ(shown_[1].title, "发送");
    EXPECT_EQ(shown_[1].text, "还没有 AI 解读内容。");
    EXPECT_TRUE(offered_paths_.isEmpty());

    const struct {
        std::vector<ChatMessage> history;
        QString expected;
    } cases[] = {
        {{}, ""},
        {{{"user", "问"}, {"assistant", "旧答"}, {"user", "再问"}, {"assistant", "⚠ 请求失败（timeout）：读超时"}}, "旧答"},
        {{{"user", "问"}, {"assistant", "旧答"}, {"user", "再问"}, {"assistant", "新答"}}, "新答"},
        {{{"user", "⚠ 用户的话不算"}}, ""},
    };
    for (const auto& c : cases) {
        window->chat->set_history(c.history);
        EXPECT_EQ(window->last_reply(), c.expected);
    }
}

TEST_F(EquityAIDialogTest, SavingWritesTheReportWhereChosenAndReportsFailures) {
    auto window = window_with({std::string("## 体检\n收益 12,345，回撤 -8.2%。")});
    ASSERT_TRUE(wait_idle(*window->chat));
    const std::filesystem::path reports = tree_.root() / "docs" / "ai-reports";

    // Cancelled: the folder exists, nothing written, nothing shown.
    window->save_report();
    ASSERT_EQ(offered_paths_.size(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(reports));
    EXPECT_TRUE(std::filesystem::is_empty(reports));
    EXPECT_TRUE(shown_.empty());
    const QString offered = offered_paths_[0];
    EXPECT_TRUE(offered.startsWith(QString::fromStdU16String(reports.u16string()) + "/收益曲线解读_")) << offered.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("_\\d{8}_\\d{6}\\.md$")).match(offered).hasMatch()) << offered.toStdString();

    // A name without ".md" is written as chosen, in the fixed layout.
    const std::filesystem::path target = tree_.root() / "解读报告";
    save_answer_ = QString::fromStdU16String(target.u16string());
    window->save_report();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_FALSE(shown_[0].warning);
    EXPECT_EQ(shown_[0].text, "已保存：" + save_answer_);
    const std::string bytes = read_bytes(target);
    const std::string head = "# AI 收益曲线解读\n\n生成时间：";
    ASSERT_EQ(bytes.rfind(head, 0), 0u) << bytes;
    const std::string time = bytes.substr(head.size(), 16);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                    .match(QString::fromStdString(time)).hasMatch()) << time;
    EXPECT_EQ(bytes.substr(head.size() + 16), std::string("\n\n## 事实底稿\n\n```\n") + FACTS +
                                                  "\n```\n\n## AI 解读\n\n## 体检\n收益 12,345，回撤 -8.2%。\n");

    // A folder that cannot be written (its parent is a file): a warning, the old file untouched.
    const std::filesystem::path blocker = tree_.root() / "不是目录";
    std::ofstream(blocker) << "x";
    save_answer_ = QString::fromStdU16String((blocker / "报告.md").u16string());
    window->save_report();
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_TRUE(shown_[1].warning);
    EXPECT_EQ(shown_[1].title, "保存失败");
    EXPECT_FALSE(shown_[1].text.isEmpty());
    EXPECT_EQ(read_bytes(blocker), "x");

    // The reports folder itself cannot be made: a warning before any question.
    std::filesystem::remove_all(tree_.root() / "docs");
    std::ofstream(tree_.root() / "docs") << "x";
    window->save_report();
    EXPECT_EQ(offered_paths_.size(), 3);
    ASSERT_EQ(shown_.size(), 3u);
    EXPECT_EQ(shown_[2].title, "保存失败");
}

TEST_F(EquityAIDialogTest, TheHandOffFillsTheEditorInputWithTheFirst3000CodePoints) {
    // 2999 CJK characters, an emoji as the 3000th, then more that must not arrive.
    std::string reply;
    for (int i = 0; i < 2999; ++i) reply += "改";
    reply += "📈";
    reply += "尾巴<b>";
    ChatWidget editor_chat(QStringLiteral("ai.workshop"), gateway_with({}));
    int opened = 0;
    EquityAIOwner owner{[&]() -> ChatWidget* {
        ++opened;
        return &editor_chat;
    }};
    auto window = window_with({reply}, owner);
    ASSERT_TRUE(wait_idle(*window->chat));
    EXPECT_TRUE(window->to_editor_button->isEnabled());

    window->to_editor_button->click();
    EXPECT_EQ(opened, 1);
    const std::string handed = support::from_qstring(editor_chat.input_edit()->toPlainText());
    const std::string lead = EQUITY_AI_HANDOFF_LEAD;
    ASSERT_EQ(handed.rfind(lead, 0), 0u);
    const std::string body = handed.substr(lead.size());
    EXPECT_EQ(support::utf8_length(body), 3000u);
    EXPECT_EQ(body, reply.substr(0, 2999 * 3 + 4));
    // Filled, not sent.
    EXPECT_FALSE(editor_chat.busy());
    EXPECT_TRUE(editor_chat.history().empty());
    EXPECT_TRUE(shown_.empty());

    // An owner whose editor is not available: nothing changes here.
    editor_chat.input_edit()->clear();
    EquityAIOwner absent{[&]() -> ChatWidget* { ++opened; return nullptr; }};
    auto second = window_with({std::string("短答")}, absent);
    ASSERT_TRUE(wait_idle(*second->chat));
    second->send_to_editor();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace orrery::ui
