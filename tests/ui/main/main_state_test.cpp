#include "orrery/ui/main/main_state.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::ui::main {
namespace {

namespace fs = std::filesystem;

class MainWindowStateFile : public testing::Test {
protected:
    testkit::TempDir dir_;
    fs::path primary_ = dir_ / "runtime" / "orrery-main-window-state.json";
    fs::path fallback_ = dir_ / "local" / "orrery-main-window-state.json";

    void age(const fs::path& path, int seconds) {
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(seconds));
    }
};

TEST_F(MainWindowStateFile, ReadsThePrimaryUnlessTheFallbackIsNewerOrAlone) {
    EXPECT_EQ(load_main_window_state(primary_, fallback_), Json::object()) << "no file: an empty state";

    dir_.write("local/orrery-main-window-state.json", R"({"symbol": "NI9999"})");
    EXPECT_EQ(load_main_window_state(primary_, fallback_)["symbol"], "NI9999") << "the fallback alone";

    dir_.write("runtime/orrery-main-window-state.json", R"({"symbol": "L9999"})");
    age(fallback_, 60);
    EXPECT_EQ(load_main_window_state(primary_, fallback_)["symbol"], "L9999");
    age(primary_, 120);
    EXPECT_EQ(load_main_window_state(primary_, fallback_)["symbol"], "NI9999") << "a newer fallback wins";
}

TEST_F(MainWindowStateFile, DamagedOrEmptyFilesGiveAnEmptyState) {
    for (const char* text : {"", "{", "[1, 2]", "\"text\"", "\xff\xfe"}) {
        dir_.write("runtime/orrery-main-window-state.json", text);
        EXPECT_EQ(load_main_window_state(primary_, fallback_), Json::object()) << text;
    }
}

TEST_F(MainWindowStateFile, SaveFallsBackAndNeverRaises) {
    const Json state = {{"symbol", "L9999"}, {"period", "15"}};
    ASSERT_TRUE(save_main_window_state(primary_, fallback_, state));
    EXPECT_EQ(load_main_window_state(primary_, fallback_), state);

    // The primary cannot be written (its place is a folder): the fallback copy carries a warning.
    fs::remove(primary_);
    fs::create_directories(primary_ / "blocked");
    ASSERT_TRUE(save_main_window_state(primary_, fallback_, state));
    const Json copy = Json::parse(support::read_file(fallback_));
    EXPECT_EQ(copy["symbol"], "L9999");
    EXPECT_TRUE(copy["_state_save_warning"].get<std::string>().starts_with("primary save failed: "));

    // Neither can be written: false and a reason, nothing raised.
    fs::remove(fallback_);
    fs::create_directories(fallback_ / "blocked");
    std::string error;
    EXPECT_FALSE(save_main_window_state(primary_, fallback_, state, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace orrery::ui::main
