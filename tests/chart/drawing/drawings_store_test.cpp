#include "orrery/chart/drawing/drawings_store.h"

#include "../chart_test_util.h"

#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace orrery::chart::drawing {
namespace {

using namespace orrery::chart::testing;
namespace fs = std::filesystem;

frame::BarFrame bars(const char* start, std::size_t n) {
    frame::BarFrame df;
    df.set_times(regular_times(start, n, 15));
    std::vector<double> close;
    for (std::size_t i = 0; i < n; ++i) close.push_back(3500 + static_cast<double>(i));
    df.set_numbers("close", close);
    return df;
}

DrawnLine hline(double price) {
    DrawnLine l;
    l.kind = "hline";
    l.price = price;
    l.style = {"#FFFF00", 1};
    return l;
}

DrawnLine vline(double x, std::string text) {
    DrawnLine l;
    l.kind = "vline";
    l.x = x;
    l.datetime_str = std::move(text);
    l.style = {"#00eaff", 1};
    return l;
}

DrawnLine segment(double x0, double y0, double x1, double y1) {
    DrawnLine l;
    l.kind = "segment";
    l.x0 = x0;
    l.y0 = y0;
    l.x1 = x1;
    l.y1 = y1;
    l.style = {"#ff9900", 2};
    return l;
}

class DrawingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path file() const { return fs::path(dir.path().toStdString()) / "runtime" / "chart-drawings.json"; }
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read() const { return support::read_file(file()); }
    // The board shows a context on the given bars, as after a plot.
    static void show(DrawingBoard& board, const char* symbol, const char* period, const frame::BarFrame& df) {
        board.set_context(symbol, period, &df);
        board.reattach(df);
    }
    std::vector<fs::path> aside_files() const {
        std::vector<fs::path> out;
        if (!fs::exists(file().parent_path())) return out;
        for (const auto& e : fs::directory_iterator(file().parent_path())) {
            if (e.path().filename().string().starts_with("chart-drawings.json.unreadable-")) out.push_back(e.path());
        }
        return out;
    }
};

TEST_F(DrawingsStoreTest, RoundTripInPythonsJsonForm) {
    DrawingsStore store(file());
    EXPECT_EQ(store.state(), DrawingsStore::State::missing);
    DrawingBoard board(store);
    const frame::BarFrame df = bars("2024-01-02 09:00:00", 4);
    show(board, "RB9999", "1小时", df);
    board.lines() = {hline(3500.0), vline(2.4, "stale"), segment(0, 3500.5, 3, 3502)};
    EXPECT_TRUE(board.save().written);
    EXPECT_EQ(read(), R"({
  "styles": {},
  "drawings": {
    "RB9999|1小时": [
      {
        "type": "hline",
        "price": 3500.0,
        "color": "#ffff00",
        "width": 1
      },
      {
        "type": "vline",
        "datetime": "2024-01-02 09:30:00",
        "color": "#00eaff",
        "width": 1
      },
      {
        "type": "segment",
        "start": [
          "2024-01-02 09:00:00",
          3500.5
        ],
        "end": [
          "2024-01-02 09:45:00",
          3502.0
        ],
        "color": "#ff9900",
        "width": 2
      }
    ]
  }
})");
    DrawingsStore again(file());
    EXPECT_EQ(again.state(), DrawingsStore::State::loaded);
    DrawingBoard reread(again);
    show(reread, "RB9999", "1小时", df);
    ASSERT_EQ(reread.lines().size(), 3u);
    EXPECT_EQ(reread.lines()[0].price, 3500.0);
    EXPECT_EQ(reread.lines()[1].x, 2.0);
    EXPECT_EQ(reread.lines()[1].datetime_str, "2024-01-02 09:30:00");
    EXPECT_EQ(reread.lines()[2].x1, 3.0);
    EXPECT_EQ(reread.lines()[2].style, (DrawingStyle{"#ff9900", 2}));
    EXPECT_EQ(reread.tick(), 1.0);
}

