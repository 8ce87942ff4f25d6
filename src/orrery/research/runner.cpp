#include "orrery/research/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orrery/research/cell_backtest.h"
#include "orrery/research/segments.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::research {

namespace {

constexpr int64_t kFlushEvery = 200;
constexpr std::size_t kReasonLength = 120;

std::string years_text(std::optional<double> years) {
    const std::string text = 窗文本(years);
    return text.empty() ? "全部" : text;
}

std::string first_date(const frame::BarFrame& df) {
    if (df.empty()) return {};
    return df.times().front().date_string();
}

std::string last_date(const frame::BarFrame& df) {
    if (df.empty()) return {};
    return df.times().back().date_string();
}

// One cell as computed, not yet booked.
struct Outcome {
    std::optional<格子> cell;
    std::exception_ptr error;
};

Outcome compute(const 一格跑法& runner, const 品种对& pair, const 跑批任务& task, 行情缓存& cache) {
    Outcome outcome;
    try {
        outcome.cell = runner(pair.first, pair.second, task, cache);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// Worker threads that compute cells ahead of the booking loop, at most `ahead` cells beyond the one
// being booked. The booking loop takes the outcomes strictly in order.
class Prefetch {
public:
    Prefetch(const std::vector<品种对>& cells, const 跑批任务& task, const 一格跑法& runner, 行情缓存& cache,
             int workers)
        : cells_(cells), task_(task), runner_(runner), cache_(cache), slots_(cells.size()),
          ready_(cells.size(), false), ahead_(static_cast<std::size_t>(workers) * 2) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Prefetch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    Outcome take(std::size_t index) {
        std::unique_lock lock(mutex_);
        booking_ = index;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ready_[index]; });
        return std::move(slots_[index]);
    }

private:
    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || (next_ < cells_.size() && next_ < booking_ + ahead_); });
                if (stopping_) return;
                index = next_++;
            }
            Outcome outcome = compute(runner_, cells_[index], task_, cache_);
            {
                std::lock_guard lock(mutex_);
                slots_[index] = std::move(outcome);
                ready_[index] = true;
            }
            changed_.notify_all();
        }
    }

    const std::vector<品种对>& cells_;
    const 跑批任务& task_;
    const 一格跑法& runner_;
    行情缓存& cache_;
    std::vector<Outcome> slots_;
    std::vector<bool> ready_;
    std::size_t ahead_;
    std::size_t next_ = 0;
    std::size_t booking_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::string 跑批任务::粒度() const {
    if (策略ids.size() == 1 && 品种们.size() == 1) return "单格";
    if (策略ids.size() == 1) return "单行";
    if (品种们.size() == 1) return "单列";
    return "多行";
}

std::string 跑批结果::摘要() const {
    std::string text = fmt::format("跑了 {}/{} 格，用时 {}s", 跑成功, 要跑的, support::py_format_fixed(耗时, 1));
    if (跑失败 != 0) text += fmt::format("，{} 格跑挂了（已记进账本，不会再跑一遍）", 跑失败);
    if (被取消) text += "　· 已取消（跑完的格子都存下了）";
    return text;
}

double 每格耗时(std::string_view 周期) {
    static constexpr std::pair<std::string_view, double> kSeconds[] = {
        {"1交易日", 0.03}, {"1小时", 0.15}, {"30", 0.3}, {"15", 0.5}, {"5", 1.2}, {"1", 4.0}};
    for (const auto& [period, seconds] : kSeconds) {
        if (period == 周期) return seconds;
    }
    return 0.5;
}

std::vector<品种对> 待跑格子(const 跑批任务& task, const 账本& ledger) {
    if (!task.重跑) {
        return ledger.空格(task.策略ids, task.品种们, task.周期, task.版本, task.滑点, task.段, task.years);
    }
    std::vector<品种对> cells;
    cells.reserve(task.策略ids.size() * task.品种们.size());
    for (const std::string& strategy : task.策略ids) {
        for (const std::string& symbol : task.品种们) cells.emplace_back(strategy, symbol);
    }
    return cells;
}

std::string 人话时间(double seconds) {
    if (seconds < 60.0) return "约 " + support::py_format_fixed(seconds, 0) + " 秒";
    if (seconds < 3600.0) return "约 " + support::py_format_fixed(seconds / 60.0, 0) + " 分钟";
    return "约 " + support::py_format_fixed(seconds / 3600.0, 1) + " 小时";
}

