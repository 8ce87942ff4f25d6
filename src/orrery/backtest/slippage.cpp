#include "orrery/backtest/slippage.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/money_guard.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

bool is_allowed(long long count) {
    return std::find(允许的跳数.begin(), 允许的跳数.end(), count) != 允许的跳数.end();
}

// The member 跳数 as Python's int() would take it; absent when it does not convert.
std::optional<long long> tick_count_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) return std::nullopt;  // beyond every allowed value anyway
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double x = std::trunc(value.get<double>());
        if (!std::isfinite(x) || std::fabs(x) > 1e15) return std::nullopt;
        return static_cast<long long>(x);
    }
    if (value.is_string()) {
        if (auto parsed = support::py_int(value.get<std::string>())) return *parsed;
    }
    return std::nullopt;
}

struct Subscriber {
    const void* receiver;
    std::function<void(int)> fn;
};

struct SubscriberList {
    std::mutex mutex;
    std::vector<Subscriber> entries;
};

SubscriberList& subscribers() {
    static SubscriberList list;
    return list;
}

}  // namespace

std::filesystem::path 设置路径() { return support::project_dir() / "config" / "backtest_slippage.json"; }

int 读全局滑点(const std::optional<std::filesystem::path>& path) {
    try {
        const Json data = support::load_json_file(path ? *path : 设置路径(), support::Bom::reject);
        if (!data.is_object()) return 0;
        const auto member = data.find("跳数");
        if (member == data.end()) return 0;
        const std::optional<long long> count = tick_count_of(*member);
        return (count && is_allowed(*count)) ? static_cast<int>(*count) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int 存全局滑点(long long 跳数, const std::optional<std::filesystem::path>& path) {
    if (!is_allowed(跳数)) {
        throw SlippageValueError(fmt::format("滑点只支持 ({}) 跳，给了 {}", fmt::join(允许的跳数, ", "), 跳数));
    }
    const int count = static_cast<int>(跳数);
    Json data = Json::object();
    data["跳数"] = count;
    support::DumpOptions options;
    options.ensure_ascii = false;
    support::write_text_atomic(path ? *path : 设置路径(), support::json_dumps(data, options));

    std::vector<Subscriber> copy;
    {
        SubscriberList& list = subscribers();
        std::lock_guard lock(list.mutex);
        copy = list.entries;
    }
    for (const Subscriber& subscriber : copy) {
        try {
            subscriber.fn(count);
        } catch (...) {
            // A failing subscriber does not undo the save nor keep the others from hearing of it.
        }
    }
    return count;
}

void 订阅(const void* receiver, std::function<void(int)> fn) {
    SubscriberList& list = subscribers();
    std::lock_guard lock(list.mutex);
    const bool known = std::any_of(list.entries.begin(), list.entries.end(),
                                   [&](const Subscriber& s) { return s.receiver == receiver; });
    if (!known) list.entries.push_back({receiver, std::move(fn)});
}

void 退订(const void* receiver) {
    SubscriberList& list = subscribers();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.entries, [&](const Subscriber& s) { return s.receiver == receiver; });
}

std::string 滑点说法(long long 跳数) {
    if (跳数 == 0) return "0 跳（理想价成交——真下单不是这样，数字偏乐观）";
    return fmt::format("{0} 跳（每笔按 买贵{0}跳/卖便宜{0}跳 扣成本）", 跳数);
}

// ---- tick snapping and slippage -------------------------------------------------------------------

double 贴(double 价, bool 不利向上, double tick) {
    const double steps = 价 / tick;
    const double index = 不利向上 ? std::ceil(steps - 1e-9) : std::floor(steps + 1e-9);
    const double grid = index * tick;
    // A whole number (any whole tick size) is its own rounding; the decimal text is needed otherwise.
    if (grid == std::trunc(grid) && std::fabs(grid) < 0x1p52) return grid;
    return support::py_round(grid, 10);
}

namespace {

// +1 / −1 per trade (direction_factor), all read before any trade is changed.
std::vector<signed char> trade_sides(const std::vector<Trade>& trades) {
    std::vector<signed char> sides(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) sides[i] = direction_factor(trades[i].direction) > 0 ? 1 : -1;
    return sides;
}

}  // namespace

void snap_to_tick_in_place(std::vector<Trade>& trades, std::optional<double> tick, double 乘数) {
    if (trades.empty() || !tick || !(*tick > 0.0) || !(乘数 > 0.0)) return;
    const std::vector<signed char> sides = trade_sides(trades);
    for (std::size_t i = 0; i < trades.size(); ++i) {
        Trade& trade = trades[i];
        const double 方向 = sides[i];
        const double entry = 贴(trade.entry_price, 方向 > 0, *tick);
        if (!trade.exit_time.is_nat()) {
            const double exit = 贴(trade.exit_price, 方向 < 0, *tick);
            trade.pnl += 方向 * ((exit - trade.exit_price) - (entry - trade.entry_price)) * 乘数;
            trade.exit_price = exit;
        }
        trade.entry_price = entry;
    }
}

std::vector<Trade> 贴齐一跳(const std::vector<Trade>& trades, std::optional<double> tick, double 乘数) {
    std::vector<Trade> out = trades;
    snap_to_tick_in_place(out, tick, 乘数);
    return out;
}

void slip_in_place(std::vector<Trade>& trades, long long 跳数, double tick, double 乘数) {
    if (跳数 == 0 || trades.empty()) return;
    if (!(tick > 0.0) || !(乘数 > 0.0)) {
        throw MoneyValueError("滑点算不了：tick=" + support::py_repr(tick) + " 乘数=" + support::py_repr(乘数) +
                              "（钱的事不猜）");
    }
    const std::vector<signed char> sides = trade_sides(trades);
    const double 滑 = static_cast<double>(跳数) * tick;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        Trade& trade = trades[i];
        const double 方向 = sides[i];
        trade.entry_price += 方向 * 滑;
        if (!trade.exit_time.is_nat()) {
            trade.exit_price -= 方向 * 滑;
            trade.pnl -= (2.0 * 滑) * 乘数;
        }
    }
}

std::vector<Trade> 打滑点(const std::vector<Trade>& trades, long long 跳数, double tick, double 乘数) {
    std::vector<Trade> out = trades;
    slip_in_place(out, 跳数, tick, 乘数);
    return out;
}

}  // namespace orrery::backtest
