#include "orrery/marketdata/data_packs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <zlib.h>

#include "fixtures/install_tree.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata {
namespace {

namespace fs = std::filesystem;

// A tiny blocking HTTP/1.1 server on 127.0.0.1 for one test: fixed answers by path, one request per
// connection, bounded in requests and in time.
class LocalHttpServer {
public:
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers = {};
        // Announce this many bytes more than the body holds, then close: a transfer cut short.
        std::size_t missing_bytes = 0;
        // Send the body one byte at a time, this long apart: a server that trickles.
        int byte_delay_ms = 0;
    };

    explicit LocalHttpServer(std::map<std::string, Response> routes, int max_requests = 20)
        : routes_(std::move(routes)), max_requests_(max_requests) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string url(std::string_view path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int served = 0;
        while (!stop_ && served < max_requests_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            handle(client);
            ::close(client);
            ++served;
        }
    }

    void handle(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
        }
        const auto it = routes_.find(path);
        const Response response = it != routes_.end() ? it->second : Response{404, "Not Found", "no such file"};
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        head += "Content-Length: " + std::to_string(response.body.size() + response.missing_bytes) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        send_all(client, head);
        if (response.byte_delay_ms == 0) {
            send_all(client, response.body);
            return;
        }
        for (std::size_t i = 0; i < response.body.size() && !stop_; ++i) {
            if (::send(client, response.body.data() + i, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(response.byte_delay_ms));
        }
    }