预估结果 预估(const 跑批任务& task, const 账本& ledger) {
    const std::vector<品种对> cells = 待跑格子(task, ledger);
    std::set<std::string> symbols;
    for (const auto& pair : cells) symbols.insert(pair.second);
    const int64_t n = static_cast<int64_t>(cells.size());
    const double seconds = static_cast<double>(n) * 每格耗时(task.周期) + static_cast<double>(symbols.size()) * 每品种加载耗时;
    预估结果 estimate;
    estimate.要跑的格子 = n;
    estimate.总格子 = static_cast<int64_t>(task.策略ids.size() * task.品种们.size());
    estimate.跳过的 = estimate.总格子 - n;
    estimate.预计秒数 = support::py_round(seconds, 1);
    estimate.预计说法 = 人话时间(seconds);
    estimate.要不要提醒 = n >= 要提醒的格子数;
    if (estimate.要不要提醒) estimate.提醒 = fmt::format("这一下要跑 {} 个格子（{}）。确定吗？", n, estimate.预计说法);
    estimate.模式 = task.重跑 ? "重新全跑" : "只跑空格";
    return estimate;
}

std::shared_ptr<const frame::BarFrame> 行情缓存::取(std::string_view symbol, const 跑批任务& task) {
    const std::string key = fmt::format("{}|{}|{}|{}", symbol, task.周期, years_text(task.years), task.段);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Entry>& slot = entries_[key];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
    }
    std::lock_guard load(entry->load);  // one load per key; a failed load leaves the entry empty
    if (!entry->bars) {
        entry->bars = std::make_shared<const frame::BarFrame>(本账行情(symbol, task.周期, task.years, task.段, loader_));
    }
    return entry->bars;
}

// ---- one cell -------------------------------------------------------------------------------------------

格子 默认跑一格(const std::string& 策略id, const std::string& 品种, const 跑批任务& task, 行情缓存& cache) {
    const std::shared_ptr<const frame::BarFrame> bars = cache.取(品种, task);
    回测选项 options;
    options.df = bars.get();
    options.滑点 = task.滑点;
    if (task.段 != 全量) options.segment = task.段;
    const 回测记录 outcome = run_backtest(策略id, 品种, task.周期, options);

    const std::string start = first_date(*bars);
    const std::string end = last_date(*bars);
    const auto make = [&](int ticks, const 指标* figures) {
        格子 cell;
        cell.策略id = 策略id;
        cell.品种 = 品种;
        cell.周期 = task.周期;
        cell.版本 = task.版本;
        cell.滑点 = ticks;
        cell.段 = task.段;
        cell.年限 = task.years;
        cell.收益率 = figures ? figures->收益率 : outcome.收益率;
        cell.最大回撤 = figures ? figures->最大回撤 : outcome.最大回撤;
        cell.胜率 = figures ? figures->胜率 : outcome.胜率;
        cell.稳定度 = figures ? figures->稳定度 : outcome.稳定度;
        cell.笔数 = outcome.笔数;  // every book shares the same trades
        cell.数据起点 = start;
        cell.数据终点 = end;
        return cell;
    };
    格子 main = make(task.滑点, nullptr);
    if (outcome.三账) {
        for (const auto& [ticks, figures] : *outcome.三账) {
            if (ticks != task.滑点) main.兄弟格.push_back(make(ticks, &figures));
        }
    }
    return main;
}

// ---- the batch ------------------------------------------------------------------------------------------

跑批结果 跑(const 跑批任务& task, 账本& ledger, const 跑批选项& options) {
    const std::vector<品种对> cells = 待跑格子(task, ledger);
    跑批结果 result;
    result.要跑的 = static_cast<int64_t>(cells.size());
    const auto started = std::chrono::steady_clock::now();
    const 一格跑法 runner = options.跑一格 ? options.跑一格 : 一格跑法(&默认跑一格);
    行情缓存 cache(options.加载行情 ? options.加载行情 : 默认行情加载());

    const int workers = std::min<int64_t>({options.并行, static_cast<int64_t>(std::thread::hardware_concurrency()),
                                           result.要跑的});
    std::optional<Prefetch> ahead;
    if (workers > 1) ahead.emplace(cells, task, runner, cache, workers);

    ledger.攒批([&](账本& book) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto& [strategy, symbol] = cells[i];
            if (options.should_stop && options.should_stop()) {
                result.被取消 = true;
                break;
            }
            Outcome outcome = ahead ? ahead->take(i) : compute(runner, cells[i], task, cache);
            try {
                if (outcome.error) std::rethrow_exception(outcome.error);
                格子& cell = *outcome.cell;
                book.记一格(cell);
                for (格子& sibling : cell.兄弟格) book.记一格(sibling);
                ++result.跑成功;
            } catch (const std::exception& failure) {
                std::string reason = support::utf8_truncate(user_error_text(failure), kReasonLength);
                book.记跑失败(strategy, symbol, task.周期, reason, task.版本, task.滑点, task.段, task.years);
                ++result.跑失败;
                result.失败明细.push_back({strategy, symbol, std::move(reason)});
            }
            const auto processed = static_cast<int64_t>(i + 1);
            if (processed % kFlushEvery == 0) book.落盘();
            if (options.progress) options.progress(processed, result.要跑的, strategy, symbol);
        }
    });
    ahead.reset();
    result.耗时 = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace orrery::research