TEST_F(DrawingsStoreTest, NothingIsWrittenWithoutASymbol) {
    DrawingsStore store(file());
    DrawingBoard board(store);
    board.lines() = {hline(1.0)};
    EXPECT_FALSE(board.save().written);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DrawingsStoreTest, OtherMembersAndContextsAreWrittenBackInTheirOrder) {
    write(R"({"version": 3, "drawings": {"CU9999|5": [{"type": "hline", "price": 1}], "RB9999|15": []}, "z": [1]})");
    DrawingsStore store(file());
    const frame::BarFrame df = bars("2024-01-02 09:00:00", 3);
    DrawingBoard board(store);
    show(board, "RB9999", "15", df);
    board.lines() = {hline(3501.0)};
    ASSERT_TRUE(board.save().written);
    const Json doc = support::load_json_file(file());
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "drawings", "z", "styles"}));
    EXPECT_EQ(doc["drawings"]["CU9999|5"], Json::parse(R"([{"type": "hline", "price": 1}])"));
    EXPECT_EQ(doc["drawings"]["RB9999|15"][0]["price"], 3501.0);
    // Deleting every line keeps the key with an empty list.
    board.lines().clear();
    board.save();
    EXPECT_EQ(support::load_json_file(file())["drawings"]["RB9999|15"], Json::array());
}

TEST_F(DrawingsStoreTest, AnUnreadableFileIsMovedAsideNeverOverwritten) {
    const char* bodies[] = {"{broken", "[1, 2]", "\"text\"", R"({"drawings": []})", "\xff\xfe"};
    for (const char* body : bodies) {
        for (const fs::path& p : aside_files()) fs::remove(p);
        write(body);
        DrawingsStore store(file());
        EXPECT_EQ(store.state(), DrawingsStore::State::unreadable) << body;
        EXPECT_EQ(read(), body);  // reading changes nothing
        const WriteOutcome out = store.remember_style("hline", "#ffffff", 3);
        EXPECT_TRUE(out.written);
        EXPECT_NE(out.notice.find("无法读取"), std::string::npos) << body;
        const auto aside = aside_files();
        ASSERT_EQ(aside.size(), 1u) << body;
        EXPECT_NE(out.notice.find(aside[0].filename().string()), std::string::npos);
        EXPECT_EQ(support::read_file(aside[0]), body);
        EXPECT_EQ(support::load_json_file(file())["styles"]["hline"]["width"], 3);
        // Only the first write moves anything aside.
        EXPECT_TRUE(store.remember_style("vline", "#ffffff", 2).notice.empty());
        EXPECT_EQ(aside_files().size(), 1u);
    }
}

TEST_F(DrawingsStoreTest, RecordsOutsideTheLoadedBarsSurviveASave) {
    write(R"({"styles": {}, "drawings": {"RB9999|15": [
        {"type": "vline", "datetime": "2024-03-01 09:00:00", "color": "#00eaff", "width": 1},
        {"type": "hline", "price": 3500.0, "color": "", "width": 0},
        {"type": "segment", "start": ["2024-01-02 09:00:00", 1], "end": ["2024-03-01 09:00:00", 2]},
        {"type": "segment", "start": ["2024-01-02 09:00:00", 1], "end": ["2024-01-02 09:00:00", 2]},
        {"type": "segment", "start": "2024-01-02 09:00:00", "end": ["2024-01-02 09:15:00", 2]},
        {"type": "ray", "price": 1},
        7
    ]}})");
    DrawingsStore store(file());
    const frame::BarFrame df = bars("2024-01-02 09:00:00", 4);
    DrawingBoard board(store);
    show(board, "RB9999", "15", df);
    // Only the horizontal line can be placed: empty colour and zero width read as the defaults.
    ASSERT_EQ(board.lines().size(), 1u);
    EXPECT_EQ(board.lines()[0].style, (DrawingStyle{"#ffff00", 1}));
    EXPECT_EQ(board.kept_count(), 6u);
    board.lines().push_back(hline(3502.0));
    board.save();
    const Json saved = support::load_json_file(file())["drawings"]["RB9999|15"];
    ASSERT_EQ(saved.size(), 8u);
    EXPECT_EQ(saved[0]["price"], 3500.0);
    EXPECT_EQ(saved[1]["price"], 3502.0);
    EXPECT_EQ(saved[2]["datetime"], "2024-03-01 09:00:00");
    EXPECT_EQ(saved[7], 7);
    // On a later window the vertical line is placed again.
    const frame::BarFrame later = bars("2024-03-01 09:00:00", 2);
    board.reattach(later);
    ASSERT_EQ(board.lines().size(), 3u);
    EXPECT_EQ(board.lines()[2].kind, "vline");
}

