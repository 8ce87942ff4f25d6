#include "orrery/marketdata/data_packs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/support/http_client.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 262144;
constexpr int64_t kMiB = 1024 * 1024;

// "12 MB", or "40 KB" below a megabyte.
std::string size_text(int64_t bytes) {
    return bytes >= kMiB ? fmt::format("{} MB", bytes / kMiB) : fmt::format("{} KB", bytes / 1024);
}

// ---- HTTP GET over libcurl ---------------------------------------------------------------------------

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One GET. Body chunks of a success response (2xx) go to `sink`, which may throw to abort the
// transfer; the bodies of other responses are dropped. `total_timeout` (seconds, 0 for none) bounds
// the whole transfer; `timeout` the connection and each wait for data.
class HttpGet {
public:
    using Sink = std::function<void(std::string_view chunk)>;

    HttpGet(const std::string& url, double timeout, Sink sink, double total_timeout = 0.0) : sink_(std::move(sink)) {
        support::ensure_curl_initialised();
        curl_.reset(curl_easy_init());
        if (!curl_) throw std::runtime_error("网络组件无法启动（curl_easy_init）");
        CURL* c = curl_.get();
        const long timeout_ms = std::max(1L, std::lround(timeout * 1000.0));
        const long stall_seconds = std::max(1L, static_cast<long>(std::ceil(timeout)));
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed, but an https address never hands over to plain http.
        const bool secure = url.rfind("https://", 0) == 0;
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
        // No byte for `timeout` seconds ends the transfer: the time-out bounds each wait for data.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
        if (total_timeout > 0.0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(total_timeout * 1000.0)));
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpGet::on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpGet::on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    }

    // Runs the transfer; raises the sink's own error, or std::runtime_error with the transport
    // error's text or "HTTP Error <status>: <reason>" for a final status outside 200..299.
    void perform() {
        const CURLcode rc = curl_easy_perform(curl_.get());
        if (sink_error_) std::rethrow_exception(sink_error_);
        if (rc != CURLE_OK) throw std::runtime_error(support::curl_failure_text(rc, error_));
        if (!success()) {
            throw std::runtime_error(fmt::format("HTTP Error {}: {}", status(), reason_.empty() ? "Error" : reason_));
        }
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    bool success() const { return status() >= 200 && status() <= 299; }

private:
    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<HttpGet*>(self_ptr);
        const size_t bytes = size * count;
        if (!self->success()) return bytes;
        try {
            self->sink_(std::string_view(data, bytes));
        } catch (...) {
            self->sink_error_ = std::current_exception();
            return 0;  // aborts the transfer
        }
        return bytes;
    }

    // Keeps the reason phrase of the latest status line ("HTTP/1.1 404 Not Found").
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<HttpGet*>(self_ptr);
        const std::string_view line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            const auto first = line.find(' ');
            const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            self->reason_ = second == std::string_view::npos ? std::string() : support::strip(line.substr(second + 1));
        }
        return size * count;
    }

    std::unique_ptr<CURL, CurlDeleter> curl_;
    Sink sink_;
    std::exception_ptr sink_error_;
    std::string reason_;
    char error_[CURL_ERROR_SIZE] = {};
};

// ---- manifest entries ------------------------------------------------------------------------------

// str() of a manifest value: texts as they are, anything else in its JSON form.
std::string value_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// int(entry.get("bytes") or 0).
int64_t entry_total(const Json& entry) {
    const auto it = entry.find("bytes");
    if (it == entry.end() || !support::py_truthy_json(*it)) return 0;
    const Json& v = *it;
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
    if (v.is_boolean()) return 1;
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        if (const auto parsed = support::py_int(text)) return *parsed;
        throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    }
    throw std::invalid_argument("int() argument must be a string or a number, not '" + std::string(v.type_name()) + "'");
}

std::string entry_md5(const Json& entry) {
    const auto it = entry.find("md5");
    if (it == entry.end() || !support::py_truthy_json(*it)) return {};
    return value_text(*it);
}

// A name that stays inside the destination folder and the bucket's folder.
bool safe_pack_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

std::string md5_hex(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    const auto unreadable = [&] {
        return std::runtime_error(fmt::format("无法读取下载的文件 {}（{}）", path.string(), file.errorString().toStdString()));
    };
    if (!file.open(QIODevice::ReadOnly)) throw unreadable();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) throw unreadable();
    return hash.result().toHex().toStdString();
}