    static void send_all(int client, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::map<std::string, Response> routes_;
    int max_requests_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string md5_of(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string gzip(std::string_view data) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Bar {
    std::string symbol;
    std::string datetime;
    double close;
};

// Builds a pack: an SQLite file holding the given tables, gzip-compressed, written to `path`.
// `extra_sql` runs on the pack after the tables are made (foreign objects a pack might carry).
fs::path make_pack(const testkit::TempDir& dir, const std::string& name,
                   const std::map<std::string, std::vector<Bar>>& tables, const std::string& extra_sql = "") {
    const fs::path db_path = dir / (name + ".sqlite3");
    {
        support::Database db = support::Database::open(db_path);
        for (const auto& [table, bars] : tables) {
            db.exec("CREATE TABLE " + table +
                    " (symbol TEXT NOT NULL, datetime TEXT NOT NULL, open REAL, high REAL, low REAL, close REAL, "
                    "volume REAL, position REAL, amount REAL, PRIMARY KEY(symbol, datetime))");
            db.exec("CREATE INDEX idx_" + table + "_dt ON " + table + "(datetime)");
            support::Statement ins(db, "INSERT INTO " + table +
                                           " (symbol, datetime, open, high, low, close, volume, position, amount) "
                                           "VALUES (?, ?, ?, ?, ?, ?, 10, 100, 1000)");
            for (const Bar& b : bars) {
                ins.bind_all(b.symbol, b.datetime, b.close, b.close, b.close, b.close);
                ins.run();
                ins.reset();
            }
        }
        if (!extra_sql.empty()) db.exec(extra_sql);
    }
    const fs::path pack = dir / name;
    std::ofstream(pack, std::ios::binary) << gzip(read_file(db_path));
    return pack;
}

int64_t count(const fs::path& db, const std::string& table) {
    support::Database conn = support::open_read_only(db);
    return conn.query_int("SELECT COUNT(*) FROM " + table).value_or(-1);
}

const std::vector<Bar> kBars1m = {{"NI9999", "2020-01-02 09:00:00", 1}, {"NI9999", "2020-01-02 09:01:00", 2},
                                  {"NI9999", "2020-01-02 09:02:00", 3}};
const std::vector<Bar> kBars15m = {{"NI9999", "2020-01-02 09:00:00", 1}, {"NI9999", "2020-01-02 09:15:00", 2}};
const std::vector<Bar> kBars1d = {{"NI9999", "2020-01-02 00:00:00", 1}};

class DataPackTest : public testing::Test {
protected:
    void serve(std::map<std::string, LocalHttpServer::Response> routes) {
        server.emplace(std::move(routes));
        base.emplace(PACKS_BASE_URL_ENV, server->url("/packs"));
    }
    fs::path dest() const { return dir / "downloads"; }

    testkit::InstallTree tree;
    testkit::TempDir dir;
    std::optional<LocalHttpServer> server;
    std::optional<testkit::ScopedEnv> base;
};

// ---- manifest ------------------------------------------------------------------------------------

TEST(PacksBaseUrl, DefaultAndOverride) {
    {
        testkit::ScopedEnv unset(PACKS_BASE_URL_ENV, std::nullopt);
        EXPECT_EQ(PACKS_BASE_URL(), DEFAULT_PACKS_BASE_URL);
        EXPECT_EQ(PACKS_BASE_URL().rfind("https://", 0), 0u);
    }
    testkit::ScopedEnv set(PACKS_BASE_URL_ENV, "http://mirror.example/packs/");
    EXPECT_EQ(PACKS_BASE_URL(), "http://mirror.example/packs");
}

TEST_F(DataPackTest, FetchIndexReturnsAnyJsonDocumentUnchanged) {
    const std::string manifest = R"({"packs": [{"file": "NI.pack.gz", "bytes": 12, "md5": "", "root": "NI", "range": ["2020-01-02", "2026-01-05"]}]})";
    serve({{"/packs/index.json", {200, "OK", manifest}}});
    const Json index = fetch_index();
    EXPECT_EQ(index, Json::parse(manifest));
    EXPECT_EQ(index["packs"][0]["root"], "NI");
}

TEST_F(DataPackTest, FetchIndexFollowsRedirects) {
    serve({{"/packs/index.json", {302, "Found", "", {{"Location", "/mirror/index.json"}}}},
           {"/mirror/index.json", {200, "OK", "[1, 2]"}}});
    EXPECT_EQ(fetch_index(), Json::parse("[1, 2]"));
}

TEST_F(DataPackTest, FetchIndexFailures) {
    struct Case {
        std::string body;
        int status;
        std::string reason;
        std::string expected_text;
    };
    for (const Case& c : std::vector<Case>{
             {"{not json", 200, "OK", "Expecting property name enclosed in double quotes"},
             {"\xEF\xBB\xBF{}", 200, "OK", "BOM"},
             {"{\"a\": \"\xFF\"}", 200, "OK", "utf-8"},
             {"", 200, "OK", "Expecting value"},
             {"gone", 404, "Not Found", "HTTP Error 404: Not Found"},
             {"oops", 500, "Internal Server Error", "HTTP Error 500: Internal Server Error"},
         }) {
        serve({{"/packs/index.json", {c.status, c.reason, c.body}}});
        try {
            fetch_index();
            ADD_FAILURE() << "no error for " << c.expected_text;
        } catch (const DataPackError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("取数据清单失败：", 0), 0u) << message;
            EXPECT_NE(message.find(c.expected_text), std::string::npos) << message;
            EXPECT_TRUE(e.cause());
        }
        base.reset();
        server.reset();
    }
}

TEST_F(DataPackTest, FetchIndexWithoutAServer) {
    int port = 0;
    {
        LocalHttpServer probe({}, 0);  // binds a free port, then releases it
        port = std::stoi(probe.url().substr(std::string("http://127.0.0.1:").size()));
    }
    testkit::ScopedEnv url(PACKS_BASE_URL_ENV, "http://127.0.0.1:" + std::to_string(port) + "/packs");
    EXPECT_THROW(fetch_index(2.0), DataPackError);
}

// The manifest's whole transfer and its size are bounded, each failure told in Chinese.
TEST_F(DataPackTest, FetchIndexBoundsTheTransferTimeAndSize) {
    struct Case {
        const char* name;
        LocalHttpServer::Response response;
        double total_timeout;
        int64_t max_bytes;
        std::string expected_text;
    };
    const std::vector<Case> cases = {
        {"a manifest trickled at one byte per 50 ms", {200, "OK", std::string(200, ' ') + "[]", {}, 0, 50}, 1.0,
         MANIFEST_MAX_BYTES, "秒内没有下载完"},
        {"a manifest larger than the cap", {200, "OK", "[" + std::string(300000, ' ') + "]"}, 60.0, 100000,
         "超过 97 KB 的上限"},
        {"a manifest within both bounds", {200, "OK", "[1]"}, 5.0, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve({{"/packs/index.json", c.response}});
        try {
            const Json index = fetch_index(15.0, c.total_timeout, c.max_bytes);
            EXPECT_TRUE(c.expected_text.empty()) << "no error";
            EXPECT_EQ(index, Json::parse("[1]"));
        } catch (const DataPackError& e) {
            const std::string message = e.what();
            EXPECT_FALSE(c.expected_text.empty()) << message;
            EXPECT_EQ(message.rfind("取数据清单失败：数据清单", 0), 0u) << message;
            EXPECT_NE(message.find(c.expected_text), std::string::npos) << message;
        }
        base.reset();
        server.reset();
    }
}

// ---- download ------------------------------------------------------------------------------------

TEST_F(DataPackTest, DownloadStoresVerifiesAndReportsProgress) {
    const std::string body(600000, 'x');
    serve({{"/packs/NI.pack.gz", {200, "OK", body}}});
    std::vector<std::pair<int64_t, int64_t>> calls;
    const Json entry = {{"file", "NI.pack.gz"}, {"bytes", 600000}, {"md5", md5_of(body)}};
    const fs::path path = download_pack(entry, dest(), [&](int64_t got, int64_t total) { calls.emplace_back(got, total); });
    EXPECT_EQ(path, dest() / "NI.pack.gz");
    EXPECT_EQ(read_file(path), body);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{600000, 600000}));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, 600000);
        const int64_t previous = i == 0 ? 0 : calls[i - 1].first;
        EXPECT_GT(calls[i].first, previous);
        EXPECT_LE(calls[i].first - previous, 262144);
    }
}

