// The strategy-host child: runs one user strategy (or its chart lines) in a child process of this
// executable, behind the sandbox filter, for a process that must not run strategy code itself.
//
// Parent side: writes a request file to RUNTIME_DIR/strategy_host, starts the child with
// "-X utf8 -m orrery.backtest.strategy_host <request> <result>", forwards the progress lines the
// child prints, and enforces the time limit and the cancel check. Child side: reads the request,
// opens the result file, enters the sandbox, runs, and writes the outcome (trades, lines or the
// error's kind and message) through the already open descriptor. Both files are private versioned
// binary files and are deleted on every outcome.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/config.h"
#include "orrery/platform/child_process.h"
#include "orrery/platform/process_creation.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/binary_io.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

constexpr support::BinaryFileKind kHostRequest{{'O', 'S', 'H', 'Q'}, 1};
constexpr support::BinaryFileKind kHostResult{{'O', 'S', 'H', 'R'}, 1};

// Marks a progress report in the child's standard output; a strategy's own prints pass by.
constexpr std::string_view kProgressMarker = "\x1eorrery-progress ";

enum class Operation : std::uint8_t { Strategy = 1, ChartLines = 2 };

// How the child's run ended; the error kinds become the same C++ errors in the parent.
enum class Outcome : std::uint8_t { Ok = 0, Refused = 1, NotFound = 2, CodeError = 3, OtherError = 4 };

struct HostRequest {
    Operation operation = Operation::Strategy;
    std::string instance_id;
    data::BarFrame df;
    Json runtime_parameters = Json::object();
};

thread_local std::chrono::milliseconds time_limit{std::chrono::seconds(600)};
thread_local std::function<bool()> cancel_check;

// Only numeric values can change a strategy's PARAMS; the rest are dropped before the trip.
void write_parameters(support::BinaryWriter& out, const Json& parameters) {
    std::vector<std::pair<std::string, double>> kept;
    if (parameters.is_object()) {
        for (const auto& [key, value] : parameters.items())
            if (value.is_number() && !value.is_boolean()) kept.emplace_back(key, value.get<double>());
    }
    out.write_u64(kept.size());
    for (const auto& [key, value] : kept) {
        out.write_string(key);
        out.write_f64(value);
    }
}

Json read_parameters(support::BinaryReader& in) {
    Json parameters = Json::object();
    const std::uint64_t count = in.read_u64();
    if (count > in.remaining()) throw support::BinaryFormatError("数据不完整");
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string key = in.read_string();
        parameters[key] = in.read_f64();
    }
    return parameters;
}

void write_request(const std::filesystem::path& path, const HostRequest& request) {
    support::BinaryWriter out;
    out.write_u8(static_cast<std::uint8_t>(request.operation));
    out.write_string(request.instance_id);
    data::write_bar_frame(out, request.df);
    write_parameters(out, request.runtime_parameters);
    support::write_binary_file(path, kHostRequest, out.data());
}

HostRequest read_request(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> payload = support::read_binary_file(path, kHostRequest);
    support::BinaryReader in(payload);
    HostRequest request;
    const std::uint8_t operation = in.read_u8();
    if (operation != 1 && operation != 2) throw support::BinaryFormatError("未知的请求类型", path);
    request.operation = static_cast<Operation>(operation);
    request.instance_id = in.read_string();
    request.df = data::read_bar_frame(in);
    request.runtime_parameters = read_parameters(in);
    in.expect_end();
    return request;
}

void write_lines(support::BinaryWriter& out, const std::vector<ChartLine>& lines) {
    out.write_u64(lines.size());
    for (const ChartLine& line : lines) {
        out.write_string(line.label);
        out.write_f64_vector(line.values);
        out.write_string(line.color);
        out.write_i64(line.width);
        out.write_string(line.style);
    }
}

std::vector<ChartLine> read_lines(support::BinaryReader& in) {
    const std::uint64_t count = in.read_u64();
    if (count > in.remaining()) throw support::BinaryFormatError("数据不完整");
    std::vector<ChartLine> lines;
    for (std::uint64_t i = 0; i < count; ++i) {
        ChartLine line;
        line.label = in.read_string();
        line.values = in.read_f64_vector();
        line.color = in.read_string();
        line.width = in.read_i64();
        line.style = in.read_string();
        lines.push_back(std::move(line));
    }
    return lines;
}

