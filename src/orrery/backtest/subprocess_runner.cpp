#include "orrery/backtest/subprocess_runner.h"

#include <QUuid>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/spare_backtest_child.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/platform/child_process.h"
#include "orrery/platform/process_creation.h"
#include "orrery/support/binary_io.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

constexpr support::BinaryFileKind kRequestFile{{'O', 'B', 'R', 'Q'}, 1};
constexpr support::BinaryFileKind kResultFile{{'O', 'B', 'R', 'S'}, 1};

// Nesting deeper than this in a parameter value is taken as a corrupt file.
constexpr int kMaxJsonDepth = 256;

enum class JsonTag : std::uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };

void write_json(support::BinaryWriter& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Null));
        return;
    case Json::value_t::boolean:
        out.write_u8(static_cast<std::uint8_t>(value.get<bool>() ? JsonTag::True : JsonTag::False));
        return;
    case Json::value_t::number_integer:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Integer));
        out.write_i64(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Unsigned));
        out.write_u64(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Float));
        out.write_f64(value.get<double>());
        return;
    case Json::value_t::string:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::String));
        out.write_string(value.get_ref<const std::string&>());
        return;
    case Json::value_t::array:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Array));
        out.write_u64(value.size());
        for (const Json& item : value) write_json(out, item);
        return;
    case Json::value_t::object:
        out.write_u8(static_cast<std::uint8_t>(JsonTag::Object));
        out.write_u64(value.size());
        for (const auto& [key, item] : value.items()) {
            out.write_string(key);
            write_json(out, item);
        }
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw Error("运行参数含有无法保存的值");
}

Json read_json(support::BinaryReader& in, int depth = 0) {
    if (depth > kMaxJsonDepth) throw support::BinaryFormatError("运行参数嵌套过深");
    const auto tag = static_cast<JsonTag>(in.read_u8());
    switch (tag) {
    case JsonTag::Null: return nullptr;
    case JsonTag::False: return false;
    case JsonTag::True: return true;
    case JsonTag::Integer: return in.read_i64();
    case JsonTag::Unsigned: return in.read_u64();
    case JsonTag::Float: return in.read_f64();
    case JsonTag::String: return in.read_string();
    case JsonTag::Array:
    case JsonTag::Object: {
        const std::uint64_t count = in.read_u64();
        // Each element takes at least one byte.
        if (count > in.remaining()) throw support::BinaryFormatError("数据不完整");
        Json value = tag == JsonTag::Array ? Json::array() : Json::object();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (tag == JsonTag::Array) {
                value.push_back(read_json(in, depth + 1));
            } else {
                std::string key = in.read_string();
                value[key] = read_json(in, depth + 1);
            }
        }
        return value;
    }
    }
    throw support::BinaryFormatError("运行参数的类型标记无效");
}

Json parameters_or_empty(const Json& parameters) {
    return parameters.is_object() && !parameters.empty() ? parameters : Json::object();
}

// Deletes the request and the result file when the call ends, however it ends.
class CallFiles {
public:
    CallFiles(std::filesystem::path request, std::filesystem::path result)
        : request_(std::move(request)), result_(std::move(result)) {}
    ~CallFiles() {
        std::error_code ignored;
        std::filesystem::remove(request_, ignored);
        std::filesystem::remove(result_, ignored);
    }
    CallFiles(const CallFiles&) = delete;
    CallFiles& operator=(const CallFiles&) = delete;

private:
    std::filesystem::path request_;
    std::filesystem::path result_;
};

std::mutex child_program_mutex;
std::optional<std::filesystem::path> child_program;

}  // namespace

std::filesystem::path request_dir() { return support::runtime_dir() / "backtest_process"; }

std::string new_request_id() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

void write_request_file(const std::filesystem::path& path, const BacktestRequest& request) {
    support::BinaryWriter out;
    out.write_string(request.strategy_id);
    out.write_string(request.strategy_name);
    frame::write_bar_frame(out, request.df);
    write_json(out, parameters_or_empty(request.runtime_parameters));
    support::write_binary_file(path, kRequestFile, out.data());
}

BacktestRequest read_request_file(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> payload = support::read_binary_file(path, kRequestFile);
    try {
        support::BinaryReader in(payload);
        BacktestRequest request;
        request.strategy_id = in.read_string();
        request.strategy_name = in.read_string();
        request.df = frame::read_bar_frame(in);
        request.runtime_parameters = read_json(in);
        in.expect_end();
        return request;
    } catch (const support::BinaryFormatError& error) {
        throw support::BinaryFormatError(error.reason(), path);
    }
}

void write_result_file(const std::filesystem::path& path, const BacktestResult& result) {
    support::BinaryWriter out;
    write_backtest_result(out, result);
    support::write_binary_file(path, kResultFile, out.data());
}

BacktestResult read_result_file(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> payload = support::read_binary_file(path, kResultFile);
    try {
        support::BinaryReader in(payload);
        BacktestResult result = read_backtest_result(in);
        in.expect_end();
        return result;
    } catch (const support::BinaryFormatError& error) {
        throw support::BinaryFormatError(error.reason(), path);
    }
}

std::string compose_failure_text(std::string_view standard_output, std::string_view standard_error, int status,
                                 bool out_of_memory) {
    std::string detail;
    if (status < 0)
        detail = "回测进程意外结束（" + strategy_internal::signal_end_text(-status, out_of_memory) + "）";
    for (std::string_view stream : {standard_output, standard_error}) {
        const std::string trimmed = support::strip(stream);
        if (trimmed.empty()) continue;
        if (!detail.empty()) detail += '\n';
        detail += trimmed;
    }
    return detail.empty() ? "backtest subprocess failed: " + std::to_string(status) : detail;
}

