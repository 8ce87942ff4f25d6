#include "orrery/data/data_packs.h"

#include <algorithm>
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
#include <QFile>
#include <QTemporaryDir>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include "orrery/config.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/utf8.h"

namespace orrery::data {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 262144;

// ---- HTTP GET over libcurl ---------------------------------------------------------------------------

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One GET. Body chunks of a success response (2xx) go to `sink`, which may throw to abort the
// transfer; the bodies of other responses are dropped.
class HttpGet {
public:
    using Sink = std::function<void(std::string_view chunk)>;

    HttpGet(const std::string& url, double timeout, Sink sink) : sink_(std::move(sink)) {
        ensure_curl_initialised();
        curl_.reset(curl_easy_init());
        if (!curl_) throw std::runtime_error("cannot start an HTTP client");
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
        if (rc != CURLE_OK) throw std::runtime_error(error_[0] != '\0' ? error_ : curl_easy_strerror(rc));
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
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.string());
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) throw std::runtime_error("cannot read " + path.string());
    return hash.result().toHex().toStdString();
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// ---- import --------------------------------------------------------------------------------------

// Decompresses a gzip file (one or more members, zero padding after the last allowed) as a stream
// into `out_path`. DataPackFormatError for an empty file, data that is not gzip, or a cut stream.
void gunzip_file(const fs::path& in_path, const fs::path& out_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + in_path.string());
    std::FILE* out = std::fopen(out_path.c_str(), "wbe");
    if (!out) throw std::runtime_error("cannot write " + out_path.string());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_guard(out, &std::fclose);

    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start zlib");
    std::unique_ptr<z_stream, int (*)(z_stream*)> zs_guard(&zs, &inflateEnd);

    std::vector<unsigned char> input(kChunkBytes);
    std::vector<unsigned char> output(kChunkBytes);
    bool any_input = false;
    bool in_member = false;  // inside a gzip member that has not ended yet
    auto fail = [](const std::string& detail) { throw DataPackFormatError("数据包解压失败：" + detail); };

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
                if (inflateReset(&zs) != Z_OK) fail("zlib reset failed");
                in_member = true;
            }
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail(zs.msg ? zs.msg : "invalid gzip data");
            const size_t produced = output.size() - zs.avail_out;
            if (produced > 0 && std::fwrite(output.data(), 1, produced, out) != produced) {
                throw std::runtime_error("cannot write " + out_path.string());
            }
            if (rc == Z_STREAM_END) in_member = false;
            else if (rc == Z_BUF_ERROR && produced == 0) break;
        }
    }
    if (in.bad()) throw std::runtime_error("cannot read " + in_path.string());
    if (!any_input) fail("文件为空");
    // Drain what zlib still holds once all input is consumed.
    while (in_member) {
        zs.next_out = output.data();
        zs.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&zs, Z_FINISH);
        const size_t produced = output.size() - zs.avail_out;
        if (produced > 0 && std::fwrite(output.data(), 1, produced, out) != produced) {
            throw std::runtime_error("cannot write " + out_path.string());
        }
        if (rc == Z_STREAM_END) in_member = false;
        else if (produced == 0) fail("数据不完整（压缩流提前结束）");
    }
    if (std::fflush(out) != 0) throw std::runtime_error("cannot write " + out_path.string());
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

// Copies the pack table's rows into the local table in one transaction; returns the rows added.
int64_t import_table(support::Database& pack, std::string_view table, const std::vector<std::string_view>& columns,
                     const fs::path& db_path) {
    fs::create_directories(db_path.parent_path());
    support::Database target = support::Database::open(db_path, 5000);
    target.exec(market_table_schema(table));

    std::string names;
    std::string marks;
    for (std::string_view column : columns) {
        names += (names.empty() ? "" : ", ") + quoted(column);
        marks += marks.empty() ? "?" : ", ?";
    }
    support::Transaction tx(target, support::TransactionMode::Immediate);
    const int64_t before = count_rows(target, table);
    support::Statement read(pack, "SELECT " + names + " FROM " + quoted(table));
    support::Statement insert(target, "INSERT OR IGNORE INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")");
    const int n = static_cast<int>(columns.size());
    while (read.step()) {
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
    const config::Paths& p = config::paths();
    return {{{"market_bars_1m", p.MARKET_1M_DB_PATH},
             {"market_bars_15m", p.MARKET_15M_DB_PATH},
             {"market_bars_1d", p.MARKET_1D_DB_PATH}}};
}

Json fetch_index(double timeout) {
    try {
        std::string body;
        HttpGet get(PACKS_BASE_URL() + "/index.json", timeout, [&](std::string_view chunk) { body.append(chunk); });
        get.perform();
        return support::json_loads(body);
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
            if (!file) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
        };
        int64_t got = 0;
        HttpGet get(PACKS_BASE_URL() + "/" + name, timeout, [&](std::string_view chunk) {
            if (!file) open_target();
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
            }
            got += static_cast<int64_t>(chunk.size());
            if (progress) progress(got, total);
        });
        get.perform();
        if (!file) open_target();  // an empty body still stores an (empty) file
        if (std::fclose(file.release()) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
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

ImportResult import_pack(const fs::path& pack_gz) {
    QTemporaryDir work;
    if (!work.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const fs::path pack_path = fs::path(work.path().toStdString()) / "pack.sqlite3";
    gunzip_file(pack_gz, pack_path);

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
        throw DataPackFormatError(std::string("数据包不是有效的行情数据库：") + e.what());
    }

    ImportResult result;
    for (const auto& [target, columns] : plan) {
        result.emplace_back(std::string(target->table), import_table(*pack, target->table, columns, target->db_path));
    }
    return result;
}

std::set<std::string> local_roots() {
    std::set<std::string> roots;
    try {
        const fs::path path = config::paths().MARKET_15M_DB_PATH;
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

}  // namespace orrery::data
