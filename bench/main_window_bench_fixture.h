#pragma once
// What the main-window benchmarks share: message boxes that stay silent, and one temporary
// installation with demo market data (L9999 and NI9999) whose backtest children run the built
// executable. Made once per process, on first use; removed by release_demo_install() at exit.
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

#include "demo_data/demo_data.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/support/paths.h"
#include "orrery/ui/main/main_window.h"

namespace orrery::bench {

class QuietDialogs : public orrery::ui::main::MainWindowDialogs {
public:
    void inform(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
};

inline QTemporaryDir* demo_install = nullptr;

inline void ensure_demo_install() {
    if (demo_install != nullptr) return;
    auto* install = demo_install = new QTemporaryDir;
    ::setenv("OR_PROJECT_DIR", install->path().toLocal8Bit().constData(), 1);
    ::setenv("LOCALAPPDATA", (install->path() + "/local").toLocal8Bit().constData(), 1);
    orrery::demo::DemoOptions options;
    options.symbols = {"L9999", "NI9999"};
    options.write_csv = false;
    orrery::demo::generate_demo_data(orrery::support::project_dir(), options);
    orrery::backtest::set_child_executable(ORRERY_EXECUTABLE);
}

inline void release_demo_install() {
    delete demo_install;
    demo_install = nullptr;
}

}  // namespace orrery::bench