std::filesystem::path child_executable() {
    std::lock_guard lock(child_program_mutex);
    return child_program ? *child_program : support::executable_path();
}

void set_child_executable(std::filesystem::path program) {
    std::lock_guard lock(child_program_mutex);
    child_program = std::move(program);
}

BacktestResult run_backtest_subprocess(std::string_view strategy_id, std::string_view strategy_name,
                                       const frame::BarFrame& df, const Json& runtime_parameters,
                                       const std::function<bool()>& should_cancel) {
    const std::filesystem::path folder = request_dir();
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = child_executable();
    // A user strategy runs in the waiting spare child when there is one (it has the interpreter
    // and the libraries loaded already); after the run, whatever its outcome, the next spare starts.
    const bool user_code = base_strategy_id(strategy_id) == "custom_code";
    const struct NextSpare {
        bool wanted;
        ~NextSpare() {
            if (wanted) prepare_spare_backtest_child();
        }
    } next_spare{user_code};
    std::unique_ptr<spare_internal::SpareChild> spare = user_code ? spare_internal::take_spare() : nullptr;
    const std::string id = new_request_id();
    const std::filesystem::path request_path = spare ? spare->request_path : folder / (id + ".in.pkl");
    const std::filesystem::path result_path = spare ? spare->result_path : folder / (id + ".out.pkl");
    BacktestRequest request{std::string(strategy_id), std::string(strategy_name), df, parameters_or_empty(runtime_parameters)};
    const unsigned creation_flags = platform::no_console_creation_flags();

    CallFiles files(request_path, result_path);
    write_request_file(request_path, request);
    std::unique_ptr<platform::ChildProcess> started;
    if (spare && spare->child->write_input(SPARE_RUN_WORD)) {
        spare->child->close_input();
        started = std::move(spare->child);
    }
    spare.reset();  // a spare that could not take the run is ended
    if (!started) {
        started = std::make_unique<platform::ChildProcess>(platform::ChildProcessOptions{
            .program = program,
            .arguments = {"-X", "utf8", "-m", std::string(SUBPROCESS_RUNNER_MODULE), request_path.string(),
                          result_path.string()},
            .working_dir = support::project_dir(),
            .creation_flags = creation_flags,
            .detached = true,
            .kept_output_bytes = KEPT_OUTPUT_BYTES,
            .kept_error_bytes = KEPT_OUTPUT_BYTES});
    }
    platform::ChildProcess& child = *started;
    while (!child.wait_for(0)) {
        if (child.thread_count() > strategy_internal::kMaxChildThreads) {
            child.kill();
            child.wait_for(KILL_WAIT_SECONDS);
            throw Error(strategy_internal::too_many_threads_text("回测进程"));
        }
        if (should_cancel && should_cancel()) {
            child.terminate();
            if (!child.wait_for(TERMINATE_WAIT_SECONDS)) {
                child.kill();
                if (!child.wait_for(KILL_WAIT_SECONDS))
                    throw BacktestTimeout("backtest subprocess did not end " + std::to_string(KILL_WAIT_SECONDS) +
                                          " seconds after it was killed");
            }
            throw BacktestCancelled();
        }
        child.wait_for(POLL_INTERVAL_SECONDS);
    }
    const int status = child.exit_status().value_or(-1);
    if (status == 0) spare_internal::note_program_served(program);
    if (status != 0)
        throw Error(compose_failure_text(platform::decode_child_output(child.standard_output()),
                                         platform::decode_child_output(child.standard_error()), status,
                                         child.ended_out_of_memory()));
    return read_result_file(result_path);
}

int subprocess_main(const std::vector<std::string>& argv) {
    if (argv.size() == 3 && argv[0] == SPARE_CHILD_FLAG) return spare_internal::run_as_spare(argv[1], argv[2]);
    if (argv.size() != 2) {
        std::fprintf(stderr, "%s\n", std::string(SUBPROCESS_USAGE).c_str());
        std::fflush(stderr);
        return 1;
    }
    return run_from_files(argv[0], argv[1]);
}

int run_from_files(const std::filesystem::path& input_path, const std::filesystem::path& output_path) {
    const BacktestRequest request = read_request_file(input_path);
    if (base_strategy_id(request.strategy_id) == "custom_code") {
        // User code runs behind the sandbox filter, which refuses every open for writing: the
        // result file is opened first and written through its descriptor.
        SandboxOutputFile output(output_path);
        enter_strategy_sandbox();
        // What the strategy printed reaches the window however the run ends.
        const struct FlushAtEnd {
            ~FlushAtEnd() { strategy_internal::flush_strategy_output(); }
        } flush_at_end;
        const BacktestResult result = run_strategy(request.strategy_id, request.strategy_name, request.df, {},
                                                   parameters_or_empty(request.runtime_parameters));
        support::BinaryWriter out;
        write_backtest_result(out, result);
        output.write(support::seal_binary(kResultFile, out.data()));
        return 0;
    }
    const BacktestResult result = run_strategy(request.strategy_id, request.strategy_name, request.df, {},
                                               parameters_or_empty(request.runtime_parameters));
    write_result_file(output_path, result);
    return 0;
}

}  // namespace orrery::backtest
