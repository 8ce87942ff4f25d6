#pragma once
// The trading workbench as the main window sees it: the panel interface it reaches the workbench
// through, and the top-level window that hosts the panel.
//
// Closing the host window by hand only hides it: the panel, its timers, threads and trading
// connection keep running, and the next opening shows the same window and panel. Only the main
// window, at application exit, closes it for good (close_for_exit), which leaves the open flag in
// place so that the workbench reopens at the next start.
#include <map>
#include <set>
#include <string>

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "orrery/support/json_fwd.h"

namespace orrery::ui::main {

class MainWindow;

// The workbench panel the host window shows; the workbench library provides the real one.
class WorkbenchPanel : public QWidget {
public:
    using QWidget::QWidget;
    // Writes the workbench state file at once instead of on its debounce.
    virtual void save_state_now() = 0;
    // Creates the task keyed by strategy id, symbol and period from a hand-off record, or merges
    // the record into the task stored under that key; true when the task is new. Raises on failure.
    virtual bool add_strategy_task(const Json& task) = 0;
    // The tasks, by key.
    virtual std::map<std::string, Json>& tasks() = 0;
    // Redraws the panes that show any of these tasks.
    virtual void refresh_visible_panes_for_keys(const std::set<std::string>& keys) = 0;
};

class SimTradingWorkbenchWindow : public QMainWindow {
    Q_OBJECT
public:
    // Top-level (no parent); `owner` is the main window that made it and outlives it.
    explicit SimTradingWorkbenchWindow(MainWindow* owner);

    // Closes for good at application exit: the next close request is accepted.
    void close_for_exit();
    bool closing_for_exit() const { return really_close_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindow* owner_;
    bool really_close_ = false;
};

// "天勤仿真交易工作台", or in a replay sandbox (a non-empty folder) "【模拟推演中·沙盒世界·<name>】仿真交易工作台"
// with "replay-sandbox-" removed from the folder's name.
QString workbench_window_title(const std::string& sandbox_dir);

// The window's own size fitted to the available area: at least 1200 x 760, at most the area.
QSize fit_workbench_size(QSize size, const QRect& available);
// The top-left corner of a frame moved into the available area; against its left or top edge when
// the frame is wider or taller than the area.
QPoint fit_workbench_frame_position(const QRect& frame, const QRect& available);

}  // namespace orrery::ui::main
