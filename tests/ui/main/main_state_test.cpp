#include "orrery/ui/main/main_state.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

TEST(MainWindowTickStatus, CopiesTheCollectorsNewestTickAndStatus) {
    const support::NaiveTime now = support::NaiveTime::parse("2026-03-02 10:15:07");
    struct Case {
        const char* name;
        Json collector;
        Json latest_tick;
        Json status;
    };
    const Json nulls = {{"symbol", nullptr}, {"datetime", nullptr}, {"received_at", nullptr}, {"last_price", nullptr}};
    for (const Case& c : std::vector<Case>{
             {"no collector file", Json::object(), nulls, nullptr},
             {"an unreadable one", Json{{"_error", "坏了"}}, nulls, nullptr},
             {"a full record",
              Json{{"status", "running"},
                   {"updated_at", "2026-03-02 10:15:06"},
                   {"tick_age_seconds", 0.4},
                   {"latest_tick",
                    {{"symbol", "rb2605"}, {"datetime", "2026-03-02 10:15:06"}, {"received_at", "x"}, {"last_price", 3120.0}}}},
              Json{{"symbol", "rb2605"}, {"datetime", "2026-03-02 10:15:06"}, {"received_at", "x"}, {"last_price", 3120.0}},
              "running"},
             {"a tick without its arrival time", Json{{"latest_tick", {{"symbol", "rb2605"}}}},
              Json{{"symbol", "rb2605"}, {"datetime", nullptr}, {"received_at", nullptr}, {"last_price", nullptr}}, nullptr},
             {"a tick that is no record", Json{{"latest_tick", 5}}, nulls, nullptr},
         }) {
        const Json record = main_window_tick_status(c.collector, now, 1772417707.5);
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"updated_at", "consumed_at_epoch", "status_source", "workbench_panel_open",
                                                  "batch_size", "pending_buffer", "latest_tick", "collector_status",
                                                  "collector_updated_at", "collector_tick_age_seconds"}))
            << c.name;
        EXPECT_EQ(record["updated_at"], "2026-03-02 10:15:07") << c.name;
        EXPECT_EQ(record["status_source"], "main_window_collector_status");
        EXPECT_EQ(record["workbench_panel_open"], false);
        EXPECT_EQ(record["latest_tick"], c.latest_tick) << c.name;
        EXPECT_EQ(record["collector_status"], c.status) << c.name;
    }
}

TEST(MainWindowTickStatus, ReadsTheCollectorStatusOrSaysWhyNot) {
    testkit::TempDir dir;
    const fs::path path = dir / "realtime-collector-status.json";
    EXPECT_EQ(read_collector_status(path), Json::object());
    support::write_text_atomic(path, "{\"status\": \"running\"");
    EXPECT_TRUE(read_collector_status(path).contains("_error"));
    support::write_text_atomic(path, "[1, 2]");
    EXPECT_TRUE(read_collector_status(path).contains("_error"));
    support::write_text_atomic(path, "{\"status\": \"running\"}");
    EXPECT_EQ(read_collector_status(path), (Json{{"status", "running"}}));
}

}  // namespace
}  // namespace orrery::ui::main
