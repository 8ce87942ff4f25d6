#include "main_window_shots.h"

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

#include "demo_data/demo_data.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/support/paths.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/profile/profile_panel.h"

bool shoot_main_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    using namespace orrery;
    demo::DemoOptions options;
    options.symbols = {"L9999", "RB9999", "NI9999", "IF9999"};
    options.trading_days = 250;
    options.write_csv = false;
    demo::generate_demo_data(support::project_dir(), options);
    backtest::set_child_executable(ORRERY_EXECUTABLE);

    ui::main::MainWindow window;
    window.resize(1600, 900);
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (!(window.current_result() && !window.is_busy() && window.startup_finished())) {
        if (timer.elapsed() > 60000) {
            std::fprintf(stderr, "main window: no backtest shown: %s\n", qPrintable(window.status_text()));
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Let the chart's delayed overlay refreshes land.
    for (int i = 0; i < 120; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    bool ok = save(window, folder, QStringLiteral("main_window.png"));
    if (auto* tabs = qobject_cast<QTabWidget*>(window.profile()->parentWidget()->parentWidget())) tabs->setCurrentIndex(1);
    ok = save(window, folder, QStringLiteral("main_window_profile.png")) && ok;
    // The workshop tab widens the left pane.
    window.left_tabs()->setCurrentIndex(1);
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    ok = save(window, folder, QStringLiteral("main_window_workshop.png")) && ok;
    window.close();
    return ok;
}
