#include "pack_store/pack_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QFile>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::pack_store {
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void gzip_file(const fs::path& in_path, const fs::path& out_path) {
    const std::string data = read_all(in_path);
    gzFile out = gzopen(out_path.c_str(), "wb6");
    if (out == nullptr) throw std::runtime_error("cannot write " + out_path.string());
    gzwrite(out, data.data(), static_cast<unsigned>(data.size()));
    gzclose(out);
}

std::string md5_of(const fs::path& path) {
    const std::string data = read_all(path);
    return QCryptographicHash::hash(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string make_demo_packs(const fs::path& folder, const std::vector<PackSpec>& packs) {
    fs::create_directories(folder);
    nlohmann::ordered_json index = {{"packs", nlohmann::ordered_json::array()}};
    for (const PackSpec& spec : packs) {
        const demo::SeriesSpec* series = demo::find_series(spec.root + "9999");
        if (series == nullptr) throw std::runtime_error("no demo series for " + spec.root);
        const auto days = demo::trading_days_ending(demo::DemoOptions{}.end_date, spec.trading_days);
        const frame::BarFrame minute = demo::generate_minute_bars(*series, days);
        const frame::BarFrame quarter = demo::aggregate_15m(minute);
        const frame::BarFrame daily = demo::aggregate_daily(minute);
        const fs::path db = folder / (spec.root + ".pack.sqlite3");
        fs::remove(db);
        demo::write_market_table(db, "market_bars_1m", {minute});
        demo::write_market_table(db, "market_bars_15m", {quarter});
        demo::write_market_table(db, "market_bars_1d", {daily});
        const std::string file = spec.root + ".pack.gz";
        gzip_file(db, folder / file);
        fs::remove(db);
        const auto times = quarter.times();
        const std::string first = times.empty() ? "?" : times.front().to_string();
        const std::string last = times.empty() ? "?" : times.back().to_string();
        index["packs"].push_back({{"root", spec.root},
                                  {"bytes", static_cast<int64_t>(fs::file_size(folder / file))},
                                  {"range", {first, last}},
                                  {"file", file},
                                  {"md5", md5_of(folder / file)}});
    }
    const std::string text = index.dump(2, ' ', false);
    std::ofstream(folder / "index.json", std::ios::binary) << text;
    return text;
}

PackStoreServer::PackStoreServer(fs::path folder, int port, int64_t bytes_per_second)
    : folder_(std::move(folder)), rate_(bytes_per_second) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

PackStoreServer::~PackStoreServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& client : clients_) client.join();
    ::close(fd_);
}

void PackStoreServer::override_route(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, std::move(body)};
}

std::string PackStoreServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> PackStoreServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void PackStoreServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        clients_.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

void PackStoreServer::answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || stop_) return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    const std::string path = request.substr(first + 1, second - first - 1);
    int status = 404;
    std::string body = "no such file";
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        if (const auto it = routes_.find(path); it != routes_.end()) {
            status = it->second.status;
            body = it->second.body;
        } else {
            const std::string name = path.substr(1);
            const bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
            if (plain && fs::is_regular_file(folder_ / name)) {
                status = 200;
                body = read_all(folder_ / name);
            }
        }
    }
    const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(client, head.data(), head.size())) return;
    if (rate_ <= 0) {
        send_all(client, body.data(), body.size());
        return;
    }
    // Slices of a twentieth of a second at the given rate.
    const std::size_t slice = static_cast<std::size_t>(std::max<int64_t>(1, rate_ / 20));
    for (std::size_t at = 0; at < body.size() && !stop_; at += slice) {
        if (!send_all(client, body.data() + at, std::min(slice, body.size() - at))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace orrery::pack_store