// "无法写入 <path>（<the system's reason>）" for the error number of a failed write; a full disk is
// named as such.
std::runtime_error write_error(int error, const fs::path& path) {
    const std::string reason = std::generic_category().message(error);
    if (error == ENOSPC || error == EDQUOT) {
        return std::runtime_error(fmt::format("磁盘空间不足，无法写入 {}（{}）", path.string(), reason));
    }
    return std::runtime_error(fmt::format("无法写入 {}（{}）", path.string(), reason));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// ---- import --------------------------------------------------------------------------------------

// Decompresses a gzip file (one or more members, zero padding after the last allowed) as a stream
// into `out_path`, writing at most `max_bytes`. DataPackFormatError (Chinese) for an empty file,
// data that is not gzip, a cut stream, output past the bound (`too_large` gives the text), and a
// pack or temporary file that cannot be read or written.
void gunzip_file(const fs::path& in_path, const fs::path& out_path, int64_t max_bytes,
                 const std::function<std::string()>& too_large) {
    auto fail = [](const std::string& detail) { throw DataPackFormatError("数据包解压失败：" + detail); };
    std::ifstream in(in_path, std::ios::binary);
    if (!in) fail(fmt::format("无法读取 {}（{}）", in_path.string(), std::generic_category().message(errno)));
    std::FILE* out = std::fopen(out_path.c_str(), "wbe");
    if (!out) fail(write_error(errno, out_path).what());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_guard(out, &std::fclose);
    int64_t written = 0;
    auto put = [&](const unsigned char* data, size_t size) {
        if (size == 0) return;
        written += static_cast<int64_t>(size);
        if (written > max_bytes) throw DataPackFormatError(too_large());
        errno = 0;
        if (std::fwrite(data, 1, size, out) != size) fail(write_error(errno != 0 ? errno : EIO, out_path).what());
    };

    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) fail("解压组件无法启动（zlib）");
    std::unique_ptr<z_stream, int (*)(z_stream*)> zs_guard(&zs, &inflateEnd);

    std::vector<unsigned char> input(kChunkBytes);
    std::vector<unsigned char> output(kChunkBytes);
    bool any_input = false;
    bool in_member = false;  // inside a gzip member that has not ended yet

    while (true) {
        in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
        const auto got = static_cast<uInt>(in.gcount());
        if (got == 0) break;
        any_input = true;
        zs.next_in = input.data();
        zs.avail_in = got;
        while (zs.avail_in > 0) {
            if (!in_member) {
                // Between members only zero padding may follow.
                while (zs.avail_in > 0 && *zs.next_in == 0) {
                    ++zs.next_in;
                    --zs.avail_in;
                }
                if (zs.avail_in == 0) break;
                if (inflateReset(&zs) != Z_OK) fail("解压组件出错（zlib inflateReset）");
                in_member = true;
            }
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                fail(fmt::format("不是有效的 gzip 数据（{}）", zs.msg ? zs.msg : "invalid gzip data"));
            }
            const size_t produced = output.size() - zs.avail_out;
            put(output.data(), produced);
            if (rc == Z_STREAM_END) in_member = false;
            else if (rc == Z_BUF_ERROR && produced == 0) break;
        }
    }
    if (in.bad()) fail(fmt::format("无法读取 {}", in_path.string()));
    if (!any_input) fail("文件为空");
    // Drain what zlib still holds once all input is consumed.
    while (in_member) {
        zs.next_out = output.data();
        zs.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&zs, Z_FINISH);
        const size_t produced = output.size() - zs.avail_out;
        put(output.data(), produced);
        if (rc == Z_STREAM_END) in_member = false;
        else if (produced == 0) fail("数据不完整（压缩流提前结束）");
    }
    errno = 0;
    if (std::fflush(out) != 0) fail(write_error(errno != 0 ? errno : EIO, out_path).what());
}

std::string quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

