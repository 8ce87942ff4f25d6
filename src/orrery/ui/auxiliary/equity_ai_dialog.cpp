#include "orrery/ui/auxiliary/equity_ai_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui {

using support::from_qstring;
using support::to_qstring;

const char* const EQUITY_AI_FIRST_PROMPT =
    "请解读这条收益曲线：1) 整体体检；2) 最大的几次回撤各自发生了什么（引用给定的时间与深度）；3) 这个策略当前欠缺什么；"
    "4) 给出可执行的改进方案。只允许引用上下文事实里的数字，不许编造。";
const char* const EQUITY_AI_HANDOFF_LEAD = "根据以下收益曲线解读的改进方案，修改当前策略代码：\n\n";

namespace {

const char* const FAILURE_MARK = "⚠";

void show_plain_box(QWidget* parent, bool warning, const QString& title, const QString& text) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // error messages and paths are never read as markup
    box.exec();
}

}  // namespace

std::filesystem::path ai_reports_dir() { return support::project_dir() / "docs" / "ai-reports"; }

std::string last_usable_reply(const ai_chat::ChatWidget& chat) {
    const auto& history = chat.history();
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->role == "assistant" && it->content.rfind(FAILURE_MARK, 0) != 0) return it->content;
    }
    return {};
}

std::string equity_report_text(const std::string& facts_text, const std::string& reply, const QString& generated_at) {
    return "# AI 收益曲线解读\n\n生成时间：" + from_qstring(generated_at) + "\n\n## 事实底稿\n\n```\n" + facts_text +
           "\n```\n\n## AI 解读\n\n" + reply + "\n";
}

QString equity_handoff_text(const std::string& reply) {
    return to_qstring(EQUITY_AI_HANDOFF_LEAD + support::utf8_truncate(reply, EQUITY_AI_HANDOFF_MAX_CODE_POINTS));
}

EquityAIDialog::EquityAIDialog(QString facts_text, const QString& title_text, EquityAIOwner owner, QWidget* parent,
                               std::shared_ptr<ai::core::AIGateway> gateway)
    : QWidget(parent), owner_(std::move(owner)), facts_text_(std::move(facts_text)) {
    setWindowFlag(Qt::Window, true);
    const QString title = QStringLiteral("AI 解读收益曲线 · ") + title_text;
    setWindowTitle(title);
    resize(1180, 760);
    setStyleSheet(DIALOG_QSS() + QStringLiteral("QWidget { background:#0e151a; color:#dce7ee; } "
                                                "QLabel, QCheckBox, QRadioButton { background:transparent; }"));

    ask_save_path = [this](const QString& default_path) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("保存解读报告"), default_path,
                                            QStringLiteral("Markdown (*.md)"));
    };
    show_message = [this](bool warning, const QString& box_title, const QString& text) {
        show_plain_box(this, warning, box_title, text);
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title_label = new QLabel(title, this);
    title_label->setTextFormat(Qt::PlainText);
    title_label->setStyleSheet(QStringLiteral("color:#ffff00;font-size:16px;font-weight:bold;"));
    header->addWidget(title_label, 1);
    save_button = new QPushButton(QStringLiteral("保存为报告(md)"), this);
    connect(save_button, &QPushButton::clicked, this, &EquityAIDialog::save_report);
    header->addWidget(save_button);
    to_editor_button = new QPushButton(QStringLiteral("把改进方案发到策略编辑器"), this);
    to_editor_button->setEnabled(static_cast<bool>(owner_.open_editor_chat));
    connect(to_editor_button, &QPushButton::clicked, this, &EquityAIDialog::send_to_editor);
    header->addWidget(to_editor_button);
    root->addLayout(header);

    root->addWidget(new HintLabel(QStringLiteral("左侧是程序算好的事实底稿（AI 只允许引用这些数字）；右侧可继续追问。"), this));

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    facts_view = new QTextBrowser(splitter);
    facts_view->setPlainText(facts_text_);
    facts_view->setStyleSheet(
        QStringLiteral("QTextBrowser { background:#0b1216; border:1px solid #2e3f4a; padding:6px; font-size:12px; }"));
    facts_view->setMinimumWidth(340);
    splitter->addWidget(facts_view);

    // The context is read at each request, so every follow-up carries the facts too.
    chat = new ai_chat::ChatWidget(QStringLiteral("ai.equity_review"), std::move(gateway),
                                   [this] { return "回测事实底稿：\n" + from_qstring(facts_text_); });
    splitter->addWidget(chat);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({420, 720});
    root->addWidget(splitter, 1);

    chat->send_message(QString::fromUtf8(EQUITY_AI_FIRST_PROMPT));
}

QString EquityAIDialog::last_reply() const { return to_qstring(last_usable_reply(*chat)); }

void EquityAIDialog::save_report() {
    const std::string reply = last_usable_reply(*chat);
    if (reply.empty()) {
        show_message(false, QStringLiteral("保存报告"), QStringLiteral("还没有可保存的 AI 解读内容。"));
        return;
    }
    const QString folder = QString::fromStdU16String(ai_reports_dir().u16string());
    if (!QDir().mkpath(folder)) {
        // The dialog would open on a folder that is not there; say so instead of ending silently.
        show_message(true, QStringLiteral("保存失败"), QStringLiteral("无法创建报告目录：%1").arg(folder));
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString path = ask_save_path(QDir(folder).filePath(QStringLiteral("收益曲线解读_%1.md").arg(stamp)));
    if (path.isEmpty()) return;

    const QString generated_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QByteArray bytes = QByteArray::fromStdString(equity_report_text(from_qstring(facts_text_), reply, generated_at));
    // Written through a temporary sibling, so a failed write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() || !file.commit()) {
        show_message(true, QStringLiteral("保存失败"), file.errorString());
        return;
    }
    show_message(false, QStringLiteral("保存报告"), QStringLiteral("已保存：") + path);
}

void EquityAIDialog::send_to_editor() {
    const std::string reply = last_usable_reply(*chat);
    if (reply.empty()) {
        show_message(false, QStringLiteral("发送"), QStringLiteral("还没有 AI 解读内容。"));
        return;
    }
    if (!owner_.open_editor_chat) return;
    ai_chat::ChatWidget* editor_chat = owner_.open_editor_chat();
    if (editor_chat == nullptr) return;
    editor_chat->input_edit()->setPlainText(equity_handoff_text(reply));
    QWidget* editor_window = editor_chat->window();
    editor_window->raise();
    editor_window->activateWindow();
}

}  // namespace orrery::ui