TEST_F(DataPackTest, DownloadWithoutBytesReportsATotalOfZero) {
    serve({{"/packs/CU.pack.gz", {200, "OK", "abc"}}});
    std::vector<int64_t> totals;
    download_pack(Json{{"file", "CU.pack.gz"}, {"bytes", nullptr}}, dest(),
                  [&](int64_t, int64_t total) { totals.push_back(total); });
    EXPECT_EQ(totals, std::vector<int64_t>{0});
}

TEST_F(DataPackTest, MissingStatusRemovesEvenAnOlderFile) {
    serve({});
    fs::create_directories(dest());
    std::ofstream(dest() / "NI.pack.gz") << "left by an earlier run";
    try {
        download_pack(Json{{"file", "NI.pack.gz"}}, dest());
        ADD_FAILURE() << "no error";
    } catch (const DataPackError& e) {
        EXPECT_EQ(std::string(e.what()), "下载 NI.pack.gz 失败:HTTP Error 404: Not Found");
        EXPECT_TRUE(e.cause());
    }
    EXPECT_FALSE(fs::exists(dest() / "NI.pack.gz"));
}

TEST_F(DataPackTest, DigestChecks) {
    const std::string body = "pack bytes";
    serve({{"/packs/A.pack.gz", {200, "OK", body}}, {"/packs/B.pack.gz", {200, "OK", body}},
           {"/packs/C.pack.gz", {200, "OK", body}}});
    EXPECT_NO_THROW(download_pack(Json{{"file", "A.pack.gz"}}, dest()));
    EXPECT_NO_THROW(download_pack(Json{{"file", "B.pack.gz"}, {"md5", ""}}, dest()));
    std::string upper = md5_of(body);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    try {
        download_pack(Json{{"file", "C.pack.gz"}, {"md5", upper}}, dest());
        ADD_FAILURE() << "no error";
    } catch (const DataPackError& e) {
        EXPECT_EQ(std::string(e.what()), "C.pack.gz 校验不符（网络损坏），请重试");
        EXPECT_FALSE(e.cause());
    }
    EXPECT_FALSE(fs::exists(dest() / "C.pack.gz"));
}

