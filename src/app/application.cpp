#include "app/application.h"

#include <QIcon>
#include <QMessageBox>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/crash_capture.h"
#include "app/qt_application.h"
#include "app/sandbox_clock.h"
#include "orrery/env_guard.h"
#include "orrery/platform/app_identity.h"
#include "orrery/platform/message_box.h"
#include "orrery/support/error.h"
#include "orrery/support/identity.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"
#include "orrery/marketdata/realtime_schema.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/ui/consent_gate.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/single_instance.h"
#include "orrery/ui/kit/wheel_guard.h"

namespace orrery::app {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A window can be shown: a display is named and Qt is not told to draw off screen.
bool gui_available() {
    if (const char* platform = non_empty_env("QT_QPA_PLATFORM")) {
        const std::string name = platform;
        if (name.starts_with("offscreen") || name.starts_with("minimal") || name.starts_with("vnc")) return false;
    }
    return non_empty_env("DISPLAY") != nullptr || non_empty_env("WAYLAND_DISPLAY") != nullptr;
}

// The message box of a refused start comes before the application object: a short-lived one
// carries it.
bool show_gui_message_box(const std::string& title, const std::string& text, unsigned style) {
    if (!gui_available()) return false;
    static int argc = 1;
    static char name[] = "orrery";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> temporary;
    if (QCoreApplication::instance() == nullptr) temporary = std::make_unique<QApplication>(argc, argv);
    QMessageBox box(style & platform::MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information,
                    support::to_qstring(title), support::to_qstring(text), QMessageBox::Ok);
    if (style & platform::MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return true;
}

void apply_logo_and_identity(QApplication& app) {
    const std::filesystem::path logo = app_logo_path();
    std::error_code error;
    if (std::filesystem::exists(logo, error)) {
        app.setWindowIcon(QIcon(QString::fromStdString(logo.string())));
        platform::set_current_process_app_user_model_id(LOGO_APP_USER_MODEL_ID);
    }
    // The desktop groups the windows by this name.
    QGuiApplication::setDesktopFileName(support::to_qstring(platform::current_process_app_user_model_id()));
}

}  // namespace

bool switch_to_replay_sandbox(std::string_view sandbox_dir) {
    if (sandbox_dir.empty()) return false;
    const std::filesystem::path box{std::string(sandbox_dir)};
    trading::runtime_env::update([&](trading::RuntimeEnv& env) {
        env.trading_db_path = box / "trading.sqlite3";
        env.realtime_db_path = box / "realtime.sqlite3";
        env.workbench_state_path = box / "state.json";
        env.fallback_workbench_state_path = box / "state.fallback.json";
    });
    marketdata::set_trading_db_path(box / "trading.sqlite3");
    marketdata::set_realtime_db_path(box / "realtime.sqlite3");
    marketdata::set_realtime_tick_db_path(box / "realtime.sqlite3");
    auto clock = std::make_shared<SandboxClock>(box / "clock.txt");
    trading::runtime_env::update([&](trading::RuntimeEnv& env) { env.clock = clock; });
    return true;
}

std::filesystem::path app_logo_path() {
    return support::project_dir() / "orrery" / "ui" / "assets" / "app-logo.png";
}

int application_main(int& argc, char** argv) {
    platform::set_message_box_presenter(show_gui_message_box);
    env_guard::bootstrap_process(UI_ROLE, /*ui_popup=*/true);
    install_crash_capture();
    try {
        const char* sandbox = std::getenv(support::REPLAY_SANDBOX_ENV);
        const std::string sandbox_dir = sandbox != nullptr ? sandbox : "";
        switch_to_replay_sandbox(sandbox_dir);

        // Declared before the application object, so it is given back right after that object goes.
        const auto guard = std::make_unique<ui::SingleInstanceGuard>(ui::single_instance_key(sandbox_dir));
        if (!guard->is_owner()) {
            const std::string line = guard->refusal_message() + "\n";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
            return 0;
        }
        if (const std::string notice = guard->start_notice(); !notice.empty()) {
            std::fputs((notice + "\n").c_str(), stderr);
            std::fflush(stderr);
        }

        OrreryApplication app(argc, argv);
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        apply_logo_and_identity(app);
        ui::install_wheel_guard(app);

        if (!ui::ensure_user_agreement(nullptr)) return 0;
        ui::main::MainWindow window;
        window.showMaximized();
        return app.exec();
    } catch (const env_guard::ExitRequest&) {
        throw;
    } catch (...) {
        // The full report goes to the crash log and the error stream; the user is told in a
        // sentence of ours, with the library's own words in brackets, never a type name.
        const std::exception_ptr error = std::current_exception();
        excepthook(error);
        platform::show_message_box(support::APP_TITLE,
                                   "程序启动失败：" + user_error_text(error) + "\n详细记录在 " + crash_log_path().string(),
                                   platform::MB_ICONERROR);
        return 1;
    }
}

int run_application(int argc, char** argv) {
    try {
        return application_main(argc, argv);
    } catch (const env_guard::ExitRequest& request) {
        return request.status();
    } catch (...) {
        report_error(std::current_exception());
        return 1;
    }
}

}  // namespace orrery::app
