// Serves demo data packs on 127.0.0.1 for trying the data-pack centre without the real store:
//
//   orrery_pack_store [--folder DIR] [--port PORT] [--days N] [--rate BYTES_PER_SECOND] [ROOT ...]
//
// makes one pack per product root (default NI RB L IF) from the demo market data into DIR (default
// a "packs" folder in the current folder), prints the base address to put into OR_DATA_PACKS_URL,
// and serves until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pack_store/pack_store.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    std::string folder = "packs";
    int port = 0;
    int days = 20;
    long long rate = 0;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--folder" && has_value) folder = argv[++i];
        else if (arg == "--port" && has_value) port = std::atoi(argv[++i]);
        else if (arg == "--days" && has_value) days = std::atoi(argv[++i]);
        else if (arg == "--rate" && has_value) rate = std::atoll(argv[++i]);
        else if (!arg.starts_with("--")) roots.push_back(arg);
        else {
            std::fprintf(stderr, "usage: %s [--folder DIR] [--port PORT] [--days N] [--rate BYTES_PER_SECOND] [ROOT ...]\n", argv[0]);
            return 2;
        }
    }
    if (roots.empty()) roots = {"NI", "RB", "L", "IF"};
    std::vector<orrery::pack_store::PackSpec> specs;
    for (const std::string& root : roots) specs.push_back({root, days});
    try {
        orrery::pack_store::make_demo_packs(folder, specs);
        orrery::pack_store::PackStoreServer server(folder, port, rate);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::printf("OR_DATA_PACKS_URL=%s\n", server.base_url().c_str());
        std::fflush(stdout);
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
