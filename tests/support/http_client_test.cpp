// The HTTP client against a local server: lines as they arrive, an early stop, whole bodies, and
// the two failure kinds (before the head, while the body is read).
#include "orrery/support/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/local_http_server.h"

namespace orrery::support {
namespace {

using testkit::HttpReply;
using testkit::LocalHttpServer;

HttpRequest post(const LocalHttpServer& server, double read_timeout = 5.0) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.base_url() + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"x": 1})";
    request.connect_timeout_seconds = 2.0;
    request.read_timeout_seconds = read_timeout;
    return request;
}

TEST(HttpClient, LinesArriveOneByOneAcrossPieces) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    // A line split over three pieces, one Chinese character cut between two of them, CR LF ends.
    const std::string word = "策略";
    reply.pieces = {{"data: a\r\n", 0}, {"data: " + word.substr(0, 2), 10}, {word.substr(2) + "\n\nlast", 10}};
    LocalHttpServer server({reply});
    std::vector<std::string> lines;
    HttpHead head;
    const HttpStreamResult result = http_stream_lines(
        post(server),
        [&](const HttpHead& h) {
            head = h;
            return BodyMode::lines;
        },
        [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.charset, "");
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"data: a", "data: " + word, "", "last"}));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/chat/completions");
    EXPECT_EQ(received[0].body, R"({"x": 1})");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
}

TEST(HttpClient, ReaderStopClosesTheConnectionEarly) {
    HttpReply reply;
    reply.pieces = LocalHttpServer::sse_pieces({"one", "two", "three"}, 0);
    reply.stall_ms = 5000;  // would hold the call for seconds if the client kept reading
    LocalHttpServer server({reply});
    std::vector<std::string> lines;
    const auto started = std::chrono::steady_clock::now();
    const HttpStreamResult result = http_stream_lines(
        post(server), [](const HttpHead&) { return BodyMode::lines; },
        [&](std::string_view line) {
            lines.emplace_back(line);
            return line != "two";
        });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(HttpClient, WholeBodyAndDeclaredCharset) {
    HttpReply reply;
    reply.status = 403;
    reply.reason = "Forbidden";
    reply.headers = {{"Content-Type", "application/json; charset=\"ISO-8859-1\""}};
    reply.pieces = {{"{\"error\":", 0}, {"\"no\"}", 0}};
    LocalHttpServer server({reply});
    const HttpResponse response = http_fetch(post(server));
    EXPECT_EQ(response.head.status, 403);
    EXPECT_EQ(response.head.reason, "Forbidden");
    EXPECT_EQ(response.head.charset, "iso-8859-1");
    EXPECT_EQ(response.body, "{\"error\":\"no\"}");
    EXPECT_EQ(decode_line("caf\xe9", "iso-8859-1"), "café");
    EXPECT_EQ(decode_line("bad \xff", ""), "bad \xEF\xBF\xBD");
}

TEST(HttpClient, FailuresBeforeTheHeadAndWhileTheBodyIsRead) {
    {
        HttpReply reply;
        reply.no_head = true;
        LocalHttpServer server({reply});
        EXPECT_THROW(http_fetch(post(server)), HttpTransportError);
    }
    {
        HttpReply reply;
        reply.pieces = LocalHttpServer::sse_pieces({"data: x"});
        reply.cut = true;
        LocalHttpServer server({reply});
        std::vector<std::string> lines;
        EXPECT_THROW(http_stream_lines(post(server), [](const HttpHead&) { return BodyMode::lines; },
                                       [&](std::string_view line) {
                                           lines.emplace_back(line);
                                           return true;
                                       }),
                     HttpBodyError);
        EXPECT_EQ(lines, std::vector<std::string>{"data: x"});
    }
    {
        HttpReply reply;
        reply.pieces = LocalHttpServer::sse_pieces({"data: x"});
        reply.stall_ms = 4000;
        LocalHttpServer server({reply});
        EXPECT_THROW(http_stream_lines(post(server, 1.0), [](const HttpHead&) { return BodyMode::lines; },
                                       [](std::string_view) { return true; }),
                     HttpBodyError);
    }
    // Nobody listens: the connection is refused before anything is sent.
    int port = 0;
    {
        LocalHttpServer gone({HttpReply{}});
        port = gone.port();
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    request.connect_timeout_seconds = 2.0;
    EXPECT_THROW(http_fetch(request), HttpTransportError);
}

TEST(HttpClient, LoopbackAddressesAndSchemes) {
    struct Case {
        const char* url;
        bool loopback;
        const char* scheme;
    };
    for (const Case& c : {Case{"http://127.0.0.1:8080/v1", true, "http"}, Case{"http://localhost/v1", true, "http"},
                          Case{"HTTP://LOCALHOST", true, "http"}, Case{"http://127.255.0.9", true, "http"},
                          Case{"http://[::1]:9000", true, "http"}, Case{"https://api.example.com", false, "https"},
                          Case{"http://127.0.0.1.example.com", false, "http"}, Case{"http://10.0.0.1", false, "http"},
                          Case{"127.0.0.1", false, ""}}) {
        EXPECT_EQ(url_is_loopback(c.url), c.loopback) << c.url;
        EXPECT_EQ(url_scheme(c.url), c.scheme) << c.url;
    }
}

}  // namespace
}  // namespace orrery::support
