#pragma once
// The AI workshop window: one strategy developed together with the AI. The strategy tree on the
// left, the AI chat in the centre, the code editor with the strip of draft versions on the right,
// the verify bar at the bottom. Every code change becomes a draft version of the loaded strategy;
// an AI reply holding a whole strategy file passes both gates, is written in and backtested at once
// on a worker thread; the autopilot works on its own thread within a budget; an accepted draft is
// promoted into the strategy tree as a lineage child. Nothing is published from here.
//
// The logic lives headless in ai/workshop; this class wires widgets to it. Every handler runs on
// the user-interface thread; results of the draft backtest and the autopilot arrive as queued
// calls. A close only hides the window; destroying it stops the draft backtest and the autopilot
// (their strategy-host children cancelled) and joins their threads.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "orrery/ai/assistant/manager.h"
#include "orrery/ai/workshop/draft_runner.h"
#include "orrery/ai/workshop/runs.h"
#include "orrery/ai/workshop/versions.h"
#include "orrery/support/json_fwd.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QTimer;

namespace orrery::ai::core {
class AIGateway;
}
namespace orrery::ai::workshop {
class AutopilotBridge;
}
namespace orrery::ui {
class CodeEditor;
}
namespace orrery::ui::ai_chat {
class ChatWidget;
}
namespace orrery::ui::tree {
class StrategyTree;
}

namespace orrery::ui::ai_workshop {

class FlowBar;
class PythonHighlighter;
class VerifyBar;

// What the owner (the main window) lends the workshop. Every member is optional.
struct AIWorkshopContext {
    std::function<QString()> current_symbol;  // the owner's symbol code, such as "RB9999"
    std::function<QString()> current_period;  // one of PERIODS
    // The owner's strategy tree: after a promotion it gets the saved tree state and is rebuilt.
    QPointer<tree::StrategyTree> owner_tree;
    // Unlock check of the locked segment; default: the research ledger's.
    ai::workshop::解锁检查 unlock_check;
    // The symbols of the selector; default: the market database's liquid symbols.
    std::function<std::vector<std::string>()> list_symbols;
    // Bars of the draft backtests and the autopilot; default: the market data loader.
    ai::workshop::BarLoader bar_loader;
    // The chat's and the autopilot's gateway; default: the process-wide one.
    std::shared_ptr<ai::core::AIGateway> gateway;
    std::chrono::milliseconds host_time_limit{std::chrono::seconds(120)};
    // Modal questions, replaceable in tests: the promoted child's name (subtitle, pre-filled text)
    // and the autopilot's goal and budget (strategy name). Default: the name and autopilot dialogs.
    std::function<std::pair<QString, bool>(QWidget*, const QString& subtitle, const QString& text)> ask_child_name;
    struct AutopilotAnswer {
        QString goal;
        int versions = 4;
        int minutes = 10;
    };
    std::function<std::optional<AutopilotAnswer>(QWidget*, const QString& strategy_name)> ask_autopilot;
    // Opening the modal dialogs (diff, history, big comparison, AI settings); tests turn it off.
    bool modal_dialogs = true;
};

class AIWorkshopWindow : public QWidget {
    Q_OBJECT
public:
    explicit AIWorkshopWindow(AIWorkshopContext context = {}, QWidget* parent = nullptr);
    ~AIWorkshopWindow() override;

    // The one entry: loads the strategy (when the id is not empty), shows and raises the window,
    // then runs the quick word: "迭代" makes the next version, any other word sends the prompt of
    // the first quick command whose label contains it ("深挖", "讲解").
    void open_with_context(const QString& strategy_id = {}, const QString& strategy_name = {},
                           const QString& quick = {});
    // Makes the strategy current; a load that fails is reported and leaves the previous one loaded.
    bool load_strategy(const QString& strategy_id, const QString& strategy_name = {});

    // ---- state for the owner and for tests ----
    const std::string& current_id() const { return current_id_; }
    const std::string& current_name() const { return current_name_; }
    bool backtest_running() const;
    bool driving() const;
    QString status_text() const;

