#include "orrery/ui/ai_chat/chat_widget.h"

#include <chrono>
#include <cmath>
#include <exception>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/ai/core/gateway.h"
#include "orrery/ai/prompts.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/chat_worker.h"

namespace orrery::ui::ai_chat {

const char* const CHAT_QSS =
    "QTextBrowser { background: #0b1216; color: #dce7ee; border: 1px solid #2e3f4a; border-radius: 3px;"
    " font-size: 13px; padding: 6px; }"
    "QPlainTextEdit { background: #070c0f; color: #ffffff; border: 1px solid #3a4a54; border-radius: 2px;"
    " font-size: 13px; padding: 4px; }"
    "QPlainTextEdit:focus { border-color: #1f8fce; }"
    "QPushButton { background: #121b22; color: #dce7ee; border: 1px solid #3a4a54; border-radius: 2px;"
    " padding: 5px 14px; }"
    "QPushButton:hover { border-color: #7fd7ff; }"
    "QPushButton#sendButton { background: #125d96; color: #ffffff; border-color: #1f8fce; font-weight: bold; }"
    "QPushButton#sendButton:hover { background: #1670b5; }"
    "QPushButton:disabled { color: #5c6b74; border-color: #2a3841; }"
    "QLabel#quotaLabel { color: #6f8694; font-size: 11px; }";

namespace {

constexpr int RENDER_INTERVAL_MS = 150;

Json wire(const ChatMessage& message) { return Json{{"role", message.role}, {"content", message.content}}; }

}  // namespace

ChatWidget::ChatWidget(QString feature_id, std::shared_ptr<ai::core::AIGateway> gateway,
                       ContextProvider context_provider, MessagesBuilder messages_builder, QWidget* parent)
    : QWidget(parent),
      feature_id_(std::move(feature_id)),
      gateway_(gateway ? std::move(gateway) : ai::core::gateway()),
      context_provider_(std::move(context_provider)),
      messages_builder_(std::move(messages_builder)) {
    render_timer_ = new QTimer(this);
    render_timer_->setInterval(RENDER_INTERVAL_MS);
    connect(render_timer_, &QTimer::timeout, this, &ChatWidget::render_transcript);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    transcript_ = new QTextBrowser(this);
    transcript_->setOpenExternalLinks(false);
    transcript_->setUndoRedoEnabled(false);  // the running block is replaced at every redraw
    layout->addWidget(transcript_, 1);

    input_edit_ = new QPlainTextEdit(this);
    input_edit_->setPlaceholderText(QStringLiteral("向 AI 提问（Ctrl+Enter 发送）…"));
    input_edit_->setFixedHeight(72);
    input_edit_->setTabChangesFocus(true);
    input_edit_->installEventFilter(this);
    layout->addWidget(input_edit_);

    auto* row = new QHBoxLayout;
    quota_label_ = new QLabel(this);
    quota_label_->setObjectName(QStringLiteral("quotaLabel"));
    row->addWidget(quota_label_, 1);
    stop_button_ = new QPushButton(QStringLiteral("停止"), this);
    stop_button_->setEnabled(false);
    connect(stop_button_, &QPushButton::clicked, this, &ChatWidget::stop_generation);
    row->addWidget(stop_button_);
    send_button_ = new QPushButton(QStringLiteral("发送"), this);
    send_button_->setObjectName(QStringLiteral("sendButton"));
    connect(send_button_, &QPushButton::clicked, this, &ChatWidget::send_current_input);
    row->addWidget(send_button_);
    layout->addLayout(row);

    setStyleSheet(QString::fromUtf8(CHAT_QSS));
    refresh_quota();
}

ChatWidget::~ChatWidget() { finish_thread_now(); }

// A request still running when the panel goes: its transfer is cancelled and its thread awaited,
// so the thread never outlives the panel that owns it. Its reports are no longer wanted.
void ChatWidget::finish_thread_now() {
    if (thread_ == nullptr) return;
    if (worker_) {
        disconnect(worker_, nullptr, this, nullptr);
        worker_->stop_requested = true;
        worker_->abort_requested = true;
    }
    disconnect(thread_, nullptr, this, nullptr);
    thread_->quit();
    thread_->wait();
    thread_ = nullptr;
}

double ChatWidget::now() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ChatWidget::refresh_quota() {
    try {
        quota_label_->setText(support::to_qstring(gateway_->quota_text()));
    } catch (const std::exception& error) {
        quota_label_->setText(QString::fromUtf8(error.what()));
    }
}

void ChatWidget::set_history(std::vector<ChatMessage> history) {
    history_ = std::move(history);
    render_transcript();
}

bool ChatWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            send_current_input();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatWidget::send_current_input() {
    const QString text = input_edit_->toPlainText().trimmed();
    if (text.isEmpty()) return;
    // A send during a request would be refused: the typed text stays in the box for later.
    if (busy()) return;
    input_edit_->clear();
    if (send_step_) {
        send_step_(text);
    } else {
        send_message(text);
    }
}

Json ChatWidget::build_messages(const std::string& text) const {
    if (messages_builder_) return messages_builder_(text, history_);
    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", std::string(ai::STRATEGY_SYSTEM_PROMPT)}});
    if (context_provider_) {
        std::string context;
        try {
            context = context_provider_();
        } catch (const std::exception&) {
            context.clear();  // a failing provider adds no context; the request goes on without it
        }
        if (!context.empty()) messages.push_back(Json{{"role", "system"}, {"content", "当前上下文：\n" + context}});
    }
    for (const ChatMessage& message : history_) messages.push_back(wire(message));
    return messages;
}

void ChatWidget::send_message(const QString& text) {
    if (busy()) return;
    const std::string user_text = support::from_qstring(text);
    history_.push_back(ChatMessage{"user", user_text});
    pending_reply_.clear();
    waiting_since_ = now();
    quota_label_->setText(QStringLiteral("请求中…"));
    render_transcript();

    Json messages;
    try {
        messages = build_messages(user_text);
    } catch (const std::exception& error) {
        // No request starts: the failure is told in the transcript and the panel is idle again.
        waiting_since_.reset();
        history_.push_back(ChatMessage{"assistant", std::string("⚠ 组装消息失败：") + error.what()});
        render_transcript();
        refresh_quota();
        return;
    }

    send_button_->setEnabled(false);
    stop_button_->setEnabled(true);

    thread_ = new QThread(this);
    auto* worker = new ChatWorker(gateway_, support::from_qstring(feature_id_), std::move(messages));
    worker_ = worker;
    worker->moveToThread(thread_);

    connect(thread_, &QThread::started, worker, &ChatWorker::run);
    connect(worker, &ChatWorker::delta, this, &ChatWidget::on_delta);
    connect(worker, &ChatWorker::finished, this, &ChatWidget::on_finished);
    connect(worker, &ChatWorker::failed, this, &ChatWidget::on_failed);
    // quit is thread-safe: called on the request's thread it needs no event loop of the panel's.
    connect(worker, &ChatWorker::finished, thread_, &QThread::quit, Qt::DirectConnection);
    connect(worker, &ChatWorker::failed, thread_, &QThread::quit, Qt::DirectConnection);
    // The worker goes with its thread: deferred deletes are carried out as the thread finishes.
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread_, &QThread::finished, this, &ChatWidget::on_thread_done);