// The known bar columns a pack table holds, in our column order; nothing when the catalogue has no
// table of that name (a view or index of that name counts as none).
std::optional<std::vector<std::string_view>> pack_table_columns(support::Database& pack, std::string_view table) {
    support::Statement kind(pack, "SELECT type FROM sqlite_master WHERE name=?");
    kind.bind(1, table);
    bool is_table = false;
    while (kind.step()) is_table = is_table || kind.column_text(0) == "table";
    if (!is_table) return std::nullopt;

    std::set<std::string> present;
    support::Statement info(pack, "PRAGMA table_info(" + quoted(table) + ")");
    while (info.step()) present.insert(support::ascii_lower(info.column_text(1)));
    std::vector<std::string_view> columns;
    for (std::string_view column : MARKET_BAR_COLUMNS) {
        if (present.count(std::string(column))) columns.push_back(column);
    }
    if (!present.count("symbol") || !present.count("datetime")) {
        throw DataPackFormatError(fmt::format("数据包中的表 {} 缺少 symbol 或 datetime 列", table));
    }
    return columns;
}

int64_t count_rows(support::Database& db, std::string_view table) {
    return db.query_int("SELECT COUNT(*) FROM " + quoted(table)).value_or(0);
}

// Rows of a pack table left out by an import.
struct SkippedRows {
    int64_t other_product = 0;    // a symbol of another product than the pack's
    int64_t unreadable_time = 0;  // a datetime that reads as no time (outside the range of times)
};

// Whether a symbol belongs to the product `root`; the verdict of the last symbol is kept, since a
// table's rows come in long runs of one symbol.
class OwnSymbols {
public:
    explicit OwnSymbols(std::string root) : root_(std::move(root)) {}
    bool contains(std::string_view symbol) {
        if (!has_last_ || symbol != last_) {
            last_.assign(symbol);
            last_verdict_ = market::symbol_root(symbol) == root_;
            has_last_ = true;
        }
        return last_verdict_;
    }

private:
    std::string root_;
    std::string last_;
    bool has_last_ = false;
    bool last_verdict_ = false;
};

std::string_view column_text_view(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text == nullptr ? std::string_view() : std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Copies the pack table's rows of the product `own` into the local table in one transaction; rows of
// other products and rows whose time cannot be read are left out and counted in `skipped`. Returns
// the rows added.
int64_t import_table(support::Database& pack, std::string_view table, const std::vector<std::string_view>& columns,
                     const fs::path& db_path, OwnSymbols& own, SkippedRows& skipped,
                     const ImportCancelCheck& cancelled) {
    fs::create_directories(db_path.parent_path());
    support::Database target = support::Database::open(db_path, 5000);
    target.exec(market_table_schema(table));

    std::string names;
    std::string marks;
    for (std::string_view column : columns) {
        names += (names.empty() ? "" : ", ") + quoted(column);
        marks += marks.empty() ? "?" : ", ?";
    }
    // pack_table_columns puts the two key columns first, in this order.
    const int symbol_column = 0;
    const int time_column = 1;
    support::Transaction tx(target, support::TransactionMode::Immediate);
    const int64_t before = count_rows(target, table);
    support::Statement read(pack, "SELECT " + names + " FROM " + quoted(table));
    support::Statement insert(target, "INSERT OR IGNORE INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")");
    const int n = static_cast<int>(columns.size());
    int64_t read_rows = 0;
    while (read.step()) {
        // Asked often enough to end within a blink, rarely enough to cost nothing; the transaction
        // rolls back on the way out, so a cancelled table adds nothing.
        if (cancelled && (++read_rows & 4095) == 0 && cancelled()) throw DataPackCancelled("数据包导入已取消");
        if (!own.contains(column_text_view(read.handle(), symbol_column))) {
            ++skipped.other_product;
            continue;
        }
        if (parse_datetime_text(column_text_view(read.handle(), time_column)).is_nat()) {
            ++skipped.unreadable_time;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const int rc = sqlite3_bind_value(insert.handle(), i + 1, sqlite3_column_value(read.handle(), i));
            if (rc != SQLITE_OK) throw support::SqliteError(rc, sqlite3_errstr(rc));
        }
        insert.run();
        insert.reset();
    }
    const int64_t after = count_rows(target, table);
    tx.commit();
    return after - before;
}

}  // namespace

std::string market_table_schema(std::string_view table) {
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS {0} (symbol TEXT NOT NULL, datetime TEXT NOT NULL, open REAL, high REAL, "
        "low REAL, close REAL, volume REAL, position REAL, amount REAL, PRIMARY KEY(symbol, datetime));\n"
        "CREATE INDEX IF NOT EXISTS idx_{0}_symbol_datetime ON {0}(symbol, datetime);",
        table);
}