TEST_F(DrawingsStoreTest, AContextSwitchDropsTheOldLinesBeforeAnySave) {
    write(R"({"styles": {}, "drawings": {"CU9999|15": [{"type": "hline", "price": 70000.0, "color": "#ffffff", "width": 2}]}})");
    DrawingsStore store(file());
    const frame::BarFrame df = bars("2024-01-02 09:00:00", 4);
    DrawingBoard board(store);
    show(board, "RB9999", "15", df);
    board.lines() = {hline(3500.0)};
    // The new frame is empty, so no rebuild follows; the old line must not reach the new key.
    EXPECT_TRUE(board.set_context("CU9999", "15", nullptr).written);
    EXPECT_TRUE(board.lines().empty());
    board.save();
    const Json doc = support::load_json_file(file());
    EXPECT_EQ(doc["drawings"]["RB9999|15"][0]["price"], 3500.0);
    ASSERT_EQ(doc["drawings"]["CU9999|15"].size(), 1u);
    EXPECT_EQ(doc["drawings"]["CU9999|15"][0]["price"], 70000.0);
    EXPECT_EQ(board.tick(), 10.0);
    // The same context again only takes the tick from the bars.
    board.lines() = {hline(70010.0)};
    board.set_context("CU9999", "15", &df);
    EXPECT_EQ(board.lines().size(), 1u);
}

TEST_F(DrawingsStoreTest, StylesOverlayTheDefaults) {
    write(R"({"styles": {"segment": {"color": "#123456"}, "vline": "odd", "hline": {"width": 3}}})");
    DrawingsStore store(file());
    EXPECT_EQ(store.style_for("segment"), (DrawingStyle{"#123456", 2}));
    EXPECT_EQ(store.style_for("vline"), (DrawingStyle{"#00eaff", 1}));
    EXPECT_EQ(store.style_for("hline"), (DrawingStyle{"#ffff00", 3}));
    EXPECT_EQ(store.style_for("ray"), (DrawingStyle{"#ffff00", 1}));
    store.remember_style("ray", "#abcdef", 4);
    EXPECT_EQ(store.style_for("ray"), (DrawingStyle{"#abcdef", 4}));
    EXPECT_EQ(support::load_json_file(file())["styles"]["ray"], Json::parse(R"({"color": "#abcdef", "width": 4})"));
}

TEST_F(DrawingsStoreTest, AFailedWriteKeepsTheChangeForTheNextWrite) {
    // The runtime folder cannot be made: a file stands in its place.
    const fs::path blocker = file().parent_path();
    std::ofstream(blocker) << "not a folder";
    DrawingsStore store(file());
    const WriteOutcome out = store.remember_style("hline", "#ffffff", 2);
    EXPECT_FALSE(out.written);
    EXPECT_TRUE(out.notice.empty());
    EXPECT_EQ(support::read_file(blocker), "not a folder");
    EXPECT_EQ(store.style_for("hline"), (DrawingStyle{"#ffffff", 2}));  // kept in memory
    fs::remove(blocker);
    EXPECT_TRUE(store.flush().written);
    EXPECT_EQ(support::load_json_file(file())["styles"]["hline"]["width"], 2);
}

}  // namespace
}  // namespace orrery::chart::drawing
