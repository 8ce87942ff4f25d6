#pragma once
// Client side of the market-data pack service: deep history for the local market-history databases
// arrives as one gzip-compressed SQLite file per product root (".pack.gz") in a public bucket,
// listed by a JSON manifest at PACKS_BASE_URL() + "/index.json".
//
// Requests are plain GETs without credentials (proxies off, a time-out on the connection and on
// each wait for data, redirects followed but never from https down to http). An import copies the
// known bar columns of each pack table into tables created from our own fixed layout, one
// transaction per table, with INSERT OR IGNORE so that rows already present are never duplicated;
// no SQL text from a pack is ever executed. Loads may read the databases meanwhile: SQLite's
// locking keeps them from seeing a half-written table.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::marketdata {

// A failed manifest fetch or pack download. The message is for the user; `cause` holds the
// lower-level error it replaced, if any.
class DataPackError : public orrery::Error {
public:
    explicit DataPackError(const std::string& message, std::exception_ptr cause = nullptr)
        : orrery::Error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// A downloaded pack that cannot be imported: not gzip data, cut short, not an SQLite database, a
// damaged database, or a pack table without the `symbol` and `datetime` key columns. Nothing has
// been written to the local databases when it is raised.
class DataPackFormatError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// An import stopped on request (the application is ending): the table being written was rolled
// back; the tables before it stay imported.
class DataPackCancelled : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The bucket's base address used when OR_DATA_PACKS_URL is not set; it names no real host.
inline constexpr std::string_view DEFAULT_PACKS_BASE_URL = "https://data-packs.orrery.invalid/packs";
// Environment variable that moves the bucket (a mirror, or a local server in tests).
inline constexpr const char* PACKS_BASE_URL_ENV = "OR_DATA_PACKS_URL";
// The base address in effect, read at each call; no trailing slash.
std::string PACKS_BASE_URL();

// Which local database receives which pack table, in import order.
struct ImportTarget {
    std::string_view table;
    std::filesystem::path db_path;
};
std::array<ImportTarget, 3> TARGETS();

// The columns an import copies, in the layout of the local market-history tables.
inline constexpr std::array<std::string_view, 9> MARKET_BAR_COLUMNS = {
    "symbol", "datetime", "open", "high", "low", "close", "volume", "position", "amount"};

// Our layout of a market-history table (one row per symbol and bar start) with its index, as SQL
// text; `table` must be one of the fixed market-history table names.
std::string market_table_schema(std::string_view table);

// Rows added per pack table, in TARGETS order; only tables the pack holds have an entry.
using ImportResult = std::vector<std::pair<std::string, int64_t>>;
// Bytes received so far and the manifest's size of the pack (0 when unknown).
using DownloadProgress = std::function<void(int64_t received, int64_t total)>;

// The bounds of a manifest fetch: the whole transfer in seconds, and the body's size.
inline constexpr double MANIFEST_TOTAL_TIMEOUT = 60.0;
inline constexpr int64_t MANIFEST_MAX_BYTES = 16 * 1024 * 1024;

// The manifest, parsed. `timeout` bounds the connection and each wait for data, `total_timeout`
// the whole transfer and `max_bytes` the body. DataPackError "取数据清单失败：" + a Chinese account
// of the error (the library's own words in brackets) on any failure.
Json fetch_index(double timeout = 15.0, double total_timeout = MANIFEST_TOTAL_TIMEOUT,
                 int64_t max_bytes = MANIFEST_MAX_BYTES);

// Downloads one manifest entry into `dest_dir` (created when missing) under its `file` name and
// checks its `md5` when the entry gives one. A missing `file` raises the entry's lookup error and a
// `bytes` value that is no number its conversion error, before anything is fetched. A `file` name
// with a path separator, "..", or a control character is refused with DataPackError. A failed
// transfer or a digest mismatch raises DataPackError and leaves no file at the target path.
std::filesystem::path download_pack(const Json& entry, const std::filesystem::path& dest_dir,
                                    const DownloadProgress& progress = {}, double timeout = 30.0);

// The default bound of a pack's decompressed size.
inline constexpr int64_t DEFAULT_MAX_UNPACKED_BYTES = int64_t{8} * 1024 * 1024 * 1024;

// Imports a downloaded pack of the product `root` (the manifest entry's `root`, such as "AG") into
// the market-history databases. Only rows whose symbol belongs to that product (market::symbol_root)
// and whose time can be read are imported; the others are left out with a warning in the log.
// The pack is decompressed into a fresh temporary folder, writing at most `max_unpacked_bytes` and
// never more than the folder's free space allows. A damaged pack, one past that bound, a root that is
// no product code, and a temporary folder that cannot be made or written raise DataPackFormatError
// (Chinese) before anything is written, leaving no temporary file; a failure while a table is
// written (a local table lacking a column, a lock held past 5 s, a full disk) raises an SQLite error
// with a Chinese message naming the local file, discarding that table's batch while the tables
// before it stay imported.
//
// `cancelled`, when given, is asked now and then while rows are copied; when it answers true the
// table being written is rolled back and DataPackCancelled is raised.
using ImportCancelCheck = std::function<bool()>;
ImportResult import_pack(const std::filesystem::path& pack_gz, std::string_view root,
                         int64_t max_unpacked_bytes = DEFAULT_MAX_UNPACKED_BYTES,
                         const ImportCancelCheck& cancelled = {});

// Product roots with a main continuous series ("<root>9999") in the local 15-minute database; an
// empty set when it is missing or unreadable. Never raises.
std::set<std::string> local_roots();

}  // namespace orrery::marketdata
