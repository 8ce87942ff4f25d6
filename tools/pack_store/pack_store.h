#pragma once
// A stand-in for the public data-pack store, for tests, screenshots and trying the data-pack centre
// on a machine without the real store: packs made of the demo market data (one gzip-compressed
// SQLite file per product root with the three market-history tables), listed in "index.json", and
// a small HTTP server on 127.0.0.1 that serves the folder, optionally throttled.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orrery::pack_store {

struct PackSpec {
    std::string root;       // "NI"; the demo series "<root>9999" supplies the bars
    int trading_days = 20;
};

// Writes "<root>.pack.gz" for each spec and "index.json" listing them (root, bytes, range of the
// 15-minute bars, file, md5) into `folder`. Returns the manifest text.
std::string make_demo_packs(const std::filesystem::path& folder, const std::vector<PackSpec>& packs);

// Serves the files of a folder: GET /<name> answers the file (404 when it is not there or the name
// is not a plain file name). `bytes_per_second` > 0 sends bodies in small slices at that rate.
// Routes set with `override_route` answer a fixed status and body instead (a broken pack, a
// manifest of another shape).
class PackStoreServer {
public:
    explicit PackStoreServer(std::filesystem::path folder, int port = 0, int64_t bytes_per_second = 0);
    ~PackStoreServer();
    PackStoreServer(const PackStoreServer&) = delete;
    PackStoreServer& operator=(const PackStoreServer&) = delete;

    void override_route(const std::string& path, int status, std::string body);
    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> requests() const;

private:
    struct Route {
        int status;
        std::string body;
    };
    void serve();
    void answer(int client);

    std::filesystem::path folder_;
    int64_t rate_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> clients_;
    std::thread thread_;
};

}  // namespace orrery::pack_store
