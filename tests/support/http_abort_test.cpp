// A transfer cancelled from another thread through its thread's abort scope: it ends within about
// a second while the server is silent, long before the read time-out, and the scope ends with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/local_http_server.h"
#include "orrery/support/http_client.h"

namespace orrery::support {
namespace {

using testkit::HttpReply;
using testkit::LocalHttpServer;

TEST(HttpAbort, ASilentTransferEndsSoonAfterTheFlagIsRaised) {
    HttpReply silent;
    silent.pieces = LocalHttpServer::sse_pieces({"first"}, 0);
    silent.stall_ms = 60000;
    LocalHttpServer server({silent, silent});
    HttpRequest request;
    request.url = server.base_url() + "/";
    request.read_timeout_seconds = 120.0;

    std::atomic<bool> abort{false};
    std::atomic<int> lines{0};
    std::string failure;
    std::thread reader([&] {
        const TransferAbortScope scope(abort);
        try {
            http_stream_lines(
                request, [](const HttpHead&) { return BodyMode::lines; },
                [&](std::string_view) {
                    ++lines;
                    return true;
                });
        } catch (const HttpBodyError& error) {
            failure = error.message();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lines.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(lines.load(), 1);
    const auto raised = std::chrono::steady_clock::now();
    abort = true;
    reader.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - raised).count(), 2.5);
    EXPECT_EQ(failure, "传输已取消");

    // The flag belonged to that thread's scope only: a transfer elsewhere is not touched by it.
    HttpReply quick;
    quick.pieces = {{"ok", 0}};
    LocalHttpServer other({quick});
    request.url = other.base_url() + "/";
    EXPECT_EQ(http_fetch(request).body, "ok");
}

}  // namespace
}  // namespace orrery::support
