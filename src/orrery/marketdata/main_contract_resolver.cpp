#include "orrery/marketdata/main_contract_resolver.h"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "orrery/market/products.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/ttl_cache.h"
#include "orrery/support/utf8.h"
#include "orrery/market/main_contracts.h"
#include "orrery/market/symbols.h"

namespace orrery::marketdata {

namespace {

using support::ascii_upper;
using support::strip;

bool ends_with_main(std::string_view text) { return text.size() >= 4 && text.substr(text.size() - 4) == "9999"; }

// The configuration's `main_contracts` object and `symbols` list; a missing, empty or misshapen
// value reads as absent.
const Json* config_object(const Json& config, const char* key) {
    if (!config.is_object()) return nullptr;
    const auto it = config.find(key);
    if (it == config.end() || !it->is_object() || it->empty()) return nullptr;
    return &*it;
}

const Json* config_list(const Json& config, const char* key) {
    if (!config.is_object()) return nullptr;
    const auto it = config.find(key);
    if (it == config.end() || !it->is_array() || it->empty()) return nullptr;
    return &*it;
}

// A real number from a result column: numbers as stored, texts through Python's float(); null, a
// text that is no number and NaN read as 0.0.
double column_real(support::Statement& stmt, int column) {
    double value = 0.0;
    switch (sqlite3_column_type(stmt.handle(), column)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: value = stmt.column_double(column); break;
        case SQLITE_TEXT: value = support::py_float(stmt.column_text(column)).value_or(0.0); break;
        default: break;
    }
    return value == value ? value : 0.0;
}

// ---- process-wide state --------------------------------------------------------------------------

struct CacheEntry {
    double mtime = 0.0;
    MainContractSnapshot snapshot;
};

struct ConfigCache {
    std::filesystem::file_time_type mtime;
    std::shared_ptr<const Json> config;
};

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

std::function<MonotonicClock::time_point()>& test_clock() {
    static std::function<MonotonicClock::time_point()> clock;
    return clock;
}

// An entry exactly as old as its time to live still serves.
template <class Rep, class Period>
MonotonicClock::duration serving_ttl(std::chrono::duration<Rep, Period> ttl) {
    return std::chrono::duration_cast<MonotonicClock::duration>(ttl) + MonotonicClock::duration(1);
}

struct ResolverState {
    std::mutex mutex;  // guards epoch and config_cache
    uint64_t epoch = 0;
    std::optional<ConfigCache> config_cache;
    support::TtlCache<std::string, CacheEntry> cache{
        serving_ttl(std::chrono::duration<double>(MAIN_CONTRACT_CACHE_TTL_SECONDS)), &main_contract_clock_now};
};

ResolverState& state() {
    static ResolverState s;
    return s;
}

// A moved-on process state (another installation) starts afresh.
void check_epoch(ResolverState& s) {
    const uint64_t epoch = support::state_epoch();
    std::lock_guard lock(s.mutex);
    if (s.epoch != epoch) {
        s.epoch = epoch;
        s.cache.clear();
        s.config_cache.reset();
    }
}

}  // namespace

// ---- MainContractSnapshot --------------------------------------------------------------------------

MainContractSnapshot::MainContractSnapshot(std::string root_symbol, std::string main_symbol, std::string source,
                                           std::string exchange, std::string quote_symbol,
                                           std::string quote_datetime, std::string updated_at)
    : root_symbol_(std::move(root_symbol)),
      main_symbol_(std::move(main_symbol)),
      source_(std::move(source)),
      exchange_(std::move(exchange)),
      quote_symbol_(std::move(quote_symbol)),
      quote_datetime_(std::move(quote_datetime)),
      updated_at_(std::move(updated_at)) {}

MainContractSnapshot MainContractSnapshot::with_main_symbol(std::string main_symbol) const {
    MainContractSnapshot copy = *this;
    copy.main_symbol_ = std::move(main_symbol);
    return copy;
}

Json MainContractSnapshot::to_dict() const {
    Json out = Json::object();
    out["root_symbol"] = root_symbol_;
    out["main_symbol"] = main_symbol_;
    out["source"] = source_;
    out["exchange"] = exchange_;
    out["quote_symbol"] = quote_symbol_;
    out["quote_datetime"] = quote_datetime_;
    out["updated_at"] = updated_at_;
    return out;
}

std::filesystem::path TQSDK_CONFIG_PATH() { return support::project_dir() / "config" / "tqsdk.local.json"; }

MonotonicClock::time_point main_contract_clock_now() {
    {
        std::lock_guard lock(clock_mutex());
        if (test_clock()) return test_clock()();
    }
    return MonotonicClock::now();
}

void set_main_contract_clock_for_testing(std::function<MonotonicClock::time_point()> clock) {
    std::lock_guard lock(clock_mutex());
    test_clock() = std::move(clock);
}

// ---- shared steps ----------------------------------------------------------------------------------

namespace resolver_detail {

std::string normalize_root_symbol(std::string_view symbol) {
    const std::string text = strip(ascii_upper(symbol));
    if (text.empty()) return {};
    if (ends_with_main(text)) return text;
    return market::symbol_root(text) + "9999";
}

std::filesystem::path tick_db_path() { return support::paths().REALTIME_TICK_DB_PATH; }

double db_mtime(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return 0.0;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return 0.0;
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

double db_mtime() { return db_mtime(tick_db_path()); }

support::Database open_read_connection(const std::filesystem::path& path) {
    support::ReadOnlyOptions options;
    options.busy_timeout_ms = 2000;
    options.query_only = true;
    options.temp_store_memory = true;
    return support::open_read_only(path, options);
}

bool has_table(support::Database& db, std::string_view table) {
    support::Statement stmt(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    stmt.bind(1, table);
    return stmt.step();
}

std::shared_ptr<const Json> load_config() {
    static const auto empty = std::make_shared<const Json>(Json::object());
    const std::filesystem::path path = TQSDK_CONFIG_PATH();
    ResolverState& s = state();
    check_epoch(s);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::lock_guard lock(s.mutex);
        s.config_cache.reset();
        return empty;
    }
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) return empty;
    {
        std::lock_guard lock(s.mutex);
        if (s.config_cache && s.config_cache->mtime == mtime) return s.config_cache->config;
    }
    std::shared_ptr<const Json> parsed = empty;
    try {
        Json document = support::load_json_file(path);
        if (document.is_object()) parsed = std::make_shared<const Json>(std::move(document));
    } catch (const std::exception&) {
        // A damaged file reads as an empty configuration until it changes.
    }
    std::lock_guard lock(s.mutex);
    s.config_cache = ConfigCache{mtime, parsed};
    return parsed;
}

std::optional<MainContractSnapshot> read_snapshot_from_store(std::string_view root_symbol) {
    const std::filesystem::path path = tick_db_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::optional<MainContractSnapshot> found;
    try {
        support::Database db = open_read_connection(path);
        if (!has_table(db, "main_contract_snapshots")) return std::nullopt;
        support::Statement stmt(db,
                                "SELECT root_symbol, main_symbol, exchange, quote_symbol, quote_datetime, source, updated_at\n"
                                "FROM main_contract_snapshots\n"
                                "WHERE root_symbol = ?");
        stmt.bind(1, root_symbol);
        if (!stmt.step()) return std::nullopt;
        const std::string main_symbol = strip(stmt.column_text(1));
        if (main_symbol.empty() || market::symbol_root(main_symbol) != market::symbol_root(root_symbol)) {
            return std::nullopt;
        }
        std::string row_root = stmt.column_text(0);
        std::string source = stmt.column_text(5);
        found.emplace(row_root.empty() ? std::string(root_symbol) : std::move(row_root), main_symbol,
                      source.empty() ? std::string("main_contract_snapshots") : std::move(source),
                      stmt.column_text(2), stmt.column_text(3), stmt.column_text(4), stmt.column_text(6));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return found;
}

std::optional<MainContractSnapshot> scan_latest_ticks(std::string_view root_symbol) {
    const std::filesystem::path path = tick_db_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    const std::string product_root = market::symbol_root(root_symbol);

    struct Candidate {
        double open_interest = 0.0;
        double volume = 0.0;
        std::string stamp;
        std::string contract;
        std::string exchange;
        std::string datetime;
    };
    std::vector<Candidate> candidates;
    try {
        support::Database db = open_read_connection(path);
        support::Statement stmt(db,
                                "SELECT symbol, exchange, open_interest, volume, updated_at, datetime\n"
                                "FROM latest_ticks");
        while (stmt.step()) {
            Candidate c;
            c.contract = strip(stmt.column_text(0));
            if (c.contract.empty() || ends_with_main(ascii_upper(c.contract)) ||
                market::symbol_root(c.contract) != product_root) {
                continue;
            }
            c.open_interest = column_real(stmt, 2);
            c.volume = column_real(stmt, 3);
            c.stamp = stmt.column_text(4);
            if (c.stamp.empty()) c.stamp = stmt.column_text(5);
            c.exchange = stmt.column_text(1);
            c.datetime = stmt.column_text(5);
            candidates.push_back(std::move(c));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (candidates.empty()) return std::nullopt;

    // The last candidate of a stable ascending sort by (open interest, volume, stamp): the greatest
    // key, and among equal keys the one read last.
    const Candidate* best = &candidates.front();
    for (const Candidate& c : candidates) {
        const auto key = std::tie(c.open_interest, c.volume, c.stamp);
        if (!(key < std::tie(best->open_interest, best->volume, best->stamp))) best = &c;
    }
    return MainContractSnapshot(std::string(root_symbol), best->contract, "latest_ticks_rank", best->exchange,
                                market::main_quote_symbol(root_symbol), best->datetime, best->stamp);
}

std::optional<MainContractSnapshot> read_config_mapping(std::string_view root_symbol) {
    const std::shared_ptr<const Json> config = load_config();
    const std::string product_root = market::symbol_root(root_symbol);
    std::string mapped;
    if (const Json* mapping = config_object(*config, "main_contracts")) {
        const auto by_main = mapping->find(std::string(root_symbol));
        if (by_main != mapping->end() && support::py_truthy_json(*by_main)) {
            mapped = market::normalize_trade_text_value(*by_main);
        } else if (const auto by_root = mapping->find(product_root);
                   by_root != mapping->end() && support::py_truthy_json(*by_root)) {
            mapped = market::normalize_trade_text_value(*by_root);
        }
    }
    if (mapped.empty()) {
        if (const Json* symbols = config_list(*config, "symbols")) {
            for (const Json& item : *symbols) {
                const std::string text = market::normalize_trade_text_value(item);
                if (!text.empty() && market::symbol_root(text) == product_root) {
                    mapped = text;
                    break;
                }
            }
        }
    }
    const std::string main_symbol = strip(mapped);
    if (main_symbol.empty()) return std::nullopt;
    return MainContractSnapshot(std::string(root_symbol), main_symbol, "config_fallback", {},
                                market::main_quote_symbol(root_symbol));
}

MainContractSnapshot canonicalize_snapshot(const MainContractSnapshot& snapshot) {
    const std::string main_symbol = strip(snapshot.main_symbol());
    if (main_symbol.empty()) return snapshot;
    const std::shared_ptr<const Json> config = load_config();
    std::vector<std::string> candidates;
    if (const Json* symbols = config_list(*config, "symbols")) {
        for (const Json& item : *symbols) candidates.push_back(market::normalize_trade_text_value(item));
    }
    if (const Json* mapping = config_object(*config, "main_contracts")) {
        for (const auto& [key, value] : mapping->items()) candidates.push_back(market::normalize_trade_text_value(value));
    }
    std::string canonical = market::canonical_contract_text(main_symbol, candidates);
    if (canonical == main_symbol) return snapshot;
    return snapshot.with_main_symbol(std::move(canonical));
}

}  // namespace resolver_detail

// ---- public operations -----------------------------------------------------------------------------

MainContractSnapshot resolve_main_contract_snapshot(std::string_view symbol) {
    using namespace resolver_detail;
    const std::string root_symbol = normalize_root_symbol(symbol);
    if (root_symbol.empty()) return MainContractSnapshot({}, {}, "empty");

    const double mtime = db_mtime();
    const MonotonicClock::time_point now = main_contract_clock_now();
    ResolverState& s = state();
    check_epoch(s);
    if (const std::optional<CacheEntry> cached = s.cache.get(root_symbol); cached && cached->mtime == mtime) {
        return cached->snapshot;
    }

    std::optional<MainContractSnapshot> answer = read_snapshot_from_store(root_symbol);
    if (!answer) answer = scan_latest_ticks(root_symbol);
    if (!answer) answer = read_config_mapping(root_symbol);
    if (!answer) answer.emplace(root_symbol, std::string(), "unresolved");
    MainContractSnapshot canonical = canonicalize_snapshot(*answer);
    s.cache.put(root_symbol, CacheEntry{mtime, canonical}, now);
    return canonical;
}

std::string current_main_contract_for_symbol(std::string_view symbol) {
    const std::string text = strip(symbol);
    if (!text.empty() && !ends_with_main(ascii_upper(text))) return text;
    return resolve_main_contract_snapshot(text).main_symbol();
}

void clear_main_contract_cache() { state().cache.clear(); }

}  // namespace orrery::marketdata