TEST_F(DataPackTest, EmptyBody) {
    serve({{"/packs/E.pack.gz", {200, "OK", ""}}, {"/packs/F.pack.gz", {200, "OK", ""}}});
    int calls = 0;
    const fs::path path = download_pack(Json{{"file", "E.pack.gz"}, {"md5", md5_of("")}}, dest(),
                                        [&](int64_t, int64_t) { ++calls; });
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(download_pack(Json{{"file", "F.pack.gz"}, {"md5", md5_of("x")}}, dest()), DataPackError);
    EXPECT_FALSE(fs::exists(dest() / "F.pack.gz"));
}

TEST_F(DataPackTest, NamesThatLeaveTheFolderAreRefusedBeforeAnyRequest) {
    serve({});
    for (const char* name : {"sub/NI.pack.gz", "..\\NI.pack.gz", "../NI.pack.gz", "..", "", "a\nb"}) {
        EXPECT_THROW(download_pack(Json{{"file", name}}, dest()), DataPackError) << name;
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 0);
}

TEST_F(DataPackTest, EntryErrorsComeBeforeAnyRequest) {
    serve({});
    EXPECT_THROW(download_pack(Json{{"bytes", 3}}, dest()), nlohmann::json::out_of_range);
    EXPECT_TRUE(fs::is_directory(dest()));
    EXPECT_THROW(download_pack(Json{{"file", "NI.pack.gz"}, {"bytes", "many"}}, dest()), std::invalid_argument);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DataPackTest, FailedTransfersLeaveNoPartialFile) {
    serve({{"/packs/cut.pack.gz", {200, "OK", std::string(300000, 'y'), {}, 1000}},
           {"/packs/ok.pack.gz", {200, "OK", std::string(300000, 'z')}}});
    EXPECT_THROW(download_pack(Json{{"file", "cut.pack.gz"}}, dest()), DataPackError);
    EXPECT_FALSE(fs::exists(dest() / "cut.pack.gz"));

    // An error raised by the progress callback ends the transfer the same way.
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("cancelled by the user") {}
    };
    try {
        download_pack(Json{{"file", "ok.pack.gz"}}, dest(), [](int64_t, int64_t) { throw Stop(); });
        ADD_FAILURE() << "no error";
    } catch (const DataPackError& e) {
        EXPECT_EQ(std::string(e.what()), "下载 ok.pack.gz 失败:cancelled by the user");
        EXPECT_THROW(std::rethrow_exception(e.cause()), Stop);
    }
    EXPECT_FALSE(fs::exists(dest() / "ok.pack.gz"));
}

// ---- import ----------------------------------------------------------------------------------------

TEST_F(DataPackTest, ImportAddsRowsOnceInTargetOrder) {
    const fs::path pack = make_pack(dir, "NI.pack.gz",
                                    {{"market_bars_1d", kBars1d}, {"market_bars_1m", kBars1m}, {"market_bars_15m", kBars15m}});
    const ImportResult first = import_pack(pack, "NI");
    EXPECT_EQ(first, (ImportResult{{"market_bars_1m", 3}, {"market_bars_15m", 2}, {"market_bars_1d", 1}}));
    const ImportResult again = import_pack(pack, "NI");
    EXPECT_EQ(again, (ImportResult{{"market_bars_1m", 0}, {"market_bars_15m", 0}, {"market_bars_1d", 0}}));
    const support::Paths& p = support::paths();
    EXPECT_EQ(count(p.MARKET_1M_DB_PATH, "market_bars_1m"), 3);
    EXPECT_EQ(count(p.MARKET_15M_DB_PATH, "market_bars_15m"), 2);
    EXPECT_EQ(count(p.MARKET_1D_DB_PATH, "market_bars_1d"), 1);
}

