#include "app/sandbox_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/install_tree.h"

namespace orrery::app {
namespace {

using support::NaiveTime;

// The clock file in a temporary folder and a monotonic clock the test moves by hand.
class SandboxClockTest : public testing::Test {
protected:
    SandboxClock make_clock() {
        return SandboxClock(dir_ / "clock.txt", [this] { return monotonic_; });
    }
    NaiveTime wall_now() const { return support::SystemClock().now(); }

    testkit::TempDir dir_;
    double monotonic_ = 1000.0;
};

TEST_F(SandboxClockTest, ReturnsTheFileTimeAndRereadsOnlyAfterTheInterval) {
    dir_.write("clock.txt", "2026-09-01 09:31:00\n");
    SandboxClock clock = make_clock();
    const NaiveTime first = NaiveTime::parse_datetime("2026-09-01 09:31:00");
    EXPECT_EQ(clock.now(), first);

    dir_.write("clock.txt", "2026-09-01 09:32:00");
    monotonic_ += 0.1;
    EXPECT_EQ(clock.now(), first);   // from the cache
    monotonic_ += 0.099;
    EXPECT_EQ(clock.now(), first);   // 0.199 s after the read
    monotonic_ += 0.001;
    EXPECT_EQ(clock.now(), NaiveTime::parse_datetime("2026-09-01 09:32:00"));  // 0.2 s: read again
    // The time does not run between reads.
    EXPECT_EQ(clock.now(), NaiveTime::parse_datetime("2026-09-01 09:32:00"));
}

TEST_F(SandboxClockTest, BlanksAroundTheTimeAreIgnored) {
    dir_.write("clock.txt", " \t2026-09-01 21:05:59 \r\n\n");
    EXPECT_EQ(make_clock().now(), NaiveTime::parse_datetime("2026-09-01 21:05:59"));
}

TEST_F(SandboxClockTest, UnusableFileGivesTheWallClockCachedTheSameWay) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"absent", std::nullopt},
        {"empty", ""},
        {"joined by a letter", "2026-09-01T09:31:00"},
        {"date only", "2026-09-01"},
        {"no seconds", "2026-09-01 09:31"},
        {"not a time", "下一根K线"},
        {"bad bytes", "2026-09-01 09:31:00\xff"},
        {"out of range", "2026-13-01 09:31:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ / "clock.txt");
        if (c.content) dir_.write("clock.txt", *c.content);
        SandboxClock clock = make_clock();
        const NaiveTime before = wall_now();
        const NaiveTime value = clock.now();
        const NaiveTime after = wall_now();
        EXPECT_LE(before, value);
        EXPECT_LE(value, after);
        // Cached: the same instant again although the wall clock has moved on, even after the file
        // became valid.
        dir_.write("clock.txt", "2026-09-01 09:31:00");
        monotonic_ += 0.15;
        EXPECT_EQ(clock.now(), value);
        monotonic_ += 0.1;
        EXPECT_EQ(clock.now(), NaiveTime::parse_datetime("2026-09-01 09:31:00"));
    }
}

TEST_F(SandboxClockTest, ConcurrentReadersAlwaysSeeAWholeTime) {
    dir_.write("clock.txt", "2026-09-01 09:31:00");
    SandboxClock clock(dir_ / "clock.txt");  // the real monotonic clock
    const NaiveTime a = NaiveTime::parse_datetime("2026-09-01 09:31:00");
    const NaiveTime b = NaiveTime::parse_datetime("2026-09-01 09:32:00");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const NaiveTime t = clock.now();
                if (t != a && t != b) ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Atomic rewrites, as the replay driver should do them.
        dir_.write("clock.txt.tmp", i % 2 ? "2026-09-01 09:31:00" : "2026-09-01 09:32:00");
        std::filesystem::rename(dir_ / "clock.txt.tmp", dir_ / "clock.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace orrery::app
