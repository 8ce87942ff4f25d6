#pragma once
// The streaming AI chat panel that AI windows embed: a transcript in light Markdown, an input box
// (Ctrl+Enter sends, Enter breaks the line), a quota line, a stop and a send button. One request at
// a time runs on a thread of its own (ChatWorker); its pieces are collected and the transcript is
// redrawn every 150 ms while it runs, the finished messages' HTML kept between redraws.
//
// Host hooks:
// - a context provider, asked at each request, whose text goes in as a second system message;
// - a messages builder that alone assembles the messages of a request (the panel adds nothing);
//   when it fails, the panel adds a "⚠" note with the error and goes back to idle, sending nothing;
// - a send step put in front of send_message: every send, those from the input box included, goes
//   through it, and it calls send_message to go on;
// - the history, which a host reads, replaces or appends to and then calls render_transcript.
//
// A redraw sets the whole transcript only when the history changed; while a reply streams it
// replaces the running block at the document's end, so its cost does not grow with the history.
//
// Closing the panel while a request runs cancels the transfer and waits for the request's thread
// (about a second at most), never for the stream's read time-out.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "orrery/support/json_fwd.h"
#include "orrery/ui/ai_chat/transcript.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;
class QThread;
class QTimer;

namespace orrery::ai::core {
class AIGateway;
}

namespace orrery::ui::ai_chat {

class ChatWorker;

// The panel's style sheet.
extern const char* const CHAT_QSS;

class ChatWidget : public QWidget {
    Q_OBJECT
public:
    using ContextProvider = std::function<std::string()>;
    // (the user's text, a copy of the history ending with it) -> the messages of the request.
    using MessagesBuilder = std::function<Json(const std::string& text, std::vector<ChatMessage> history)>;
    using SendStep = std::function<void(const QString& text)>;
    using MonotonicClock = std::function<double()>;  // seconds

    // No gateway: the process-wide one.
    explicit ChatWidget(QString feature_id, std::shared_ptr<ai::core::AIGateway> gateway = nullptr,
                        ContextProvider context_provider = {}, MessagesBuilder messages_builder = {},
                        QWidget* parent = nullptr);
    ~ChatWidget() override;

    const QString& feature_id() const { return feature_id_; }
    const std::shared_ptr<ai::core::AIGateway>& gateway() const { return gateway_; }

    // ---- host hooks --------------------------------------------------------------------------
    void set_context_provider(ContextProvider provider) { context_provider_ = std::move(provider); }
    void set_messages_builder(MessagesBuilder builder) { messages_builder_ = std::move(builder); }
    // Puts `step` in front of send_message; an empty step restores the direct send.
    void set_send_step(SendStep step) { send_step_ = std::move(step); }
    void set_status_prefixes(std::vector<std::string> prefixes) { status_prefixes_ = std::move(prefixes); }
    const std::vector<std::string>& status_prefixes() const { return status_prefixes_; }

    const std::vector<ChatMessage>& history() const { return history_; }
    std::vector<ChatMessage>& history() { return history_; }  // the host calls render_transcript after a change
    void set_history(std::vector<ChatMessage> history);       // replaces it and redraws

    // The messages a request for `text` sends; the history already ends with its user message.
    Json build_messages(const std::string& text) const;

    // ---- state -------------------------------------------------------------------------------
    bool busy() const { return thread_ != nullptr; }
    const std::string& pending_reply() const { return pending_reply_; }
    std::optional<double> waiting_since() const { return waiting_since_; }
    void set_monotonic_clock(MonotonicClock clock) { clock_ = std::move(clock); }

    QTextBrowser* transcript() const { return transcript_; }
    QPlainTextEdit* input_edit() const { return input_edit_; }
    QLabel* quota_label() const { return quota_label_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* send_button() const { return send_button_; }
    QTimer* render_timer() const { return render_timer_; }

    // Sets the quota line from the gateway (hosts call it after the AI settings change).
    void refresh_quota();

public slots:
    // Starts a request with `text` as the user's message, sent unchanged; ignored while one runs.
    void send_message(const QString& text);
    // Sends the input box's trimmed text through the send step; blank input, or a request still
    // running, leaves the box as it is.
    void send_current_input();
    void stop_generation();
    void render_transcript();

signals:
    // The final text of a reply that ended normally (also when empty); it is already in the history.
    void reply_finished(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_delta(const QString& piece);
    void on_finished(const QString& text);
    void on_failed(const QString& kind, const QString& message);
    void on_thread_done();

private:
    double now() const;
    void finish_thread_now();

    QString feature_id_;
    std::shared_ptr<ai::core::AIGateway> gateway_;
    ContextProvider context_provider_;
    MessagesBuilder messages_builder_;
    SendStep send_step_;
    MonotonicClock clock_;
    std::vector<std::string> status_prefixes_;
    std::vector<ChatMessage> history_;
    TranscriptRenderer renderer_;
    // What the transcript shows: the history of renderer_ version `shown_version_` up to the
    // position `tail_start_`, then the running request's block; `shown_revision_` is the
    // document's revision after the panel's last change (any other change forces a full redraw).
    std::size_t shown_version_ = 0;
    int shown_revision_ = -1;
    int tail_start_ = 0;

    QThread* thread_ = nullptr;
    QPointer<ChatWorker> worker_;
    std::string pending_reply_;
    std::optional<double> waiting_since_;

    QTimer* render_timer_ = nullptr;
    QTextBrowser* transcript_ = nullptr;
    QPlainTextEdit* input_edit_ = nullptr;
    QLabel* quota_label_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* send_button_ = nullptr;
};

}  // namespace orrery::ui::ai_chat
