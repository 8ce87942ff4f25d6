#pragma once
// The main window's two small in-memory caches: bar frames per (symbol, period, data window) and
// backtest results per run key (everything a result depends on: strategy, selection, the exact
// bars, the runtime parameters and the slippage the run used). Both keep their 12 most recently
// used entries; nothing is written to disk. User-interface thread only.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "orrery/backtest/engine.h"
#include "orrery/support/json_fwd.h"
#include "orrery/ui/main/chart_bars.h"
#include "orrery/ui/main/main_constants.h"

namespace orrery::ui::main {

using ResultPtr = std::shared_ptr<const backtest::BacktestResult>;

// (symbol, period, data-window years).
using DataKey = std::tuple<std::string, std::string, int>;

// (strategy id, symbol, period, years, bar count, first time, last time, last close rounded to 8
// decimals, parameters as sorted ASCII JSON, slippage ticks).
using RunKey = std::tuple<std::string, std::string, std::string, int, int64_t, std::string, std::string, double,
                          std::string, int>;

// The run key of a backtest; nothing for a frame without rows or without times (never cached).
std::optional<RunKey> backtest_cache_key(const std::string& strategy_id, const std::string& symbol,
                                         const std::string& period, int years, const FramePtr& df,
                                         const Json& runtime_parameters, int slippage_ticks);

// A least-recently-used map: a hit moves the entry to the newest end; a store beyond the limit
// drops the oldest entries, never the one just stored.
template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::size_t limit = CACHE_LIMIT) : limit_(limit) {}

    std::optional<Value> get(const Key& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, found->second);
        return found->second->second;
    }
    bool contains(const Key& key) const { return index_.contains(key); }
    void put(const Key& key, Value value) {
        if (const auto found = index_.find(key); found != index_.end()) {
            order_.erase(found->second);
            index_.erase(found);
        }
        order_.emplace_back(key, std::move(value));
        index_[key] = std::prev(order_.end());
        while (order_.size() > limit_) {
            index_.erase(order_.front().first);
            order_.pop_front();
        }
    }
    bool erase(const Key& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return false;
        order_.erase(found->second);
        index_.erase(found);
        return true;
    }
    template <class Predicate>
    void erase_if(Predicate predicate) {
        for (auto it = order_.begin(); it != order_.end();) {
            if (predicate(it->first)) {
                index_.erase(it->first);
                it = order_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void clear() {
        order_.clear();
        index_.clear();
    }
    std::size_t size() const { return order_.size(); }
    // Keys oldest first.
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (const auto& entry : order_) out.push_back(entry.first);
        return out;
    }

private:
    std::size_t limit_;
    std::list<std::pair<Key, Value>> order_;
    std::map<Key, typename std::list<std::pair<Key, Value>>::iterator> index_;
};

using DataCache = LruCache<DataKey, FramePtr>;
using BacktestCache = LruCache<RunKey, ResultPtr>;

}  // namespace orrery::ui::main