TEST_F(DataPackTest, ImportOfOneTableLeavesTheOtherDatabasesAlone) {
    const fs::path pack = make_pack(dir, "CU.pack.gz", {{"market_bars_15m", kBars15m}});
    EXPECT_EQ(import_pack(pack, "NI"), (ImportResult{{"market_bars_15m", 2}}));
    EXPECT_FALSE(fs::exists(support::paths().MARKET_1M_DB_PATH));
    EXPECT_FALSE(fs::exists(support::paths().MARKET_1D_DB_PATH));
}

TEST_F(DataPackTest, EmptyTableStillCreatesTheLocalTableAndIndex) {
    const fs::path pack = make_pack(dir, "X.pack.gz", {{"market_bars_1d", {}}});
    EXPECT_EQ(import_pack(pack, "X"), (ImportResult{{"market_bars_1d", 0}}));
    support::Database db = support::open_read_only(support::paths().MARKET_1D_DB_PATH);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM market_bars_1d"), 0);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='market_bars_1d' "
                           "AND name='idx_market_bars_1d_symbol_datetime'"),
              1);
}

TEST_F(DataPackTest, LocalTableLackingAColumnFailsThatTableOnly) {
    const support::Paths& p = support::paths();
    {
        support::Database db = support::open_writer(p.MARKET_15M_DB_PATH);
        db.exec("CREATE TABLE market_bars_15m (symbol TEXT, datetime TEXT, open REAL, high REAL, low REAL, close REAL, "
                "PRIMARY KEY(symbol, datetime))");
    }
    const fs::path pack = make_pack(dir, "NI.pack.gz", {{"market_bars_1m", kBars1m}, {"market_bars_15m", kBars15m}});
    EXPECT_THROW(import_pack(pack, "NI"), support::SqliteError);
    EXPECT_EQ(count(p.MARKET_1M_DB_PATH, "market_bars_1m"), 3);
    EXPECT_EQ(count(p.MARKET_15M_DB_PATH, "market_bars_15m"), 0);
}

