// The write side of the research ledger: the one writer 记一格, the three record builders, and batch
// mode with its flush and its timer.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <QtGlobal>

#include "orrery/research/store_internal.h"
#include "orrery/research/verify_sheet.h"
#include "orrery/support/log.h"

namespace orrery::research {

namespace {

格子 plain_cell(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 状态,
             std::string_view 原因, std::string_view 版本, int64_t 滑点, std::string_view 段,
             std::optional<double> 年限) {
    格子 cell;
    cell.策略id = std::string(策略id);
    cell.品种 = std::string(品种);
    cell.周期 = std::string(周期);
    cell.状态 = std::string(状态);
    cell.备注 = std::string(原因);
    cell.版本 = std::string(版本);
    cell.滑点 = 滑点;
    cell.段 = std::string(段);
    cell.年限 = 归一年限(年限);
    return cell;
}

}  // namespace

格子& 账本::记一格(格子& cell) {
    if (cell.跑的时间.empty()) cell.跑的时间 = 现在到分钟();
    store(cell);
    return cell;
}

格子 账本::记一格(格子&& cell) {
    记一格(static_cast<格子&>(cell));
    return std::move(cell);
}

格子 账本::标记不用试(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 原因,
                    std::string_view 版本, int64_t 滑点, std::string_view 段, std::optional<double> 年限) {
    return 记一格(plain_cell(策略id, 品种, 周期, 不用试, 原因, 版本, 滑点, 段, 年限));
}

格子 账本::记跑失败(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 原因,
                    std::string_view 版本, int64_t 滑点, std::string_view 段, std::optional<double> 年限) {
    return 记一格(plain_cell(策略id, 品种, 周期, 跑失败, 原因, 版本, 滑点, 段, 年限));
}

std::optional<格子> 账本::记验收(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                                 const 验收单& 单, std::string_view 版本, int64_t 滑点, std::string_view 段,
                                 std::optional<double> 年限) {
    std::lock_guard lock(lock_);  // read and write back as one step
    const std::optional<Json> stored = 原始记录(cell_key(策略id, 品种, 周期, 版本, 滑点, 段, 年限));
    if (!stored || stored->empty()) return std::nullopt;
    格子 cell = 格子::from_stored(*stored);
    cell.验收 = Json{{"判定", 单.判定()}, {"过", 单.过了()}, {"悬", 单.悬着()}, {"做过", 单.做过的()}, {"时间", 单.时间}};
    记一格(cell);
    return cell;
}

// ---- batch mode ------------------------------------------------------------------------------------------

void 账本::攒批(const std::function<void(账本&)>& block) {
    {
        std::lock_guard lock(lock_);
        if (!batch_) {
            batch_ = true;
            auto timer = std::make_unique<BatchTimer>();
            BatchTimer* raw = timer.get();
            timer_ = std::move(timer);
            // Persists writes older than the batch flush interval while the batch's owner is busy
            // with a long cell, so the write lock of the database is never held for minutes.
            raw->thread = std::jthread([this, raw](std::stop_token stop) {
                std::unique_lock guard(raw->mutex);
                while (!stop.stop_requested()) {
                    std::chrono::milliseconds poll;
                    {
                        std::lock_guard ledger_lock(lock_);
                        poll = std::clamp(batch_interval_ / 4, std::chrono::milliseconds(5),
                                          std::chrono::milliseconds(500));
                    }
                    raw->wake.wait_for(guard, stop, poll, [] { return false; });
                    if (stop.stop_requested()) break;
                    guard.unlock();
                    {
                        std::lock_guard ledger_lock(lock_);
                        if (batch_ && dirty_ && std::chrono::steady_clock::now() - dirty_since_ >= batch_interval_) {
                            try {
                                persist_locked();
                            } catch (const std::exception& failure) {
                                qCWarning(support::lcResearch, "研究账本定时落盘没成功，稍后再试（%s）", failure.what());
                            }
                        }
                    }
                    guard.lock();
                }
            });
        }
    }
    const auto leave = [this] {
        {
            std::lock_guard lock(lock_);
            batch_ = false;
        }
        stop_batch_timer();
        落盘();
    };
    try {
        block(*this);
    } catch (...) {
        try {
            leave();
        } catch (const std::exception& failure) {
            qCWarning(support::lcResearch, "研究账本退出攒批时落盘没成功（%s）", failure.what());
        }
        throw;
    }
    leave();
}

void 账本::stop_batch_timer() {
    std::unique_ptr<BatchTimer> timer;
    {
        std::lock_guard lock(lock_);
        timer = std::move(timer_);
    }
    if (timer && timer->thread.joinable()) {
        timer->thread.request_stop();
        timer->thread.join();
    }
}

void 账本::落盘() {
    std::lock_guard lock(lock_);
    persist_locked();
}

bool 账本::攒批中() const {
    std::lock_guard lock(lock_);
    return batch_;
}

void 账本::设批量落盘间隔(std::chrono::milliseconds interval) {
    std::lock_guard lock(lock_);
    batch_interval_ = std::max(interval, std::chrono::milliseconds(1));
}

}  // namespace orrery::research
