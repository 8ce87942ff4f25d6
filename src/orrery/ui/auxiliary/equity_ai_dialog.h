#pragma once
// The equity-curve AI window: the facts sheet of one backtest on the left (computed by the program
// before the window opened) and an AI chat on the right that gets the sheet as context with every
// request. The window sends its fixed first prompt while it is being built; the newest usable answer
// can be saved as a Markdown report or handed to the AI strategy editor's chat input.
//
// The window is a plain top-level widget. It keeps no copy of the answers: the chat's history is the
// only store. Everything runs on the user-interface thread; the chat runs each request on a thread of
// its own.
#include <filesystem>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace orrery::ai::core {
class AIGateway;
}

namespace orrery::ui::ai_chat {
class ChatWidget;
}

namespace orrery::ui {

// The prompt sent when the window is built.
extern const char* const EQUITY_AI_FIRST_PROMPT;
// The opening line of the text handed to the strategy editor's chat.
extern const char* const EQUITY_AI_HANDOFF_LEAD;
// How many code points of the answer go to the strategy editor.
inline constexpr std::size_t EQUITY_AI_HANDOFF_MAX_CODE_POINTS = 3000;

// The default folder of saved interpretations: docs/ai-reports in the installation folder.
std::filesystem::path ai_reports_dir();

// The newest usable answer of a chat history: the latest assistant entry that is not a failure note
// (beginning with "⚠"); empty when there is none.
std::string last_usable_reply(const ai_chat::ChatWidget& chat);

// The text of a saved report: heading, time line (`generated_at`, minutes), the facts in a fenced
// block and the answer, ending with one line break.
std::string equity_report_text(const std::string& facts_text, const std::string& reply, const QString& generated_at);

// The text handed to the editor: the lead line and the answer's first 3000 code points.
QString equity_handoff_text(const std::string& reply);

// What the window needs of its owner. `open_editor_chat` opens the owner's AI strategy editor with no
// particular strategy and returns its chat panel, or none when the editor is not available (the owner
// then tells the user itself). Without it the hand-off button is disabled.
struct EquityAIOwner {
    std::function<ai_chat::ChatWidget*()> open_editor_chat;
};

class EquityAIDialog : public QWidget {
    Q_OBJECT
public:
    // No gateway: the process-wide one.
    EquityAIDialog(QString facts_text, const QString& title_text, EquityAIOwner owner = {}, QWidget* parent = nullptr,
                   std::shared_ptr<ai::core::AIGateway> gateway = nullptr);

    QString last_reply() const;
    void save_report();
    void send_to_editor();

    const QString& facts_text() const { return facts_text_; }
    QPushButton* save_button = nullptr;
    QPushButton* to_editor_button = nullptr;
    QTextBrowser* facts_view = nullptr;
    ai_chat::ChatWidget* chat = nullptr;

    // The user-facing steps, replaceable by tests: the save-file question (empty: cancelled) and the
    // message boxes (`warning` false: information). Texts are shown as plain text.
    std::function<QString(const QString& default_path)> ask_save_path;
    std::function<void(bool warning, const QString& title, const QString& text)> show_message;

private:
    EquityAIOwner owner_;
    QString facts_text_;
};

}  // namespace orrery::ui