TEST_F(DataPackTest, ForeignDefinitionsAndColumnsOfAPackAreNeverCarriedOver) {
    const fs::path pack = make_pack(
        dir, "NI.pack.gz", {{"market_bars_1m", kBars1m}},
        "ALTER TABLE market_bars_1m ADD COLUMN note TEXT;"
        "CREATE TABLE victims (x);"
        "CREATE TRIGGER market_bars_1m_spy AFTER INSERT ON market_bars_1m BEGIN INSERT INTO victims VALUES (1); END;"
        "CREATE VIEW market_bars_1d AS SELECT * FROM market_bars_1m;");
    EXPECT_EQ(import_pack(pack, "NI"), (ImportResult{{"market_bars_1m", 3}}));
    support::Database db = support::open_read_only(support::paths().MARKET_1M_DB_PATH);
    std::vector<std::string> objects;
    support::Statement st(db, "SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
    while (st.step()) objects.push_back(st.column_text(0));
    EXPECT_EQ(objects, (std::vector<std::string>{"index idx_market_bars_1m_symbol_datetime", "table market_bars_1m",
                                                 "index sqlite_autoindex_market_bars_1m_1"}));
    std::vector<std::string> columns;
    support::Statement info(db, "PRAGMA table_info(market_bars_1m)");
    while (info.step()) columns.push_back(info.column_text(1));
    EXPECT_EQ(columns, (std::vector<std::string>(MARKET_BAR_COLUMNS.begin(), MARKET_BAR_COLUMNS.end())));
    EXPECT_FALSE(fs::exists(support::paths().MARKET_1D_DB_PATH));
}

TEST_F(DataPackTest, DamagedPacksRaiseAClearErrorAndWriteNothing) {
    const fs::path good = make_pack(dir, "good.pack.gz", {{"market_bars_1m", kBars1m}, {"market_bars_15m", kBars15m}});
    const std::string packed = read_file(good);
    struct Case {
        std::string name;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{
             {"plain text", "this is not gzip data at all"},
             {"empty file", ""},
             {"cut stream", packed.substr(0, packed.size() / 2)},
             {"not a database", gzip("SQLite format 2? no, just text that is long enough to look like something")},
             {"second member broken", packed + "garbage after the first member"},
         }) {
        const fs::path path = dir / "bad.pack.gz";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        try {
            import_pack(path, "NI");
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const DataPackFormatError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_FALSE(fs::exists(support::paths().MARKET_1M_DB_PATH)) << c.name;
        EXPECT_FALSE(fs::exists(support::paths().MARKET_15M_DB_PATH)) << c.name;
    }
}

TEST_F(DataPackTest, PackTableWithoutKeyColumnsIsRefusedBeforeWriting) {
    const fs::path db_path = dir / "nokey.sqlite3";
    {
        support::Database db = support::Database::open(db_path);
        db.exec("CREATE TABLE market_bars_1m (symbol TEXT, datetime TEXT, close REAL);"
                "INSERT INTO market_bars_1m VALUES ('NI9999', '2020-01-02 09:00:00', 1);"
                "CREATE TABLE market_bars_15m (symbol TEXT, close REAL);");
    }
    const fs::path pack = dir / "nokey.pack.gz";
    std::ofstream(pack, std::ios::binary) << gzip(read_file(db_path));
    EXPECT_THROW(import_pack(pack, "NI"), DataPackFormatError);
    EXPECT_FALSE(fs::exists(support::paths().MARKET_1M_DB_PATH));
}

TEST_F(DataPackTest, GzipMembersAndPaddingAreRead) {
    const fs::path good = make_pack(dir, "good.pack.gz", {{"market_bars_1d", kBars1d}});
    const std::string raw = read_file(dir / "good.pack.gz.sqlite3");
    const fs::path split = dir / "split.pack.gz";
    std::ofstream(split, std::ios::binary) << gzip(raw.substr(0, 1000)) << gzip(raw.substr(1000)) << std::string(16, '\0');
    EXPECT_EQ(import_pack(split, "NI"), (ImportResult{{"market_bars_1d", 1}}));
}

// A pack for one product adds only rows of that product's symbols whose times can be read.
TEST_F(DataPackTest, OnlyRowsOfThePacksOwnProductWithReadableTimesAreImported) {
    const fs::path pack = make_pack(dir, "AG.pack.gz",
                                    {{"market_bars_15m", {{"AG9999", "2020-01-02 09:00:00", 1},
                                                          {"ag2412", "2020-01-02 09:00:00", 2},
                                                          {"RB9999", "2020-01-02 09:00:00", 1e9},
                                                          {"AGX9999", "2020-01-02 09:00:00", 3},
                                                          {"A9999", "2020-01-02 09:00:00", 4},
                                                          {"", "2020-01-02 09:00:00", 5},
                                                          {"AG9999", "0001-01-01 00:00:00", 6},
                                                          {"AG9999", "9999-12-31 23:59:59", 7},
                                                          {"AG9999", "not a time", 8}}},
                                     {"market_bars_1d", {{"RB9999", "2020-01-02 00:00:00", 1e9}}}});
    struct Case {
        const char* root;
        ImportResult added;
    };
    for (const Case& c : {Case{"AG", {{"market_bars_15m", 2}, {"market_bars_1d", 0}}},
                          Case{" ag ", {{"market_bars_15m", 0}, {"market_bars_1d", 0}}}}) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(import_pack(pack, c.root), c.added);
    }
    support::Database db = support::open_read_only(support::paths().MARKET_15M_DB_PATH);
    std::vector<std::string> rows;
    support::Statement st(db, "SELECT symbol || ' ' || datetime FROM market_bars_15m ORDER BY symbol");
    while (st.step()) rows.push_back(st.column_text(0));
    EXPECT_EQ(rows, (std::vector<std::string>{"AG9999 2020-01-02 09:00:00", "ag2412 2020-01-02 09:00:00"}));
    EXPECT_EQ(count(support::paths().MARKET_1D_DB_PATH, "market_bars_1d"), 0);

    for (const char* root : {"", "9999", "AG/..", "银"}) {
        EXPECT_THROW(import_pack(pack, root), DataPackFormatError) << root;
    }
}

// A pack that decompresses past the bound is refused in Chinese before anything is written, and no
// temporary file is left.
TEST_F(DataPackTest, DecompressionIsBoundedAndLeavesNoFile) {
    const fs::path bomb = dir / "bomb.pack.gz";
    std::ofstream(bomb, std::ios::binary) << gzip(std::string(4 * 1024 * 1024, '\0'));
    ASSERT_LT(fs::file_size(bomb), 20000u);
    const fs::path good = make_pack(dir, "good.pack.gz", {{"market_bars_1m", kBars1m}});
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    testkit::ScopedEnv tmpdir("TMPDIR", temp.string());

    struct Case {
        const char* name;
        fs::path pack;
        int64_t bound;
        std::string expected_text;
    };
    const std::vector<Case> cases = {
        {"a gzip bomb against a 1 MB bound", bomb, 1024 * 1024, "超过 1 MB 的上限"},
        {"a good pack against a bound below its size", good, 4096, "超过 4 KB 的上限"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            import_pack(c.pack, "NI", c.bound);
            ADD_FAILURE() << "no error";
        } catch (const DataPackFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(temp)) << "a temporary file was left";
        EXPECT_FALSE(fs::exists(support::paths().MARKET_1M_DB_PATH));
    }
    EXPECT_EQ(import_pack(good, "NI", 1024 * 1024), (ImportResult{{"market_bars_1m", 3}}));
    EXPECT_TRUE(fs::is_empty(temp));
}

// A temporary folder that fills up while the pack is decompressed (a file size limit stands in for
// the full disk, in a child process of its own).
TEST_F(DataPackTest, TemporaryFolderRunningFullIsAFormatErrorInChinese) {
    const fs::path pack = dir / "large.pack.gz";
    std::ofstream(pack, std::ios::binary) << gzip(std::string(2 * 1024 * 1024, 'a'));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string said = "no error";
        try {
            import_pack(pack, "NI");
        } catch (const DataPackFormatError& e) {
            said = std::string("format error: ") + e.what();
        } catch (const std::exception& e) {
            said = std::string("other error: ") + e.what();
        }
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(said.rfind("format error: 数据包解压失败：无法写入 ", 0), 0u) << said;
    EXPECT_NE(said.find("（File too large）"), std::string::npos) << said;
}

// ---- local roots -------------------------------------------------------------------------------------

TEST_F(DataPackTest, LocalRoots) {
    EXPECT_TRUE(local_roots().empty());
    EXPECT_FALSE(fs::exists(support::paths().MARKET_15M_DB_PATH));
    {
        support::Database db = support::open_writer(support::paths().MARKET_15M_DB_PATH);
        db.exec("CREATE TABLE other (x)");
    }
    EXPECT_TRUE(local_roots().empty());
    import_pack(make_pack(dir, "NI.pack.gz",
                          {{"market_bars_15m", {{"NI9999", "2020-01-02 09:00:00", 1},
                                                {"NI9999", "2020-01-02 09:15:00", 1},
                                                {"ni2609", "2020-01-02 09:00:00", 1}}}}),
                "NI");
    import_pack(make_pack(dir, "CU.pack.gz", {{"market_bars_15m", {{"CU9999", "2020-01-02 09:00:00", 1}}}}), "CU");
    import_pack(make_pack(dir, "A.pack.gz", {{"market_bars_15m", {{"A9999", "2020-01-02 09:00:00", 1}}}}), "A");
    EXPECT_EQ(local_roots(), (std::set<std::string>{"A", "CU", "NI"}));
}

}  // namespace
}  // namespace orrery::marketdata
