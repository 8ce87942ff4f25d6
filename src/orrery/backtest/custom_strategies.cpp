#include "orrery/backtest/custom_strategies.h"

#include <atomic>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/platform/child_process.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace strategy_internal {

std::string join_problems(const std::vector<std::string>& problems) {
    std::string joined;
    for (const std::string& problem : problems) {
        if (!joined.empty()) joined += "；";
        joined += problem;
    }
    return joined;
}

std::string read_checked_source(std::string_view instance_id) {
    const std::filesystem::path path = custom_strategy_path(instance_id);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        throw CustomStrategyNotFoundError("自定义策略草稿不存在：" + path.filename().string());
    // Refused before it is read whole: the gate would refuse it anyway.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ignored);
        !ignored && size > MAX_STRATEGY_SOURCE_BYTES)
        throw CustomStrategyError("草稿未通过安全检查：" + oversized_source_problem(size));
    std::string source = support::read_file(path);
    if (!support::utf8_valid(source))
        throw StrategyCodeError("UnicodeDecodeError: 策略文件不是有效的 UTF-8 文本：" + path.filename().string());
    const std::vector<std::string> problems = validate_custom_code(source);
    if (!problems.empty()) throw CustomStrategyError("草稿未通过安全检查：" + join_problems(problems));
    return source;
}

}  // namespace strategy_internal

namespace {

// Ids that would make a name outside the folder on some system: a drive prefix, a parent step,
// a leading separator, control characters, nothing at all.
bool unsafe_instance_id(std::string_view id) {
    if (id.empty() || id.front() == '/' || id.front() == '\\') return true;
    if (id.find(':') != std::string_view::npos || id.find("..") != std::string_view::npos) return true;
    for (const char ch : id)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return true;
    return false;
}

}  // namespace

const std::string_view DEFAULT_TEMPLATE =
    "# AI 策略草稿模板：均线金叉示例\n"
    "# 约定：函数名必须是 strategy，返回 list[Trade]\n"
    "# 可用对象：pd(pandas) np(numpy) math Trade\n"
    "# Trade(entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason, entry_reason)\n"
    "# direction 用 \"多\"/\"空\"；每笔交易必须写 entry_reason 和 reason\n"
    "\n"
    "\n"
    "def strategy(df, progress_callback=None):\n"
    "    trades = []\n"
    "    if len(df) < 60:\n"
    "        return trades\n"
    "    # 合约乘数：回测程序按品种登记表放在 df.attrs[\"真实乘数\"]，pnl 以金额计\n"
    "    multiplier = df.attrs.get(\"真实乘数\")\n"
    "    if multiplier is None:\n"
    "        raise ValueError(\"合约乘数未登记\")\n"
    "    close = df[\"close\"].astype(float)\n"
    "    fast = close.rolling(10).mean()\n"
    "    slow = close.rolling(30).mean()\n"
    "    times = df[\"datetime\"]\n"
    "    position = 0\n"
    "    entry_idx = 0\n"
    "    entry_price = 0.0\n"
    "    for i in range(31, len(df)):\n"
    "        golden = fast.iloc[i] > slow.iloc[i] and fast.iloc[i - 1] <= slow.iloc[i - 1]\n"
    "        death = fast.iloc[i] < slow.iloc[i] and fast.iloc[i - 1] >= slow.iloc[i - 1]\n"
    "        price = float(close.iloc[i])\n"
    "        if position == 0 and golden:\n"
    "            position = 1\n"
    "            entry_idx = i\n"
    "            entry_price = price\n"
    "        elif position == 1 and death:\n"
    "            pnl = (price - entry_price) * multiplier\n"
    "            trades.append(Trade(times.iloc[entry_idx], times.iloc[i], \"多\", entry_price, price, pnl,\n"
    "                                i - entry_idx, \"均线死叉平多\", \"均线金叉开多\"))\n"
    "            position = 0\n"
    "    return trades\n";

std::filesystem::path CUSTOM_STRATEGY_DIR() { return support::project_dir() / "config" / "custom_strategies"; }

std::filesystem::path custom_strategy_path(std::string_view instance_id) {
    if (unsafe_instance_id(instance_id))
        throw CustomStrategyError("策略编号不能用作文件名：" + std::string(instance_id));
    std::string file;
    for (const char ch : instance_id) {
        if (ch == '@') {
            file += "__";
        } else if (ch == '/' || ch == '\\') {
            file += '_';
        } else {
            file += ch;
        }
    }
    return CUSTOM_STRATEGY_DIR() / (file + ".py");
}

void save_custom_strategy(std::string_view instance_id, std::string_view code) {
    const std::vector<std::string> problems = validate_custom_code(code);
    if (!problems.empty()) throw CustomStrategyError(strategy_internal::join_problems(problems));
    const std::filesystem::path path = custom_strategy_path(instance_id);
    support::write_text_atomic(path, code);
}

std::string read_custom_strategy(std::string_view instance_id) {
    const std::filesystem::path path = custom_strategy_path(instance_id);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return std::string(DEFAULT_TEMPLATE);
    return support::read_file(path);
}

// ---- where strategy code runs ---------------------------------------------------------------------

namespace strategy_internal {

std::string too_many_threads_text(std::string_view who) {
    return std::string(who) + "的线程数超过 " + std::to_string(kMaxChildThreads) +
           " 个，已强制停止（策略代码不能自行启动线程）";
}

std::string signal_end_text(int signal, bool out_of_memory) {
    return "信号 " + std::to_string(signal) + "：" +
           (out_of_memory ? std::string("内存不足，被系统结束") : platform::signal_meaning(signal));
}

}  // namespace strategy_internal

namespace {

std::atomic<bool> code_runs_here{false};

}  // namespace

void set_strategy_code_runs_here(bool here) { code_runs_here.store(here); }

bool strategy_code_runs_here() { return code_runs_here.load(); }

std::vector<Trade> run_custom_strategy(std::string_view instance_id, const frame::BarFrame& df,
                                       const ProgressCallback& progress_callback, const Json& runtime_parameters) {
    if (strategy_code_runs_here())
        return strategy_internal::run_custom_strategy_here(instance_id, df, progress_callback, runtime_parameters);
    return strategy_internal::run_custom_strategy_in_host(instance_id, df, progress_callback, runtime_parameters);
}

}  // namespace orrery::backtest