std::string PACKS_BASE_URL() {
    const char* value = std::getenv(PACKS_BASE_URL_ENV);
    std::string url = value != nullptr && *value != '\0' ? std::string(value) : std::string(DEFAULT_PACKS_BASE_URL);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::array<ImportTarget, 3> TARGETS() {
    const support::Paths& p = support::paths();
    return {{{"market_bars_1m", p.MARKET_1M_DB_PATH},
             {"market_bars_15m", p.MARKET_15M_DB_PATH},
             {"market_bars_1d", p.MARKET_1D_DB_PATH}}};
}

Json fetch_index(double timeout, double total_timeout, int64_t max_bytes) {
    try {
        std::string body;
        HttpGet get(
            PACKS_BASE_URL() + "/index.json", timeout,
            [&](std::string_view chunk) {
                if (static_cast<int64_t>(body.size() + chunk.size()) > max_bytes) {
                    throw std::runtime_error(fmt::format("数据清单超过 {} 的上限，已停止下载", size_text(max_bytes)));
                }
                body.append(chunk);
            },
            total_timeout);
        const auto started = std::chrono::steady_clock::now();
        try {
            get.perform();
        } catch (const std::runtime_error& e) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (std::string_view(e.what()).starts_with("网络超时") && total_timeout > 0.0 && elapsed >= total_timeout * 0.95) {
                throw std::runtime_error(fmt::format("数据清单 {} 秒内没有下载完（{}）", support::py_format_general(total_timeout), e.what()));
            }
            throw;
        }
        try {
            return support::json_loads(body);
        } catch (const support::JsonError& e) {
            throw std::runtime_error(fmt::format("数据清单不是有效的 JSON（{}）", e.what()));
        }
    } catch (const std::exception& e) {
        throw DataPackError(std::string("取数据清单失败：") + e.what(), std::current_exception());
    }
}

fs::path download_pack(const Json& entry, const fs::path& dest_dir, const DownloadProgress& progress, double timeout) {
    fs::create_directories(dest_dir);
    const std::string name = value_text(entry.at("file"));
    const int64_t total = entry_total(entry);
    if (!safe_pack_name(name)) throw DataPackError("数据包文件名不合法：" + name);
    const fs::path target = dest_dir / name;

    try {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
        auto open_target = [&] {
            file.reset(std::fopen(target.c_str(), "wbe"));
            if (!file) throw write_error(errno, target);
        };
        int64_t got = 0;
        HttpGet get(PACKS_BASE_URL() + "/" + name, timeout, [&](std::string_view chunk) {
            if (!file) open_target();
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                throw write_error(errno, target);
            }
            got += static_cast<int64_t>(chunk.size());
            if (progress) progress(got, total);
        });
        get.perform();
        if (!file) open_target();  // an empty body still stores an (empty) file
        if (std::fclose(file.release()) != 0) {
            throw write_error(errno, target);
        }
    } catch (const std::exception& e) {
        remove_quietly(target);
        throw DataPackError("下载 " + name + " 失败:" + e.what(), std::current_exception());
    }

    const std::string expected = entry_md5(entry);
    if (!expected.empty()) {
        std::string actual;
        try {
            actual = md5_hex(target);
        } catch (const std::exception& e) {
            remove_quietly(target);
            throw DataPackError("下载 " + name + " 失败:" + e.what(), std::current_exception());
        }
        if (actual != expected) {
            remove_quietly(target);
            throw DataPackError(name + " 校验不符（网络损坏），请重试");
        }
    }
    return target;
}

namespace {

// The bound of one decompression: the setting, and never more than the temporary folder's free
// space less a reserve for the system. The text explains a pack that goes past it.
struct UnpackBound {
    int64_t bytes = 0;
    std::string too_large;
};

UnpackBound unpack_bound(const fs::path& work_dir, int64_t setting) {
    constexpr int64_t kReserve = 64 * kMiB;
    UnpackBound bound{std::max<int64_t>(0, setting),
                      fmt::format("数据包解压后超过 {} 的上限，已停止导入（数据包可能已损坏，或不是正常的行情数据包）",
                                  size_text(std::max<int64_t>(0, setting)))};
    std::error_code ec;
    const fs::space_info space = fs::space(work_dir, ec);
    if (!ec && space.available != static_cast<std::uintmax_t>(-1)) {
        const auto available = static_cast<int64_t>(std::min<std::uintmax_t>(space.available, INT64_MAX));
        const int64_t usable = std::max<int64_t>(0, available - kReserve);
        if (usable < bound.bytes) {
            bound.bytes = usable;
            bound.too_large = fmt::format("临时文件夹 {} 的可用空间（约 {}）不够存放解压后的数据包，已停止导入",
                                          work_dir.string(), size_text(available));
        }
    }
    return bound;
}

std::string normalised_root(std::string_view root) {
    const std::string upper = support::ascii_upper(support::strip(root));
    const bool letters = !upper.empty() && std::all_of(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!letters) throw DataPackFormatError(fmt::format("数据包的品种代码不合法：\"{}\"（应为 AG、RB 这样的字母代码）", root));
    return upper;
}

}  // namespace

