#include "orrery/ui/main/workbench_host.h"

#include <algorithm>
#include <filesystem>

#include <QCloseEvent>

#include "orrery/support/utf8.h"
#include "orrery/ui/main/main_window.h"

namespace orrery::ui::main {

SimTradingWorkbenchWindow::SimTradingWorkbenchWindow(MainWindow* owner) : QMainWindow(nullptr), owner_(owner) {}

void SimTradingWorkbenchWindow::close_for_exit() {
    really_close_ = true;
    close();
}

void SimTradingWorkbenchWindow::closeEvent(QCloseEvent* event) {
    if (WorkbenchPanel* panel = owner_->workbench_panel()) panel->save_state_now();
    if (really_close_) {
        // The open flag stays: a workbench open at exit reopens at the next start.
        owner_->save_main_window_state();
        QMainWindow::closeEvent(event);
        return;
    }
    // A close by hand hides the window; the panel keeps monitoring and trading behind it.
    event->ignore();
    hide();
    std::error_code ignored;
    std::filesystem::remove(owner_->workbench_flag_path(), ignored);
    owner_->save_main_window_state();
}

QString workbench_window_title(const std::string& sandbox_dir) {
    if (sandbox_dir.empty()) return QStringLiteral("天勤仿真交易工作台");
    std::filesystem::path folder(sandbox_dir);
    if (!folder.has_filename()) folder = folder.parent_path();
    QString name = support::to_qstring(folder.filename().string());
    name.remove(QStringLiteral("replay-sandbox-"));
    return QStringLiteral("【模拟推演中·沙盒世界·%1】仿真交易工作台").arg(name);
}

QSize fit_workbench_size(QSize size, const QRect& available) {
    return {std::min(std::max(size.width(), 1200), available.width()),
            std::min(std::max(size.height(), 760), available.height())};
}

QPoint fit_workbench_frame_position(const QRect& frame, const QRect& available) {
    // QRect's right() and bottom() are the last column and row inside the area.
    const int x = std::min(std::max(frame.x(), available.left()),
                           std::max(available.left(), available.right() - frame.width() + 1));
    const int y = std::min(std::max(frame.y(), available.top()),
                           std::max(available.top(), available.bottom() - frame.height() + 1));
    return {x, y};
}

}  // namespace orrery::ui::main
