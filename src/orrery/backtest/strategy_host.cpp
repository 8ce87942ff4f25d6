// The strategy-host child: runs user strategies (or their chart lines) in a child process of this
// executable, behind the sandbox filter, for a process that must not run strategy code itself.
//
// The child ("-X utf8 -m orrery.backtest.strategy_host <parent process id>") imports the strategy
// runtime, enters the sandbox once and then answers requests until its standard input ends.
// Requests and answers travel as frames over the child's standard input and a private copy of its
// standard output: an 8-byte little-endian length, then a sealed private binary record (request,
// progress report or result).
// The strategy's own prints go to standard error, so they can never break a frame.
//
// Parent side: an idle child started for the same executable, installation and strategy file (its
// instance and the digest of its source) is reused, else a new one is started, detached from the
// terminal. The time limit and the cancel check hold per call; a call that runs out of time, is
// cancelled, crashes the child, breaks the protocol or lets the child's threads grow past their
// bound kills the child, and so does a run whose strategy failed (its code may have left the
// interpreter in a bad state) or after which the child has other threads or descriptors than
// before it (a strategy that left a thread spinning or a file open). A child whose run succeeded
// cleanly waits for the next call. At the end of this process the waiting children are killed and
// reaped; a child whose parent vanished reads the end of its input, or sees its parent change, and
// exits.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include <QCryptographicHash>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/platform/child_process.h"
#include "orrery/platform/process_creation.h"
#include "orrery/support/binary_io.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

constexpr support::BinaryFileKind kHostRequest{{'O', 'S', 'H', 'Q'}, 1};
constexpr support::BinaryFileKind kHostResult{{'O', 'S', 'H', 'R'}, 2};
constexpr support::BinaryFileKind kHostProgress{{'O', 'S', 'H', 'P'}, 1};

// Frames longer than this are a broken protocol, not a request or an answer.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 32;
// An answer larger than this is refused before the window process buffers it: a strategy that
// writes a forged header onto the answer channel must not make the window run out of memory.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{1} << 30;
constexpr std::size_t kFrameHeaderBytes = 8;
// How much of the child's standard error a failed call keeps for its message.
constexpr std::size_t kKeptErrorBytes = 65536;
// Children that wait for work at the same time (one per concurrent caller, up to this many).
constexpr std::size_t kMaxIdleHosts = 2;

enum class Operation : std::uint8_t { Strategy = 1, ChartLines = 2 };

// How the child's run ended; the error kinds become the same C++ errors in the parent.
enum class Outcome : std::uint8_t { Ok = 0, Refused = 1, NotFound = 2, CodeError = 3, OtherError = 4 };

struct HostRequest {
    Operation operation = Operation::Strategy;
    std::string instance_id;
    frame::BarFrame df;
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

std::vector<std::uint8_t> request_payload(const HostRequest& request) {
    support::BinaryWriter out;
    out.write_u8(static_cast<std::uint8_t>(request.operation));
    out.write_string(request.instance_id);
    frame::write_bar_frame(out, request.df);
    write_parameters(out, request.runtime_parameters);
    return out.take();
}

HostRequest read_request(std::span<const std::uint8_t> payload) {
    support::BinaryReader in(payload);
    HostRequest request;
    const std::uint8_t operation = in.read_u8();
    if (operation != 1 && operation != 2) throw support::BinaryFormatError("未知的请求类型");
    request.operation = static_cast<Operation>(operation);
    request.instance_id = in.read_string();
    request.df = frame::read_bar_frame(in);
    request.runtime_parameters = read_parameters(in);
    in.expect_end();
    return request;
}

// One frame: the length of the sealed record, then the record.
std::string frame(const support::BinaryFileKind& kind, std::span<const std::uint8_t> payload) {
    const std::vector<std::uint8_t> sealed = support::seal_binary(kind, payload);
    std::string bytes(kFrameHeaderBytes, '\0');
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(sealed.size()) >> (8 * i)) & 0xFF);
    bytes.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    return bytes;
}

std::uint64_t frame_length(const char* header) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
        length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    return length;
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
    bool host_changed = false;  // the run left the host with other threads or descriptors
};