ImportResult import_pack(const fs::path& pack_gz, std::string_view root, int64_t max_unpacked_bytes,
                         const ImportCancelCheck& cancelled) {
    OwnSymbols own(normalised_root(root));
    QTemporaryDir work;
    if (!work.isValid()) {
        throw DataPackFormatError(fmt::format("无法在临时文件夹 {} 中建立解压用的文件夹（{}）", QDir::tempPath().toStdString(),
                                              work.errorString().toStdString()));
    }
    const fs::path work_dir = work.path().toStdString();
    const fs::path pack_path = work_dir / "pack.sqlite3";
    const UnpackBound bound = unpack_bound(work_dir, max_unpacked_bytes);
    gunzip_file(pack_gz, pack_path, bound.bytes, [&] { return bound.too_large; });

    // The pack is foreign data: opened read-only, checked whole before anything is written, and
    // only read through statements of our own with our own table and column names.
    const std::array<ImportTarget, 3> targets = TARGETS();
    std::vector<std::pair<const ImportTarget*, std::vector<std::string_view>>> plan;
    std::optional<support::Database> pack;
    try {
        pack.emplace(support::open_read_only(pack_path));
        pack->exec("PRAGMA trusted_schema=OFF");
        const std::string check = pack->query_text("PRAGMA quick_check").value_or("");
        if (check != "ok") throw DataPackFormatError("数据包数据库已损坏：" + check);
        for (const ImportTarget& t : targets) {
            if (auto columns = pack_table_columns(*pack, t.table)) plan.emplace_back(&t, std::move(*columns));
        }
    } catch (const support::SqliteError& e) {
        throw DataPackFormatError(fmt::format("数据包不是有效的行情数据库（{}）", e.what()));
    }

    ImportResult result;
    SkippedRows skipped;
    for (const auto& [target, columns] : plan) {
        if (cancelled && cancelled()) throw DataPackCancelled("数据包导入已取消");
        const auto started = std::chrono::steady_clock::now();
        try {
            result.emplace_back(std::string(target->table),
                                import_table(*pack, target->table, columns, target->db_path, own, skipped, cancelled));
        } catch (const support::SqliteError& e) {
            // The storage error stays an SQLite error, told in Chinese and naming the local file.
            const bool waited_out = std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(4750);
            throw support::SqliteError(e.extended_code(), support::sqlite_failure_text(e, "行情数据库", target->db_path,
                                                                                       waited_out ? std::optional<int>(5) : std::nullopt));
        }
    }
    if (skipped.other_product > 0 || skipped.unreadable_time > 0) {
        qCWarning(support::lcMarketData, "数据包 %s 中有 %lld 行不属于品种 %s、%lld 行的时间无法识别，这些行没有导入", pack_gz.filename().string().c_str(),
                 static_cast<long long>(skipped.other_product), std::string(root).c_str(),
                 static_cast<long long>(skipped.unreadable_time));
    }
    return result;
}

std::set<std::string> local_roots() {
    std::set<std::string> roots;
    try {
        const fs::path path = support::paths().MARKET_15M_DB_PATH;
        std::error_code ec;
        if (!fs::exists(path, ec)) return roots;
        support::Database db = support::open_read_only(path);
        support::Statement st(db, "SELECT DISTINCT symbol FROM market_bars_15m WHERE symbol LIKE '%9999'");
        while (st.step()) {
            const std::string symbol = st.column_text(0);
            roots.insert(symbol.substr(0, symbol.size() >= 4 ? symbol.size() - 4 : 0));
        }
    } catch (const std::exception&) {
        // A missing table, an unreadable or locked file: the roots gathered so far.
    }
    return roots;
}

}  // namespace orrery::marketdata