struct HostAnswer {
    std::vector<Trade> trades;
    std::vector<ChartLine> lines;
};

HostAnswer read_answer(const std::filesystem::path& path, Operation operation) {
    const std::vector<std::uint8_t> payload = support::read_binary_file(path, kHostResult);
    support::BinaryReader in(payload);
    const auto outcome = static_cast<Outcome>(in.read_u8());
    HostAnswer answer;
    switch (outcome) {
    case Outcome::Ok:
        if (operation == Operation::Strategy) {
            const std::uint64_t count = in.read_u64();
            if (count > in.remaining()) throw support::BinaryFormatError("数据不完整", path);
            for (std::uint64_t i = 0; i < count; ++i) answer.trades.push_back(read_trade(in));
        } else {
            answer.lines = read_lines(in);
        }
        in.expect_end();
        return answer;
    case Outcome::Refused: throw CustomStrategyError(in.read_string());
    case Outcome::NotFound: throw CustomStrategyNotFoundError(in.read_string());
    case Outcome::CodeError: throw StrategyCodeError(in.read_string());
    case Outcome::OtherError: throw Error(in.read_string());
    }
    throw support::BinaryFormatError("未知的结果类型", path);
}

// Deletes the call's two files however the call ends.
class HostFiles {
public:
    explicit HostFiles(const std::filesystem::path& folder) {
        const std::string id = new_request_id();
        request = folder / (id + ".in");
        result = folder / (id + ".out");
    }
    ~HostFiles() {
        std::error_code ignored;
        std::filesystem::remove(request, ignored);
        std::filesystem::remove(result, ignored);
    }
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

    std::filesystem::path request;
    std::filesystem::path result;
};

// Hands on the progress reports that arrived since the last call.
class ProgressReader {
public:
    explicit ProgressReader(const ProgressCallback& callback) : callback_(callback) {}

    void forward(const std::string& output) {
        for (;;) {
            const std::size_t marker = output.find(kProgressMarker, seen_);
            if (marker == std::string::npos) return;
            const std::size_t end = output.find('\n', marker);
            if (end == std::string::npos) return;  // the rest of this report has not arrived yet
            const std::size_t start = marker + kProgressMarker.size();
            seen_ = end + 1;
            int percent = 0;
            try {
                percent = std::stoi(output.substr(start, end - start));
            } catch (const std::exception&) {
                continue;
            }
            if (callback_) callback_(percent);
        }
    }

private:
    const ProgressCallback& callback_;
    std::size_t seen_ = 0;
};

std::string tail_of(const std::string& bytes, std::size_t max_bytes) {
    const std::string text = support::strip(platform::decode_child_output(bytes));
    if (text.size() <= max_bytes) return text;
    std::size_t cut = text.size() - max_bytes;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    return "…" + text.substr(cut);
}

std::string seconds_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

void stop(platform::ChildProcess& child) {
    child.kill();
    child.wait_for(KILL_WAIT_SECONDS);
}

HostAnswer call_host(const HostRequest& request, const ProgressCallback& progress_callback) {
    const std::filesystem::path folder = config::runtime_dir() / "strategy_host";
    std::filesystem::create_directories(folder);
    HostFiles files(folder);
    write_request(files.request, request);

    const auto limit = time_limit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::ChildProcess child({child_executable(),
                                  {"-X", "utf8", "-m", std::string(STRATEGY_HOST_MODULE), files.request.string(),
                                   files.result.string()},
                                  config::project_dir(),
                                  platform::no_console_creation_flags()});
    ProgressReader progress(progress_callback);
    while (!child.wait_for(POLL_INTERVAL_SECONDS)) {
        progress.forward(child.standard_output());
        if (cancel_check && cancel_check()) {
            stop(child);
            throw BacktestCancelled();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop(child);
            throw StrategyHostError("策略运行超过 " + seconds_text(limit) + " 秒仍未结束，已强制停止（可能有死循环）");
        }
    }
    progress.forward(child.standard_output());

    const int status = child.exit_status().value_or(-1);
    const std::string detail = tail_of(child.standard_error(), 2000);
    if (status < 0)
        throw StrategyHostError("策略进程意外崩溃（信号 " + std::to_string(-status) + "），窗口程序不受影响" +
                                (detail.empty() ? std::string() : "：" + detail));
    if (status != 0)
        throw StrategyHostError("策略进程异常退出（状态 " + std::to_string(status) + "）" +
                                (detail.empty() ? std::string() : "：" + detail));
    try {
        return read_answer(files.result, request.operation);
    } catch (const support::FileError&) {
        throw StrategyHostError("策略进程没有交回结果" + (detail.empty() ? std::string() : "：" + detail));
    } catch (const support::BinaryFormatError& error) {
        throw StrategyHostError(std::string("策略进程交回的结果已损坏：") + error.what());
    }
}