    // ---- operations behind the buttons (public for the owner's entries and for tests) ----
    void on_ai_reply(const QString& text);
    void on_patch_link(const QString& href);
    void iterate_new_version();
    void save_current_code();
    void save_manual_version();
    void backtest_current();
    void rollback();
    void run_verify_segment();
    void cycle_base();
    void promote_to_tree();
    void on_autopilot_clicked();
    void quick_prompt(const QString& prompt);
    void view_version(const QString& draft_id, long long n);
    void refresh_versions();
    void refresh_verify();
    void chat_note(const QString& text);

    // ---- widgets ----
    QLabel* strategy_chip = nullptr;
    QComboBox* symbol_combo = nullptr;
    QComboBox* period_combo = nullptr;
    QComboBox* segment_combo = nullptr;
    QPushButton* settings_button = nullptr;
    QPushButton* collapse_button = nullptr;
    QPushButton* run_button = nullptr;
    tree::StrategyTree* tree = nullptr;
    QLabel* journey = nullptr;
    FlowBar* flow = nullptr;
    QPushButton* iterate_button = nullptr;
    QPushButton* autopilot_button = nullptr;
    QLabel* report_strip = nullptr;
    QLabel* pack_strip = nullptr;
    ai_chat::ChatWidget* chat = nullptr;
    std::vector<QPushButton*> quick_buttons;
    QWidget* code_pane = nullptr;
    QHBoxLayout* version_row = nullptr;
    QPushButton* history_button = nullptr;
    QLabel* patch_bar = nullptr;
    CodeEditor* editor = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* save_code_button = nullptr;
    QPushButton* save_button = nullptr;
    VerifyBar* verify = nullptr;
    PythonHighlighter* highlighter = nullptr;
    QTimer* dirty_timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_top_bar(class QVBoxLayout* root);
    QWidget* build_chat_column();
    QWidget* build_code_pane();
    void populate_symbol_period();
    void on_segment_changed(const QString& segment);
    bool guard_lock_segment();
    void toggle_code_pane();
    void notice(const QString& title, const QString& text, bool warn = false);
    void set_status(const QString& text);
    void send_and_mark(const QString& text);
    Json build_messages(const std::string& text, const Json& history);
    void show_packed_detail();
    void undo_ai_write();
    void show_diff(const QString& old_text, const QString& new_text, const QString& title);
    void refresh_dirty_state();
    bool held_off(const char* action);
    void start_backtest(const ai::assistant::草稿版本& version);
    void on_backtest_done(const ai::workshop::回测单& run, Json score, Json baseline);
    void on_backtest_failed(const ai::workshop::回测单& run, const std::string& message);
    void on_tree_version_clicked(const QString& strategy_id, const QString& strategy_name, const QString& draft_id);
    void open_history();
    void rollback_to_draft(const QString& draft_id);
    void set_base_draft(const QString& draft_id);
    void open_big_compare();
    void open_ai_settings();
    void set_driving(bool driving);
    void start_autopilot(const QString& goal, int versions, int minutes);
    void on_ap_event(const QString& text);
    void on_ap_done(const QString& report_json);
    void on_ap_failed(const QString& message);
    void note_for_run_strategy(const std::string& text);
    void save_conversation();
    std::string editor_text() const;
    std::string scope_symbol() const;
    std::string scope_period() const;

    AIWorkshopContext context_;
    ai::assistant::研究总管 manager_;
    ai::assistant::上下文 chat_context_;
    std::string current_id_;
    std::string current_name_;
    std::string current_base_id_;
    std::string base_draft_id_;
    std::string last_packed_;
    std::optional<Json> last_ai_write_;
    std::optional<ai::workshop::持有基线> holding_;
    ai::workshop::DraftBacktestRunner* runner_ = nullptr;
    ai::workshop::AutopilotBridge* ap_bridge_ = nullptr;
    std::string ap_strategy_id_;
    QSplitter* splitter_ = nullptr;
};

}  // namespace orrery::ui::ai_workshop
