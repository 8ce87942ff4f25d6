// The results database used by two processes at once: a save waits for the other process's lock
// (up to the designed 5 seconds) instead of failing at once, and a failure says what happened.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"

namespace orrery::backtest::testing {
namespace {

// A forked process doing one job against the same database file. It reports on a pipe once it is
// under way ("ready") and its error text, if any, when it ends.
class OtherProcess {
public:
    explicit OtherProcess(const std::function<void(const std::function<void()>& ready)>& job) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int out = fds[1];
            auto say = [out](const std::string& text) { (void)!::write(out, text.data(), text.size()); };
            int status = 0;
            try {
                job([&] { say("ready\n"); });
            } catch (const std::exception& error) {
                say(std::string("error: ") + error.what() + "\n");
                status = 1;
            }
            ::_exit(status);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~OtherProcess() {
        if (pid_ > 0) finish();
    }

    // Blocks until the process said it is under way (or ended).
    void wait_ready() {
        while (output_.find("ready\n") == std::string::npos && read_some()) {
        }
    }
    // Waits for the end; true when the job succeeded. `output()` holds what it said.
    bool finish() {
        while (read_some()) {
        }
        ::close(fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::string& output() const { return output_; }

private:
    bool read_some() {
        char buffer[512];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

class ResultsDbConcurrency : public ResultsDbTest {
protected:
    // A result with a long equity curve, so that a save writes many pages and takes a while.
    static BacktestResult large_result() {
        BacktestResult result = small_result();
        result.equity = EquitySeries();
        const NaiveTime start = at("2020-01-02 09:00:00");
        for (int i = 0; i < 20000; ++i) {
            result.equity.index.push_back(start.add_minutes(i));
            result.equity.values.push_back(100000.0 + i);
        }
        return result;
    }

    std::string save_numbered(const BacktestResult& result, int number) const {
        SaveArgs args;
        args.parameters = Json{{"window", number}};
        args.equity_points = result.equity;
        return save(result, args);
    }

    // Holds a lock of the given kind on its own connection for `hold`, after saying it is ready.
    static std::function<void(const std::function<void()>&)> holder(const char* begin, std::chrono::milliseconds hold) {
        return [begin, hold](const std::function<void()>& ready) {
            support::Database db = support::Database::open(support::paths().BACKTEST_DB_PATH);
            db.exec(begin);
            db.query_int("SELECT COUNT(*) FROM backtest_equity");  // takes the read lock at least
            ready();
            std::this_thread::sleep_for(hold);
            db.exec("COMMIT");
        };
    }
};

// What another process does while this one saves; each case must let every save through.
TEST_F(ResultsDbConcurrency, SavesWaitForTheOtherProcessInsteadOfFailing) {
    struct Case {
        const char* name;
        std::function<void(const std::function<void()>&)> other;
        int other_runs;  // runs the other process adds
    };
    const BacktestResult result = large_result();
    const std::vector<Case> cases = {
        {"another process saving runs",
         [&](const std::function<void()>& ready) {
             ready();
             for (int i = 0; i < 6; ++i) save_numbered(result, 1000 + i);
         },
         6},
        {"another process holding a read lock", holder("BEGIN", std::chrono::milliseconds(1500)), 0},
        {"another process holding a write lock", holder("BEGIN IMMEDIATE", std::chrono::milliseconds(1500)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ensure_backtest_database();
        raw().exec("DELETE FROM backtest_runs");
        OtherProcess other(c.other);
        other.wait_ready();
        for (int i = 0; i < 6; ++i) {
            EXPECT_NO_THROW(save_numbered(result, i)) << "save " << i;
        }
        EXPECT_TRUE(other.finish()) << other.output();
        EXPECT_EQ(count("backtest_runs"), 6 + c.other_runs);
    }
}

// A lock error is described by what happened: the designed wait is named only when it was waited.
TEST_F(ResultsDbConcurrency, LockMessagesSayWhetherTheWaitHappened) {
    struct Case {
        const char* name;
        std::chrono::milliseconds before_failure;
        bool names_the_wait;
    };
    const Case cases[] = {
        {"refused at once", std::chrono::milliseconds(0), false},
        {"refused after the full wait", std::chrono::milliseconds(results_db::kBusyTimeoutMs), true},
    };
    for (const Case& c : cases) {
        try {
            results_db::guarded([&] {
                std::this_thread::sleep_for(c.before_failure);
                throw support::SqliteError(SQLITE_BUSY, "database is locked");
            });
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ResultsDatabaseError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("正被其他程序占用"), std::string::npos) << text;
            EXPECT_NE(text.find("（database is locked）"), std::string::npos) << text;
            EXPECT_EQ(text.find("等待 5 秒后仍未释放") != std::string::npos, c.names_the_wait) << c.name << ": " << text;
            EXPECT_TRUE(error.is_locked());
        }
    }
}

}  // namespace
}  // namespace orrery::backtest::testing
