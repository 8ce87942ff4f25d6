// Which dated contract a main series follows now, as the market-data module answers it (the
// resolver first, then the latest ticks and the account configuration), the written forms of a
// symbol in the realtime 1-minute store, and the reset of the module's realtime caches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/marketdata/main_chain.h"
#include "orrery/marketdata/main_contract_resolver.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

namespace fs = std::filesystem;

namespace {

bool ends_with_main(std::string_view text) { return text.ends_with("9999"); }

// The items of a configured list as Python iterates them: list elements, object keys, the
// characters of a text; nothing for a false value; an error for a value that cannot be walked.
std::vector<std::string> config_items(const Json& config, const char* key) {
    const auto it = config.find(key);
    if (it == config.end() || !support::py_truthy_json(*it)) return {};
    std::vector<std::string> items;
    if (it->is_array()) {
        for (const Json& item : *it) items.push_back(support::py_str_json(item));
    } else if (it->is_object()) {
        for (const auto& [name, value] : it->items()) items.push_back(name);
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        for (char32_t c : support::utf8_decode(text)) items.push_back(support::utf8_encode(std::u32string(1, c)));
    } else {
        throw orrery::Error(fmt::format("tqsdk.local.json 中的 {} 不是列表", key));
    }
    return items;
}

struct ConfigState {
    std::mutex mutex;
    std::optional<uint64_t> epoch;
    std::optional<double> mtime;  // nothing: no cached file
    std::shared_ptr<const Json> config;
};

ConfigState& config_state() {
    static ConfigState state;
    return state;
}

const std::shared_ptr<const Json>& empty_config() {
    static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(Json::object());
    return empty;
}

internal::EpochMap<std::string, std::vector<std::string>>& live_symbols_cache() {
    static internal::EpochMap<std::string, std::vector<std::string>> cache;
    return cache;
}

struct MainContractEntry {
    double tick_mtime = 0.0;
    double computed_at = 0.0;
    std::string contract;
};

internal::EpochMap<std::string, MainContractEntry>& main_contract_cache() {
    static internal::EpochMap<std::string, MainContractEntry> cache;
    return cache;
}

struct ResolverOverride {
    std::mutex mutex;
    std::function<std::string(std::string_view)> resolve;
};

ResolverOverride& resolver_override() {
    static ResolverOverride state;
    return state;
}

// The resolver's answer for a main symbol (the test stand-in when one is installed).
std::string resolve_current_main_contract(std::string_view key) {
    std::function<std::string(std::string_view)> resolve;
    {
        ResolverOverride& state = resolver_override();
        std::lock_guard lock(state.mutex);
        resolve = state.resolve;
    }
    return resolve ? resolve(key) : orrery::marketdata::current_main_contract_for_symbol(key);
}

double tick_db_mtime(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return 0.0;
    return internal::file_mtime_seconds(path).value_or(0.0);
}

double real_or_zero(support::Statement& stmt, int column) {
    if (stmt.is_null(column)) return 0.0;
    const double value = internal::parse_number_field(stmt.column_text(column));
    return std::isnan(value) ? 0.0 : value;
}

// The product's contract in `latest_ticks` with the largest (open interest, volume, stamp); the row
// read last wins a tie. Empty when the file is absent or anything about it fails.
std::string best_latest_tick(const fs::path& tick_db, std::string_view root) {
    std::error_code ec;
    if (!fs::exists(tick_db, ec)) return {};
    try {
        support::Database db = open_read_connection(tick_db);
        support::Statement stmt(db, "SELECT symbol, open_interest, volume, updated_at, datetime FROM latest_ticks");
        std::optional<std::tuple<double, double, std::string, std::string>> best;
        while (stmt.step()) {
            std::string contract = support::strip(stmt.column_text(0));
            if (contract.empty() || ends_with_main(support::ascii_upper(contract)) || symbol_root(contract) != root) {
                continue;
            }
            const double open_interest = real_or_zero(stmt, 1);
            const double volume = real_or_zero(stmt, 2);
            std::string stamp = stmt.column_text(3);
            if (stamp.empty()) stamp = stmt.column_text(4);
            auto candidate = std::make_tuple(open_interest, volume, std::move(stamp), std::move(contract));
            if (!best || std::tie(std::get<0>(candidate), std::get<1>(candidate), std::get<2>(candidate)) >=
                             std::tie(std::get<0>(*best), std::get<1>(*best), std::get<2>(*best))) {
                best = std::move(candidate);
            }
        }
        return best ? std::get<3>(*best) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// The configured contract of the product: `main_contracts` by main symbol, then by root, then the
// first configured symbol of the product.
std::string configured_contract(std::string_view key, std::string_view root) {
    const std::shared_ptr<const Json> config = load_live_config_cached();
    const auto mapping = config->find("main_contracts");
    if (mapping != config->end() && support::py_truthy_json(*mapping)) {
        if (!mapping->is_object()) throw orrery::Error("tqsdk.local.json 中的 main_contracts 不是映射");
        for (std::string_view name : {key, root}) {
            const auto value = mapping->find(std::string(name));
            if (value != mapping->end() && support::py_truthy_json(*value)) return support::py_str_json(*value);
        }
    }
    for (const std::string& item : config_items(*config, "symbols")) {
        std::string text = support::strip(item);
        if (!text.empty() && symbol_root(text) == root) return text;
    }
    return {};
}

}  // namespace

namespace internal {

void set_main_contract_resolver_for_testing(std::function<std::string(std::string_view)> resolver) {
    ResolverOverride& state = resolver_override();
    std::lock_guard lock(state.mutex);
    state.resolve = std::move(resolver);
}

}  // namespace internal

std::shared_ptr<const Json> load_live_config_cached() {
    const fs::path path = TQSDK_CONFIG_PATH();
    ConfigState& state = config_state();
    {
        std::lock_guard lock(state.mutex);
        if (state.epoch != support::state_epoch()) {
            state.epoch = support::state_epoch();
            state.mtime.reset();
            state.config.reset();
        }
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        {
            std::lock_guard lock(state.mutex);
            state.mtime.reset();
            state.config.reset();
        }
        live_symbols_cache().clear();
        return empty_config();
    }
    const std::optional<double> mtime = internal::file_mtime_seconds(path);
    if (!mtime) return empty_config();
    {
        std::lock_guard lock(state.mutex);
        if (state.mtime == mtime && state.config) return state.config;
    }
    std::shared_ptr<const Json> parsed = empty_config();
    try {
        Json document = support::load_json_file(path, support::Bom::reject);
        if (document.is_object()) parsed = std::make_shared<const Json>(std::move(document));
    } catch (const std::exception&) {
        // Unreadable or not JSON: empty until the file changes.
    }
    {
        std::lock_guard lock(state.mutex);
        state.mtime = mtime;
        state.config = parsed;
    }
    live_symbols_cache().clear();
    return parsed;
}

namespace csv_loader {

std::string current_main_contract_for_symbol(std::string_view symbol, const MarketDataSource& source) {
    const std::string key = support::strip(support::ascii_upper(symbol));
    if (key.empty()) return {};
    if (!ends_with_main(key)) return support::strip(symbol);
    const std::string root = symbol_root(key);
    if (root.empty()) return {};

    std::string resolved;
    try {
        resolved = resolve_current_main_contract(key);
    } catch (...) {
        resolved.clear();
    }
    if (!resolved.empty()) return resolved;

    const double now = std::chrono::duration<double>(main_contract_clock_now().time_since_epoch()).count();
    const fs::path tick_db = tick_db_for_read(source);
    const double tick_mtime = tick_db_mtime(tick_db);
    if (const std::optional<MainContractEntry> cached = main_contract_cache().get(key)) {
        if (cached->tick_mtime == tick_mtime && now - cached->computed_at <= MAIN_CONTRACT_CACHE_TTL_SECONDS) {
            return cached->contract;
        }
    }

    std::string best = best_latest_tick(tick_db, root);
    if (best.empty()) best = configured_contract(key, root);
    main_contract_cache().put(key, MainContractEntry{tick_mtime, now, best});
    return best;
}

}  // namespace csv_loader

std::vector<std::string> live_symbols_for_main(std::string_view symbol, const MarketDataSource& source) {
    const std::string key = support::ascii_upper(symbol);
    const std::string root = symbol_root(symbol);
    if (root.empty()) return {};
    if (ends_with_main(key)) {
        std::string contract = csv_loader::current_main_contract_for_symbol(key, source);
        if (contract.empty()) return {};
        return {std::move(contract)};
    }
    if (std::optional<std::vector<std::string>> cached = live_symbols_cache().get(key)) return std::move(*cached);

    std::vector<std::string> result;
    const std::shared_ptr<const Json> config = load_live_config_cached();
    for (const std::string& item : config_items(*config, "symbols")) {
        if (support::ascii_upper(item) == key) result.push_back(item);
    }
    if (result.empty()) {
        const std::string text = support::strip(symbol);
        const std::string lower = support::ascii_lower(text);
        result.push_back(text);
        if (lower != text) result.push_back(lower);
    }
    live_symbols_cache().put(key, result);
    return result;
}

namespace {

struct LatestBarClearers {
    std::mutex mutex;
    std::vector<std::function<void()>> clear;
};

LatestBarClearers& latest_bar_clearers() {
    static LatestBarClearers clearers;
    return clearers;
}

}  // namespace

void register_latest_bar_cache_clearer(std::function<void()> clear) {
    LatestBarClearers& clearers = latest_bar_clearers();
    std::lock_guard lock(clearers.mutex);
    clearers.clear.push_back(std::move(clear));
}

void clear_realtime_market_caches() {
    live_symbols_cache().clear();
    std::vector<std::function<void()>> clear_latest_bars;
    {
        LatestBarClearers& clearers = latest_bar_clearers();
        std::lock_guard lock(clearers.mutex);
        clear_latest_bars = clearers.clear;
    }
    for (const auto& clear : clear_latest_bars) clear();
    internal::clear_market_latest_bucket_cache();
    main_contract_cache().clear();
    clear_main_contract_cache();
    clear_main_chain_cache();
}

}  // namespace orrery::marketdata
