#include "app/entry.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/application.h"
#include "app/crash_capture.h"
#include "app/role_script.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/env_guard.h"
#include "orrery/platform/app_identity.h"
#include "orrery/platform/process_protection.h"
#include "orrery/support/error.h"
#include "orrery/support/identity.h"
#include "orrery/support/utf8.h"

namespace orrery::app {
namespace {

bool ends_with_py(const std::string& argument) {
    return support::ascii_lower(argument).ends_with(".py");
}

// The child roles let every error escape; the report goes to standard error and the status is 1.
// The window shows that report to the user as the error of the run, so it is the error's own
// (Chinese) text, never the name of a C++ type.
// Both run user strategy code in this process, behind the sandbox.
int run_child_role(int (*role_main)(const std::vector<std::string>&), std::vector<std::string> arguments) {
    backtest::set_strategy_code_runs_here(true);
    std::string report;
    try {
        return role_main(arguments);
    } catch (const env_guard::ExitRequest& request) {
        return request.status();
    } catch (const Error& error) {
        report = error.message();
    } catch (const std::bad_alloc&) {
        report = "内存不足";
    } catch (const std::exception& error) {
        report = std::string("子进程出错：") + error.what();
    } catch (...) {
        report = "子进程出错：未知的错误";
    }
    std::fputs((report + "\n").c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace

std::vector<std::string> clean_arguments(std::span<const std::string> arguments) {
    std::vector<std::string> cleaned;
    for (size_t i = 0; i < arguments.size();) {
        const std::string& argument = arguments[i];
        if (argument == "-X" && i + 1 < arguments.size()) {
            i += 2;
        } else if (argument == "-u" || argument == "-B" || argument == "-E" || argument == "-s") {
            i += 1;
        } else {
            cleaned.push_back(argument);
            i += 1;
        }
    }
    return cleaned;
}

Role choose_role(std::span<const std::string> cleaned) {
    if (!cleaned.empty() && ends_with_py(cleaned[0])) return Role::RoleScript;
    if (cleaned.size() >= 2 && cleaned[0] == "-m" && cleaned[1] == backtest::SUBPROCESS_RUNNER_MODULE)
        return Role::BacktestChild;
    if (cleaned.size() >= 2 && cleaned[0] == "-m" && cleaned[1] == backtest::STRATEGY_HOST_MODULE)
        return Role::StrategyHost;
    return Role::Application;
}

int frozen_main(int argc, char** argv) {
    // Every role may come to hold secrets (the window holds the AI key and the trading password):
    // no other process of the user reads this one's memory or environment.
    platform::protect_process_memory();
    platform::set_current_process_app_user_model_id(std::string(support::APP_PUBLISHER) + "." +
                                                    std::string(support::APP_NAME));
    ::setenv("OR_FROZEN_BUILD", "1", /*overwrite=*/0);
    // This executable is the packaged program itself, never a foreign interpreter.
    env_guard::set_packaged_build(true);

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> cleaned = clean_arguments(arguments);
    switch (choose_role(cleaned)) {
    case Role::RoleScript:
        // A role script's process is a child of its own: user strategies it runs run here.
        backtest::set_strategy_code_runs_here(true);
        return run_role_script(cleaned);
    case Role::BacktestChild:
        // The child runs in a session of its own, out of reach of the terminal's signals: it ends
        // when the thread that started it (and waits for it) ends, or at once if that has already.
        if (const pid_t parent = ::getppid(); ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent)
            return 1;
        return run_child_role(backtest::subprocess_main, {cleaned.begin() + 2, cleaned.end()});
    case Role::StrategyHost:
        return run_child_role(backtest::strategy_host_main, {cleaned.begin() + 2, cleaned.end()});
    case Role::Application:
        break;
    }
    return run_application(argc, argv);
}

}  // namespace orrery::app
