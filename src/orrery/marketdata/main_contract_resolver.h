#pragma once
// Which dated contract the main continuous series of a product (root + "9999") follows now.
//
// Three sources are asked in a fixed order, the first answer wins:
//   1. the collector's snapshot of the product in `main_contract_snapshots`;
//   2. the product's contracts in `latest_ticks`, ranked by open interest, volume, then stamp;
//   3. the configured mapping in config/tqsdk.local.json (`main_contracts`, then `symbols`).
// The answer's contract is put into its canonical letter case (the realtime bar tables key rows by
// exact text) and kept per product for at most 3.0 s, less when the tick database file changes.
// The resolver only reads: one short-lived read-only connection per source reading.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata {

// The resolver's answer for one product; an immutable value.
class MainContractSnapshot {
public:
    MainContractSnapshot(std::string root_symbol, std::string main_symbol, std::string source,
                         std::string exchange = {}, std::string quote_symbol = {},
                         std::string quote_datetime = {}, std::string updated_at = {});

    const std::string& root_symbol() const { return root_symbol_; }
    const std::string& main_symbol() const { return main_symbol_; }
    const std::string& source() const { return source_; }
    const std::string& exchange() const { return exchange_; }
    const std::string& quote_symbol() const { return quote_symbol_; }
    const std::string& quote_datetime() const { return quote_datetime_; }
    const std::string& updated_at() const { return updated_at_; }

    // A copy with another contract code, every other field unchanged.
    MainContractSnapshot with_main_symbol(std::string main_symbol) const;
    // The seven fields by name, in field order.
    Json to_dict() const;

    friend bool operator==(const MainContractSnapshot&, const MainContractSnapshot&) = default;

private:
    std::string root_symbol_;
    std::string main_symbol_;
    std::string source_;
    std::string exchange_;
    std::string quote_symbol_;
    std::string quote_datetime_;
    std::string updated_at_;
};

inline constexpr double MAIN_CONTRACT_CACHE_TTL_SECONDS = 3.0;

// PROJECT_DIR/config/tqsdk.local.json.
std::filesystem::path TQSDK_CONFIG_PATH();

// The current main contract of the product of `symbol` (a main code, a dated contract or a bare
// root, any case). Always a snapshot: source "empty" for a symbol naming no product, "unresolved"
// with an empty contract when no source answers.
MainContractSnapshot resolve_main_contract_snapshot(std::string_view symbol);
// For a main continuous symbol the contract it follows now (empty when unresolved); any other
// symbol comes back trimmed, its case unchanged.
std::string current_main_contract_for_symbol(std::string_view symbol);
// Empties the per-product cache; the configuration cache stays.
void clear_main_contract_cache();

// The monotonic clock that the main-contract caches (resolver and chain sources) measure ages
// with. Tests may install their own; an empty function restores the steady clock.
using MonotonicClock = std::chrono::steady_clock;
MonotonicClock::time_point main_contract_clock_now();
void set_main_contract_clock_for_testing(std::function<MonotonicClock::time_point()> clock);

// Steps shared with the main-chain sources, and the resolver's own steps (exposed for tests).
namespace resolver_detail {

// Upper-cased, trimmed; empty stays empty; a text ending in "9999" stays; otherwise its product
// root followed by "9999" ("fg609" and "FG" give "FG9999").
std::string normalize_root_symbol(std::string_view symbol);
// The realtime tick database path of this process state.
std::filesystem::path tick_db_path();
// Modification time in seconds since the epoch; 0.0 for a missing file or any file-system error.
double db_mtime(const std::filesystem::path& path);
double db_mtime();
// Read-only, query-only connection with a 2.0 s busy timeout; fails (creating nothing) when the
// file is missing.
support::Database open_read_connection(const std::filesystem::path& path);
// Whether the database holds a table of that name.
bool has_table(support::Database& db, std::string_view table);

// The configuration object, parsed once per modification time; an empty object when the file is
// missing, unreadable, not JSON or not an object.
std::shared_ptr<const Json> load_config();
std::optional<MainContractSnapshot> read_snapshot_from_store(std::string_view root_symbol);
std::optional<MainContractSnapshot> scan_latest_ticks(std::string_view root_symbol);
std::optional<MainContractSnapshot> read_config_mapping(std::string_view root_symbol);
MainContractSnapshot canonicalize_snapshot(const MainContractSnapshot& snapshot);

}  // namespace resolver_detail

}  // namespace orrery::marketdata