    thread_->start();
    render_timer_->start();
}

void ChatWidget::stop_generation() {
    if (worker_) worker_->stop_requested = true;
}

void ChatWidget::on_delta(const QString& piece) { pending_reply_ += support::from_qstring(piece); }

void ChatWidget::on_finished(const QString& text) {
    waiting_since_.reset();
    if (!text.isEmpty()) pending_reply_ = support::from_qstring(text);
    const std::string reply = std::move(pending_reply_);
    pending_reply_.clear();
    if (!reply.empty()) history_.push_back(ChatMessage{"assistant", reply});
    emit reply_finished(support::to_qstring(reply));
}

void ChatWidget::on_failed(const QString& kind, const QString& message) {
    waiting_since_.reset();
    history_.push_back(
        ChatMessage{"assistant", "⚠ 请求失败（" + support::from_qstring(kind) + "）：" + support::from_qstring(message)});
    pending_reply_.clear();  // text streamed before the failure is dropped
}

void ChatWidget::on_thread_done() {
    if (thread_ != nullptr) thread_->deleteLater();
    thread_ = nullptr;
    worker_ = nullptr;
    waiting_since_.reset();
    send_button_->setEnabled(true);
    stop_button_->setEnabled(false);
    render_timer_->stop();
    render_transcript();
    refresh_quota();
}

void ChatWidget::render_transcript() {
    std::optional<int64_t> waited;
    if (waiting_since_) waited = static_cast<int64_t>(std::trunc(now() - *waiting_since_));
    const std::string& finished = renderer_.history_html(history_, status_prefixes_);
    QTextDocument* document = transcript_->document();
    if (renderer_.history_version() != shown_version_ || document->revision() != shown_revision_) {
        transcript_->setHtml(support::to_qstring(finished));
        shown_version_ = renderer_.history_version();
        tail_start_ = document->characterCount() - 1;
    }
    QTextCursor cursor(document);
    cursor.setPosition(tail_start_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const std::string running = TranscriptRenderer::running_html(pending_reply_, waited);
    if (!running.empty()) {
        // A fragment inserted into a block keeps that block's format for its first paragraph:
        // the running block's own format is put back on it afterwards.
        QTextDocument block;
        block.setHtml(support::to_qstring(running));
        if (tail_start_ > 0) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const int first = cursor.position();
        cursor.insertFragment(QTextDocumentFragment(&block));
        QTextCursor head(document);
        head.setPosition(first);
        head.setBlockFormat(block.begin().blockFormat());
    }
    shown_revision_ = document->revision();
    QScrollBar* bar = transcript_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace orrery::ui::ai_chat
