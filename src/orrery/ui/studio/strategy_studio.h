#pragma once
// The strategy studio: a multi-tab editor of user strategy files, one tab per strategy instance
// with its lineage as a breadcrumb above the code. A save passes two gates, the interpreter's
// compiler (syntax) and the code gate (safety), keeps one backup of the previous file and replaces
// the file through a temporary sibling in one step; every failure is told in a message. "运行回测"
// only asks for a backtest (backtest_requested), and only for a tab without unsaved changes.
//
// The editor's Save key saves its tab too.
//
// Closing the window only hides it: its tabs, unsaved text included, stay for the next
// open_strategy. Before the program exits, its owner calls confirm_unsaved_before_exit.
#include <map>
#include <string>

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;

namespace orrery::ui {
class CodeEditor;
}

namespace orrery::ui::studio {

class PythonHighlighter;

// The studio window's style sheet.
extern const char STUDIO_QSS[];

// The breadcrumb HTML: the ancestors grey and joined by " ▸ " (each followed by one), the last name
// bold yellow; every name escaped. Empty without names.
QString breadcrumb_html(const QStringList& names);

// The lineage a tab shows: blank names dropped (kept ones untrimmed); the display name alone when
// none is left.
QStringList effective_lineage(const QStringList& lineage_names, const QString& display_name);

// The editing page of one strategy instance.
class StudioTab : public QWidget {
    Q_OBJECT
public:
    StudioTab(const QString& instance_id, const QString& display_name, const QStringList& lineage_names,
              const QString& code, QWidget* parent = nullptr);

    bool is_dirty() const;

    const QString instance_id;
    const QString display_name;
    QString breadcrumb_text;
    QLabel* breadcrumb_label = nullptr;
    CodeEditor* editor = nullptr;
    PythonHighlighter* highlighter = nullptr;
};

// The answer to the question before closing a modified tab.
enum class CloseChoice { save, discard, cancel };

class StrategyStudioWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StrategyStudioWindow(QWidget* parent = nullptr);

    // Opens (or focuses) the tab of an instance and brings the window to the front. False, with a
    // message, when the strategy's file exists but cannot be read; no tab is added then.
    bool open_strategy(const QString& instance_id, const QString& display_name, const QStringList& lineage_names);

    // The save pipeline on one tab; true when the file was written.
    bool save_tab(StudioTab* tab);
    // Whether any tab holds unsaved changes.
    bool has_unsaved_changes() const;
    // Asks about every modified tab in turn (save / discard / cancel). False when the user cancelled
    // or a save failed: the program should then not exit. True when nothing unsaved is left to lose.
    bool confirm_unsaved_before_exit();

    StudioTab* current_tab() const;
    StudioTab* tab(const QString& instance_id) const;
    int tab_count() const;

    QTabWidget* tab_widget = nullptr;
    QPushButton* backtest_button = nullptr;
    QPushButton* save_button = nullptr;

signals:
    void backtest_requested(const QString& instance_id);

protected:
    // The two message boxes; tests may override them to answer without a modal loop.
    virtual void alert(const QString& title, const QString& message);
    virtual CloseChoice ask_save_before_close(const QString& display_name);

private:
    void on_save_clicked();
    void on_backtest_clicked();
    void goto_line(StudioTab* tab, int line);
    void refresh_tab_title(StudioTab* tab);
    void update_button_state();
    void on_tab_close_requested(int index);
    // Writes the text through backup and temporary file; the failure's text, empty on success.
    QString write_strategy_file(const QString& instance_id, const std::string& text);

    std::map<QString, StudioTab*> tabs_;
};

}  // namespace orrery::ui::studio
