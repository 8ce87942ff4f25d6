#pragma once
// The strategy workshop tab: the user composes a strategy from registry modules without code — a
// direction, entry conditions that must all hold or of which one suffices, optional filters and
// exits, each module a row with a check box and its parameters — runs a preview backtest of it and
// stores it in the combo library as a formal strategy.
//
// The panel owns the combo state, compiles it into the preview strategy and talks to the library.
// The host (the main window) runs the backtest on preview_ready, registers stored strategies in
// the strategy tree on formal_created, calls refresh_period_gate after a period switch and
// notify_backtest_finished after every accepted backtest. Everything runs on the user-interface
// thread; every failure shows as a red line inside the panel.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "orrery/support/json_fwd.h"

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orrery::workshop {
class ComboLibrary;
class PreviewRuns;
struct PreviewStart;
}  // namespace orrery::workshop

namespace orrery::ui::workshop {

class DrawerSection;
class LibraryDialog;
class ModuleRow;

// The panel's style sheet with the check-mark image path put in; without a path the image
// declaration is removed whole.
QString panel_qss(const QString& check_uri);

class WorkshopPanel : public QWidget {
    Q_OBJECT
public:
    // Gives the host's current chart period name ("15", "1交易日", ...).
    using PeriodSupplier = std::function<QString()>;

    // Without a supplier the period is "1d", which is no minute period.
    explicit WorkshopPanel(PeriodSupplier period_supplier = {}, QWidget* parent = nullptr);
    ~WorkshopPanel() override;

    // ---- combo state
    // "both", "long" or "short": the checked direction button.
    QString direction() const;
    QString entry_mode() const { return entry_mode_; }
    // {"name": "", "direction", "entry_mode", "modules": [{"id", "params"}...]}: every checked,
    // unblocked row in row order.
    Json current_combo() const;
    // Shows a library item's (or a bare combo's) combo and links the panel to the item's id.
    void load_combo(const Json& item);
    // The library item the panel shows unchanged; nothing after any edit.
    const std::optional<std::string>& active_item_id() const { return active_item_id_; }

    // ---- period gate (the host calls this after switching its chart period)
    void refresh_period_gate();

    // ---- preview run and last-run recording
    // Runs the panel's combo (attributed to the linked library item).
    void run_current();
    // Checks and compiles the combo into the preview strategy, then emits preview_ready; a refusal
    // shows in the error line and changes nothing.
    void run_combo(const Json& combo, const std::optional<std::string>& item_id);
    // A run of a library item (from the library window): attributed to its id.
    void run_library_item(const Json& item);
    // Records an accepted backtest of the preview strategy as the pending item's last run. Returns
    // whether it was recorded.
    bool notify_backtest_finished(const QString& strategy_id, const QString& symbol, const QString& period,
                                  double return_rate);
    std::optional<std::string> pending_run_item_id() const;

    // ---- store
    // Checks the combo, asks for name, category, tags and note, stores it in the library and makes
    // it a formal strategy (formal_created). The outcome shows in the summary line.
    void save_current();
    // Makes a library item a formal strategy (formal_created) without storing anything.
    void make_formal(const Json& item);
    // The library bar: opens the combo library window (built once, reloaded on every later opening).
    void open_library();
    // The library window; null until first opened.
    LibraryDialog* library_dialog() const { return library_dialog_; }

    // ---- widgets (read by tests and screenshots)
    QPushButton* lib_button = nullptr;
    QLineEdit* search_edit = nullptr;
    DrawerSection* direction_section = nullptr;
    DrawerSection* entry_section = nullptr;
    DrawerSection* filter_section = nullptr;
    DrawerSection* exit_section = nullptr;
    QLabel* warn_label = nullptr;
    QLabel* error_label = nullptr;
    QLabel* summary_label = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* run_button = nullptr;
    std::map<QString, QPushButton*> direction_buttons;
    std::map<QString, QPushButton*> mode_buttons;

    // One display group of a drawer: its caption, the divider above it (null for a drawer's first
    // group) and its rows.
    struct Group {
        QLabel* caption = nullptr;
        QFrame* divider = nullptr;
        std::vector<ModuleRow*> rows;
    };
    const std::vector<ModuleRow*>& rows() const { return rows_; }
    const std::vector<Group>& groups() const { return groups_; }
    // The row of a module id; null when there is none.
    ModuleRow* row(std::string_view module_id) const;

signals:
    void preview_ready(const QString& instance_id, const QString& display_name);
    void formal_created(const QString& instance_id, const QString& name);

protected:
    void showEvent(QShowEvent* event) override;
    // The store's questions; tests may override them to answer without a modal loop.
    // The save dialog's item, or nothing when cancelled.
    virtual std::optional<Json> ask_save_item(const Json& combo);
    virtual bool confirm_overwrite(const QString& name);

private:
    void load_into_rows(const Json& item, bool keep_link);
    void set_mode(const QString& mode);
    void on_changed();
    void refresh_summary();
    void apply_period_gate();
    void apply_search(const QString& text);
    void refresh_lib_count();
    void show_error(const QString& message);
    // Runs `write` (which checks and writes the preview) and emits preview_ready, or shows why not.
    void start_preview(const std::function<orrery::workshop::PreviewStart()>& write);
    void reload_visible_library();

    PeriodSupplier period_supplier_;
    std::unique_ptr<orrery::workshop::ComboLibrary> library_;
    std::unique_ptr<orrery::workshop::PreviewRuns> previews_;
    std::optional<std::string> active_item_id_;
    LibraryDialog* library_dialog_ = nullptr;
    QString entry_mode_ = QStringLiteral("and");
    QButtonGroup* direction_group_ = nullptr;
    QButtonGroup* mode_group_ = nullptr;
    QVBoxLayout* sections_layout_ = nullptr;
    std::vector<ModuleRow*> rows_;
    std::vector<Group> groups_;
};

}  // namespace orrery::ui::workshop
