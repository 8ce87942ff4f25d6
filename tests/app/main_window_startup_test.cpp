// The executable end to end on demo market data, offscreen: it opens the main window, loads the
// default strategy on L9999 at period 15 and shows the first backtest, run in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/auxiliary/consent_log.h"
#include "run_executable.h"

namespace orrery::app {
namespace {

TEST(MainWindowStartUp, ShowsTheFirstBacktestOfTheDefaultStrategy) {
    testkit::InstallTree tree;
    demo::DemoOptions options;
    options.symbols = {"L9999"};
    options.trading_days = 40;
    options.write_csv = false;
    demo::generate_demo_data(tree.root(), options);
    // The user agreement was accepted before: the start goes straight to the main window.
    auxiliary::record_consent(auxiliary::CONSENT_USER_AGREEMENT, auxiliary::AGREEMENT_VERSION);
    // A world of its own, so that no other instance of the program stands in the way.
    const std::filesystem::path box = tree.root() / ("replay-sandbox-main-window-" + std::to_string(::getpid()));
    testkit::ScopedEnv sandbox("OR_REPLAY_SANDBOX_DIR", box.string());
    testkit::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    testkit::ScopedEnv local("LOCALAPPDATA", (tree.root() / "local").string());

    platform::ChildProcess app({testing_support::kExecutable, {}, std::nullopt, 0});
    const std::regex shown(R"(\[switch-ui\] L9999 15 turtle_breakout report=[0-9.]+s chart=[0-9.]+s header=[0-9.]+s rows=([0-9]+) trades=([0-9]+))");
    std::smatch match;
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        const bool ended = app.wait_for(0.1);
        err = app.standard_error();
        found = std::regex_search(err, match, shown);
        if (ended) break;
    }
    app.terminate();
    app.wait_for(10);
    ASSERT_TRUE(found) << err;
    EXPECT_GT(std::stoi(match[1].str()), 0);
    EXPECT_GT(std::stoi(match[2].str()), 0) << "the demo data gives the turtle breakout trades";
    EXPECT_THAT(err, testing::HasSubstr("[switch-timing] L9999 15 turtle_breakout load="));
}

}  // namespace
}  // namespace orrery::app