// The answer: whether the run changed the host, the outcome, then the trades, the lines or the
// error text (raised here as the error of its kind).
HostAnswer read_answer(std::span<const std::uint8_t> payload, Operation operation) {
    support::BinaryReader in(payload);
    HostAnswer answer;
    answer.host_changed = in.read_u8() != 0;
    const auto outcome = static_cast<Outcome>(in.read_u8());
    switch (outcome) {
    case Outcome::Ok:
        if (operation == Operation::Strategy) {
            const std::uint64_t count = in.read_u64();
            if (count > in.remaining()) throw support::BinaryFormatError("数据不完整");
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
    throw support::BinaryFormatError("未知的结果类型");
}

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

// What tells one installation's children from another's: a child settles its folders once.
std::string host_key() {
    return child_executable().string() + '\n' + support::project_dir().string() + '\n' +
           std::to_string(support::state_epoch());
}

// One strategy-host child and the part of its output not yet understood.
struct Host {
    explicit Host(std::string key_)
        : key(std::move(key_)),
          child({.program = child_executable(),
                 .arguments = {"-X", "utf8", "-m", std::string(STRATEGY_HOST_MODULE), std::to_string(::getpid())},
                 .working_dir = support::project_dir(),
                 .creation_flags = platform::no_console_creation_flags(),
                 .pipe_input = true,
                 .detached = true,
                 .kept_error_bytes = kKeptErrorBytes}) {}

    std::string key;
    platform::ChildProcess child;
    std::string pending;
};

// The children waiting for work. Each call takes one (or starts one) for itself, so concurrent
// callers never wait for each other; a child is given back only after a clean run.
class HostPool {
public:
    HostPool() = default;
    HostPool(const HostPool&) = delete;
    HostPool& operator=(const HostPool&) = delete;
    // Kills and reaps every waiting child (their destructors do).
    ~HostPool() = default;

    std::unique_ptr<Host> take(const std::string& key) {
        std::unique_ptr<Host> found;
        std::vector<std::unique_ptr<Host>> kept;
        std::vector<std::unique_ptr<Host>> dropped;
        {
            std::lock_guard lock(mutex_);
            // Children of another installation or strategy are of no more use.
            for (auto& host : idle_) {
                if (host->key != key) dropped.push_back(std::move(host));
                else if (!found) found = std::move(host);
                else kept.push_back(std::move(host));
            }
            idle_ = std::move(kept);
        }
        dropped.clear();  // killed outside the lock
        if (found && found->child.running()) {
            // Anything printed after its last answer belongs to no call.
            found->child.take_standard_error();
            if (found->child.take_standard_output().empty() && found->pending.empty()) return found;
        }
        return std::make_unique<Host>(key);
    }

    void give_back(std::unique_ptr<Host> host) {
        std::unique_ptr<Host> surplus;
        std::lock_guard lock(mutex_);
        if (idle_.size() >= kMaxIdleHosts) {
            surplus = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
        idle_.push_back(std::move(host));
    }

    int newest_pid() {
        std::lock_guard lock(mutex_);
        return idle_.empty() ? 0 : idle_.back()->child.pid();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Host>> idle_;
};

HostPool& host_pool() {
    static HostPool pool;
    return pool;
}

void stop(platform::ChildProcess& child) {
    child.kill();
    child.wait_for(KILL_WAIT_SECONDS);
}

// The message for a child that ended in the middle of a call.
StrategyHostError ended_error(const platform::ChildProcess& child, const std::string& errors) {
    const int status = child.exit_status().value_or(-1);
    const std::string detail = tail_of(errors, 2000);
    const std::string suffix = detail.empty() ? std::string() : "：" + detail;
    if (status < 0)
        return StrategyHostError("策略进程意外崩溃（" +
                                 strategy_internal::signal_end_text(-status, child.ended_out_of_memory()) +
                                 "），窗口程序不受影响" + suffix);
    if (status != 0) return StrategyHostError("策略进程异常退出（状态 " + std::to_string(status) + "）" + suffix);
    return StrategyHostError("策略进程没有交回结果" + suffix);
}

// Reads the complete frames at the front of the host's output: progress reports go to the
// callback, the result ends the call. BinaryFormatError for anything that is not a sound frame.
std::optional<std::vector<std::uint8_t>> take_frames(Host& host, const ProgressCallback& progress_callback) {
    std::string& pending = host.pending;
    std::size_t used = 0;
    std::optional<std::vector<std::uint8_t>> result;
    while (!result && pending.size() - used >= kFrameHeaderBytes) {
        const std::uint64_t length = frame_length(pending.data() + used);
        if (length > kMaxAnswerBytes) throw support::BinaryFormatError("数据帧长度不合理");
        if (pending.size() - used - kFrameHeaderBytes < length) break;
        const std::span<const std::uint8_t> record(
            reinterpret_cast<const std::uint8_t*>(pending.data() + used + kFrameHeaderBytes),
            static_cast<std::size_t>(length));
        used += kFrameHeaderBytes + static_cast<std::size_t>(length);
        if (record.size() >= 4 && std::equal(record.begin(), record.begin() + 4, kHostProgress.magic)) {
            support::BinaryReader in(support::unseal_binary(kHostProgress, record));
            const std::int64_t percent = in.read_i64();
            in.expect_end();
            if (progress_callback) progress_callback(static_cast<int>(percent));
        } else {
            const std::span<const std::uint8_t> payload = support::unseal_binary(kHostResult, record);
            result.emplace(payload.begin(), payload.end());
        }
    }
    pending.erase(0, used);
    if (result && !pending.empty()) throw support::BinaryFormatError("结果之后还有多余的数据");
    return result;
}

// One request on one host; the host is left fit for the next call only when this returns.
HostAnswer exchange(Host& host, const HostRequest& request, const ProgressCallback& progress_callback,
                    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) {
    platform::ChildProcess& child = host.child;
    std::string errors;
    const auto keep_errors = [&] {
        errors += child.take_standard_error();
        if (errors.size() > kKeptErrorBytes) errors.erase(0, errors.size() - kKeptErrorBytes);
    };
    const auto give_up = [&](bool cancel) {
        stop(child);
        if (cancel) throw BacktestCancelled();
        throw StrategyHostError("策略运行超过 " + seconds_text(limit) + " 秒仍未结束，已强制停止（可能有死循环）");
    };
    const auto cancelled = [] { return cancel_check && cancel_check(); };
    const auto late = [&] { return std::chrono::steady_clock::now() >= deadline; };
    const auto check_threads = [&] {
        if (child.thread_count() <= strategy_internal::kMaxChildThreads) return;
        stop(child);
        throw StrategyHostError(strategy_internal::too_many_threads_text("策略进程"));
    };

    // A child still starting reads the request only once it is ready; a child that ended while
    // the request went out is reported by the loop below.
    bool cancel_seen = false;
    if (!child.write_input(frame(kHostRequest, request_payload(request)),
                           [&] { return (cancel_seen = cancelled()) || late(); })) {
        if (cancel_seen) give_up(true);
        if (late()) give_up(false);
    }
    for (;;) {
        const bool ended = child.wait_for(POLL_INTERVAL_SECONDS);
        keep_errors();
        host.pending += child.take_standard_output();
        try {
            if (const std::optional<std::vector<std::uint8_t>> result = take_frames(host, progress_callback))
                return read_answer(*result, request.operation);
        } catch (const support::BinaryFormatError& error) {
            stop(child);
            throw StrategyHostError(std::string("策略进程交回的结果已损坏：") + error.what());
        }
        if (ended) throw ended_error(child, errors);
        check_threads();
        if (cancelled()) give_up(true);
        if (late()) give_up(false);
    }
}

// A host serves one strategy file as it stands: the sandbox namespace is fresh for every run, but
// the modules it binds (pd, np, math) are the interpreter's own, and a strategy can change their
// attributes. Keyed by the instance and the digest of its source, a host never carries such a
// change into another strategy's results; repeated runs and chart lines of one strategy reuse it.
HostAnswer call_host(const HostRequest& request, std::string_view source, const ProgressCallback& progress_callback) {
    const auto limit = time_limit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(source.data(), static_cast<qsizetype>(source.size())), QCryptographicHash::Sha1);
    std::unique_ptr<Host> host =
        host_pool().take(host_key() + '\n' + request.instance_id + '\n' + digest.toHex().toStdString());
    // Any escape (an error of the strategy included) drops the host, which kills and reaps it.
    HostAnswer answer = exchange(*host, request, progress_callback, deadline, limit);
    // A clean run that left the host changed counts, but the host is not used again.
    if (!answer.host_changed && host->child.thread_count() <= strategy_internal::kMaxChildThreads)
        host_pool().give_back(std::move(host));
    return answer;
}

// Writes all of `bytes` to `fd`; false when the parent no longer reads.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads exactly `size` bytes; false at the end of the stream (or a read error).
bool read_exactly(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The next request frame's record; nothing when the input has ended.
std::optional<std::string> read_request_frame(int fd) {
    char header[kFrameHeaderBytes];
    if (!read_exactly(fd, header, sizeof header)) return std::nullopt;
    const std::uint64_t length = frame_length(header);
    if (length > kMaxFrameBytes) throw support::BinaryFormatError("数据帧长度不合理");
    std::string record(static_cast<std::size_t>(length), '\0');
    if (!read_exactly(fd, record.data(), record.size())) throw support::BinaryFormatError("数据不完整");
    return record;
}

// The whole run of one request inside the child, its outcome as the result's payload.
std::vector<std::uint8_t> answer_request(const HostRequest& request, const ProgressCallback& report_progress) {
    support::BinaryWriter out;
    const auto failure = [](Outcome outcome, const std::string& message) {
        support::BinaryWriter failed;
        failed.write_u8(static_cast<std::uint8_t>(outcome));
        failed.write_string(message);
        return failed.take();
    };
    try {
        out.write_u8(static_cast<std::uint8_t>(Outcome::Ok));
        if (request.operation == Operation::Strategy) {
            const std::vector<Trade> trades = strategy_internal::run_custom_strategy_here(
                request.instance_id, request.df, report_progress, request.runtime_parameters);
            out.write_u64(trades.size());
            for (const Trade& trade : trades) write_trade(out, trade);
        } else {
            write_lines(out, strategy_internal::run_custom_chart_lines_here(request.instance_id, request.df));
        }
        return out.take();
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

// What a run must leave as it found it for the host to serve another: its threads and its open
// descriptors (with what each one is).
struct HostState {
    int threads = 0;
    std::map<std::string, std::string> descriptors;
    bool operator==(const HostState&) const = default;
};

HostState host_state() {
    HostState state;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it("/proc/self/task", ignored), end; !ignored && it != end;
         it.increment(ignored))
        ++state.threads;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        std::error_code unreadable;
        state.descriptors[it->path().filename().string()] = std::filesystem::read_symlink(it->path(), unreadable).string();
    }
    return state;
}

// The refusals that need no strategy code to run (a bad id, a missing file, a gate refusal) are
// given here, before a child is asked for nothing; the child checks the file again.
// Checks the file before a child is started and gives the source it read.
std::string check_before_start(std::string_view instance_id) {
    return strategy_internal::read_checked_source(instance_id);
}

}  // namespace

void set_strategy_host_time_limit(std::chrono::milliseconds limit) { time_limit = limit; }

std::chrono::milliseconds strategy_host_time_limit() { return time_limit; }

void set_strategy_host_cancel_check(std::function<bool()> should_cancel) { cancel_check = std::move(should_cancel); }

namespace strategy_internal {

std::vector<Trade> run_custom_strategy_in_host(std::string_view instance_id, const frame::BarFrame& df,
                                               const ProgressCallback& progress_callback,
                                               const Json& runtime_parameters) {
    const std::string source = check_before_start(instance_id);
    HostRequest request{Operation::Strategy, std::string(instance_id), df, runtime_parameters};
    return call_host(request, source, progress_callback).trades;
}

std::vector<ChartLine> run_custom_chart_lines_in_host(std::string_view instance_id, const frame::BarFrame& df) {
    const std::string source = check_before_start(instance_id);
    HostRequest request{Operation::ChartLines, std::string(instance_id), df, Json::object()};
    return call_host(request, source, {}).lines;
}

}  // namespace strategy_internal

int strategy_host_pid() { return host_pool().newest_pid(); }

int strategy_host_main(const std::vector<std::string>& argv) {
    long parent = 0;
    try {
        if (argv.size() == 1) parent = std::stol(argv[0]);
    } catch (const std::exception&) {
    }
    if (parent <= 0) {
        std::fprintf(stderr, "usage: strategy_host <parent process id> (requests on standard input)\n");
        std::fflush(stderr);
        return 2;
    }
    // A parent that ended while a run was busy never closes the input the loop below would see
    // end: the child notices that it was handed to another parent (at its start already, when the
    // parent ended that early) and ends at once.
    const auto orphaned = [parent] { return static_cast<long>(::getppid()) != parent; };
    if (orphaned()) return 0;

    // The frames get private descriptors; the strategy's standard input reads nothing and its
    // standard output goes to standard error.
    const int requests = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (requests < 0 || answers < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
        ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        throw Error(std::string("无法建立策略进程的通道：") + std::strerror(errno));
    ::close(nothing);

    set_strategy_code_runs_here(true);
    enter_strategy_sandbox();
    // Started inside the sandbox, so that the thread is confined like the rest of the process.
    std::thread([orphaned] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (orphaned()) std::_Exit(0);
        }
    }).detach();
    const ProgressCallback report_progress = [answers](int percent) {
        support::BinaryWriter out;
        out.write_i64(percent);
        write_all(answers, frame(kHostProgress, out.data()));
    };
    while (const std::optional<std::string> record = read_request_frame(requests)) {
        const std::span<const std::uint8_t> sealed(reinterpret_cast<const std::uint8_t*>(record->data()),
                                                   record->size());
        const HostRequest request = read_request(support::unseal_binary(kHostRequest, sealed));
        const HostState before = host_state();
        const std::vector<std::uint8_t> outcome = answer_request(request, report_progress);
        strategy_internal::flush_strategy_output();
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(host_state() != before ? 1 : 0)};
        payload.insert(payload.end(), outcome.begin(), outcome.end());
        if (!write_all(answers, frame(kHostResult, payload))) return 0;
    }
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