void report_progress_to_parent(int percent) {
    std::printf("%s%d\n", std::string(kProgressMarker).c_str(), percent);
    std::fflush(stdout);
}

// The whole run of one request inside the child, its outcome as the payload of the result file.
std::vector<std::uint8_t> answer_request(const HostRequest& request) {
    support::BinaryWriter out;
    const auto failure = [](Outcome outcome, const std::string& message) {
        support::BinaryWriter failed;
        failed.write_u8(static_cast<std::uint8_t>(outcome));
        failed.write_string(message);
        return failed.data();
    };
    try {
        enter_strategy_sandbox();
        out.write_u8(static_cast<std::uint8_t>(Outcome::Ok));
        if (request.operation == Operation::Strategy) {
            const std::vector<Trade> trades = strategy_internal::run_custom_strategy_here(
                request.instance_id, request.df, report_progress_to_parent, request.runtime_parameters);
            out.write_u64(trades.size());
            for (const Trade& trade : trades) write_trade(out, trade);
        } else {
            write_lines(out, strategy_internal::run_custom_chart_lines_here(request.instance_id, request.df));
        }
        return out.data();
    } catch (const CustomStrategyError& error) {
        return failure(Outcome::Refused, error.what());
    } catch (const CustomStrategyNotFoundError& error) {
        return failure(Outcome::NotFound, error.what());
    } catch (const StrategyCodeError& error) {
        return failure(Outcome::CodeError, error.what());
    } catch (const std::exception& error) {
        return failure(Outcome::OtherError, error.what());
    }
}

// The refusals that need no strategy code to run (a bad id, a missing file, a gate refusal) are
// given here, before a child is started for nothing; the child checks the file again.
void check_before_start(std::string_view instance_id) { (void)strategy_internal::read_checked_source(instance_id); }

}  // namespace

void set_strategy_host_time_limit(std::chrono::milliseconds limit) { time_limit = limit; }

std::chrono::milliseconds strategy_host_time_limit() { return time_limit; }

void set_strategy_host_cancel_check(std::function<bool()> should_cancel) { cancel_check = std::move(should_cancel); }

namespace strategy_internal {

std::vector<Trade> run_custom_strategy_in_host(std::string_view instance_id, const data::BarFrame& df,
                                               const ProgressCallback& progress_callback,
                                               const Json& runtime_parameters) {
    check_before_start(instance_id);
    HostRequest request{Operation::Strategy, std::string(instance_id), df, runtime_parameters};
    return call_host(request, progress_callback).trades;
}

std::vector<ChartLine> run_custom_chart_lines_in_host(std::string_view instance_id, const data::BarFrame& df) {
    check_before_start(instance_id);
    HostRequest request{Operation::ChartLines, std::string(instance_id), df, Json::object()};
    return call_host(request, {}).lines;
}

}  // namespace strategy_internal

int strategy_host_main(const std::vector<std::string>& argv) {
    if (argv.size() != 2) {
        std::fprintf(stderr, "usage: strategy_host <request> <result>\n");
        std::fflush(stderr);
        return 2;
    }
    const HostRequest request = read_request(argv[0]);
    set_strategy_code_runs_here(true);
    SandboxOutputFile result(argv[1]);
    result.write(support::seal_binary(kHostResult, answer_request(request)));
    return 0;
}

SandboxOutputFile::SandboxOutputFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw Error("无法创建结果文件：" + path.string() + "：" + std::strerror(errno));
}

SandboxOutputFile::~SandboxOutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SandboxOutputFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("无法写出结果文件：") + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace orrery::backtest
