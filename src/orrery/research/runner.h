#pragma once
// The research batch runner: fills cells of one ledger book, one backtest per cell, after a cost
// estimate.
//
// A batch is any set of strategies × symbols (one cell, one row, one group, everything) in one of two
// modes: run only the cells never tried, or rerun every pair. Each cell's one backtest books the 0, 1
// and 2 tick results at once (the main cell and its siblings). The batch runs on the caller's thread
// inside the ledger's batch mode: progress after each processed cell once it is written, the stop
// test before each cell, a flush every 200 cells (and, through the ledger, whenever writes are 10 s
// old). A failing cell is booked as failed with its reason and the batch goes on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/research/cell.h"
#include "orrery/research/cell_backtest.h"
#include "orrery/research/store.h"

namespace orrery::research {

struct 跑批任务 {
    std::vector<std::string> 策略ids;  // in the order cells are run
    std::vector<std::string> 品种们;   // within a strategy, in this order
    std::string 周期 = "1交易日";
    bool 重跑 = false;                 // false: untried cells only; true: every pair
    std::string 版本 = "v1";
    std::optional<double> years;       // data window; absent = all history
    int 滑点 = 0;                      // the book of the main cells
    std::string 段 = std::string(全量);

    // "单格", "单行", "单列" or "多行".
    std::string 粒度() const;
};

struct 失败项 {
    std::string 策略id;
    std::string 品种;
    std::string 原因;  // the error text, at most 120 characters
    friend bool operator==(const 失败项&, const 失败项&) = default;
};

struct 跑批结果 {
    int64_t 要跑的 = 0;
    int64_t 跑成功 = 0;  // a cell with sibling books counts once
    int64_t 跑失败 = 0;
    bool 被取消 = false;
    double 耗时 = 0.0;   // seconds, monotonic clock
    std::vector<失败项> 失败明细;

    // "跑了 10/12 格，用时 3.5s，2 格跑挂了（已记进账本，不会再跑一遍）　· 已取消（跑完的格子都存下了）".
    std::string 摘要() const;
};

// Estimated seconds of one cell by period (0.5 for a period without an entry), of one symbol's load,
// and the cell count from which a caller asks for confirmation.
double 每格耗时(std::string_view 周期);
inline constexpr double 每品种加载耗时 = 6.7;
inline constexpr int64_t 要提醒的格子数 = 200;

struct 预估结果 {
    int64_t 要跑的格子 = 0;
    int64_t 总格子 = 0;
    int64_t 跳过的 = 0;
    double 预计秒数 = 0.0;  // rounded to one decimal
    std::string 预计说法;
    bool 要不要提醒 = false;
    std::string 提醒;
    std::string 模式;       // "重新全跑" or "只跑空格"
};

// The cells the batch will run, in run order.
std::vector<品种对> 待跑格子(const 跑批任务& task, const 账本& ledger);
预估结果 预估(const 跑批任务& task, const 账本& ledger);
// "约 N 秒", "约 N 分钟", "约 N.N 小时" (half-even rounding).
std::string 人话时间(double seconds);

// The bars of one batch, loaded once per key and shared by every cell (and worker) of the batch. A
// failed load stores nothing, so the next cell tries again.
class 行情缓存 {
public:
    explicit 行情缓存(行情加载 loader = 默认行情加载()) : loader_(std::move(loader)) {}
    // The bars of the book for `symbol`, loaded on first use.
    std::shared_ptr<const frame::BarFrame> 取(std::string_view symbol, const 跑批任务& task);

private:
    struct Entry {
        std::mutex load;
        std::shared_ptr<const frame::BarFrame> bars;
    };
    行情加载 loader_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// Runs one cell: returns the main cell, with the cells of the other slippage books in 兄弟格.
using 一格跑法 = std::function<格子(const std::string& 策略id, const std::string& 品种, const 跑批任务& task,
                                    行情缓存& cache)>;

// The default one-cell runner: the book's bars from the cache, run_backtest at the task's slippage
// and segment, the data bounds of the bars, and one sibling per other slippage book.
格子 默认跑一格(const std::string& 策略id, const std::string& 品种, const 跑批任务& task, 行情缓存& cache);

struct 跑批选项 {
    // (cells processed, cells of the batch, strategy id, symbol), after each processed cell.
    std::function<void(int64_t, int64_t, const std::string&, const std::string&)> progress;
    // Polled before each cell; true stops the batch.
    std::function<bool()> should_stop;
    一格跑法 跑一格;        // 默认跑一格 when empty
    行情加载 加载行情;      // the market-data front door when empty
    // Cells computed at once on worker threads (1: the caller's thread only). Cells are still booked,
    // reported and stopped in run order on the caller's thread, exactly as the sequential loop does;
    // the cell runner must then be safe to call from several threads (the default one is).
    int 并行 = 1;
};

跑批结果 跑(const 跑批任务& task, 账本& ledger, const 跑批选项& options = {});

}  // namespace orrery::research
