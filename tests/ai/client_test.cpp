// The chat client against a local server replaying recorded streams: the wire form, each status,
// cut and stalled streams, the tool call, the https rule, and the local limits on injected clocks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "fixtures/local_http_server.h"
#include "orrery/ai/core/provider.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/http_client.h"
#include "orrery/support/pyjson.h"

namespace orrery::ai::core {
namespace {

using testkit::HttpReply;
using testkit::LocalHttpServer;

std::string fixture(const std::string& name) {
    return support::read_file(std::string(ORRERY_TEST_DATA_DIR) + "/ai_streams/" + name);
}

// A recorded stream as it went over the wire: one piece per line.
HttpReply sse_reply(const std::string& name, int pause_ms = 1) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    std::istringstream in(fixture(name));
    std::string line;
    while (std::getline(in, line)) reply.pieces.push_back({line + "\n", pause_ms});
    return reply;
}

Json user(const std::string& text) { return Json::array({Json{{"role", "user"}, {"content", text}}}); }

class ClientTest : public testing::Test {
protected:
    DeepSeekClient client_for(const std::string& base, AIConfig cfg = {}) {
        cfg.api_base = base;
        cfg.api_key = "  sk-test \n";
        DeepSeekClient::Options options;
        options.monotonic = [this] { return monotonic; };
        options.pause = [](std::chrono::milliseconds) {};
        options.stream_read_timeout_seconds = 1.0;
        options.tool_read_timeout_seconds = 1.0;
        return DeepSeekClient(cfg, usage, options);
    }
    struct Streamed {
        ChatReply reply;
        std::vector<std::string> deltas;
    };
    Streamed stream(DeepSeekClient& client, const StopCheck& stop = {}, std::optional<int64_t> max_tokens = std::nullopt) {
        Streamed out;
        out.reply = client.chat_stream(user("讲讲"), [&](std::string_view piece) { out.deltas.emplace_back(piece); }, stop,
                                       max_tokens);
        return out;
    }

    testkit::InstallTree tree;
    double monotonic = 1000.0;
    std::shared_ptr<UsageStore> usage = std::make_shared<UsageStore>();
};

TEST_F(ClientTest, RecordedStreamsGiveTheirTextAndTokens) {
    struct Case {
        const char* file;
        std::vector<std::string> deltas;
        int64_t tokens;
    };
    for (const Case& c : std::vector<Case>{
             {"reply_with_usage.sse", {"均线", "金叉，", "顺势做多。"}, 40},
             {"done_without_blank.sse", {"第一段"}, 101},
             {"bad_lines.sse", {"前", "后"}, 101},
             {"usage_and_content_in_one_chunk.sse", {"一句话", "收尾"}, 12},
             {"no_usage.sse", {"0123456789"}, 105},
         }) {
        SCOPED_TRACE(c.file);
        LocalHttpServer server({sse_reply(c.file)});
        DeepSeekClient client = client_for(server.base_url() + "//");
        const int64_t before = usage->today_requests();
        const Streamed out = stream(client);
        EXPECT_EQ(out.deltas, c.deltas);
        std::string joined;
        for (const auto& d : c.deltas) joined += d;
        EXPECT_EQ(out.reply.text, joined);
        EXPECT_EQ(out.reply.tokens, c.tokens);
        EXPECT_EQ(client.last_tokens(), c.tokens);
        EXPECT_EQ(usage->today_requests(), before + 1);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/chat/completions");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        const Json body = support::json_loads(requests[0].body);
        std::vector<std::string> keys;
        for (const auto& [k, _] : body.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "stream_options", "max_tokens"}));
        EXPECT_EQ(body["stream_options"], (Json{{"include_usage", true}}));
        EXPECT_EQ(body["max_tokens"], 4096);
    }
}

TEST_F(ClientTest, AnAnswerWithoutDataAndAStopBeforeTheFirstPiece) {
    HttpReply empty;
    empty.pieces = LocalHttpServer::sse_pieces({": keep-alive", "", ": keep-alive"});
    {
        LocalHttpServer server({empty});
        DeepSeekClient client = client_for(server.base_url());
        const Streamed out = stream(client);
        EXPECT_EQ(out.reply.text, "");
        EXPECT_EQ(out.reply.tokens, 100);
    }
    {
        LocalHttpServer server({sse_reply("reply_with_usage.sse")});
        DeepSeekClient client = client_for(server.base_url());
        int asked = 0;
        const Streamed out = stream(client, [&] { return ++asked >= 1; });
        EXPECT_EQ(out.reply.text, "");
        EXPECT_EQ(out.reply.tokens, 100);
        EXPECT_EQ(asked, 1);
    }
    {
        // Stop is consulted on every line, blank and comment lines included: the seventh line is the
        // first content chunk, the ninth the second.
        LocalHttpServer server({sse_reply("reply_with_usage.sse")});
        DeepSeekClient client = client_for(server.base_url());
        int lines = 0;
        const Streamed out = stream(client, [&] { return ++lines > 8; });
        EXPECT_EQ(out.deltas, std::vector<std::string>{"均线"});
        EXPECT_EQ(out.reply.tokens, 101);
    }
}

TEST_F(ClientTest, EachStatusGivesItsKindAndMessage) {
    struct Case {
        int status;
        std::string body;
        std::string kind;
        std::string message;
    };
    const std::string long_body(300, 'x');
    for (const Case& c : std::vector<Case>{
             {401, "{}", "auth", "API key 无效或已过期。"},
             {402, "{}", "quota", "DeepSeek 账户余额不足。"},
             {429, "{}", "rate_limit", "触发 DeepSeek 服务端限流，请稍后再试。"},
             {503, "busy", "server", "DeepSeek 服务端错误：HTTP 503"},
             {500, "", "server", "DeepSeek 服务端错误：HTTP 500"},
             {403, long_body, "server", "请求失败：HTTP 403 " + std::string(200, 'x')},
             {204, "", "server", "请求失败：HTTP 204 "},
             {400, "{\"error\":\"坏请求\"}", "server", "请求失败：HTTP 400 {\"error\":\"坏请求\"}"},
         }) {
        for (const bool tools : {false, true}) {
            HttpReply reply;
            reply.status = c.status;
            reply.reason = "X";
            if (!c.body.empty()) reply.pieces = {{c.body, 0}};
            LocalHttpServer server({reply});
            DeepSeekClient client = client_for(server.base_url());
            try {
                if (tools) {
                    client.chat_tools(user("x"), Json::array());
                } else {
                    stream(client);
                }
                ADD_FAILURE() << c.status << " did not fail";
            } catch (const AIError& e) {
                EXPECT_EQ(e.kind, c.kind) << c.status;
                EXPECT_EQ(e.message(), c.message) << c.status;
            }
            EXPECT_EQ(usage->today_requests(), 0) << "a failed call is not booked";
        }
    }
}

TEST_F(ClientTest, TransportFailuresCutAndStalledStreams) {
    // Refused connection: "network", nothing booked.
    int port = 0;
    {
        LocalHttpServer gone({HttpReply{}});
        port = gone.port();
    }
    DeepSeekClient refused = client_for("http://127.0.0.1:" + std::to_string(port));
    try {
        stream(refused);
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "network");
        EXPECT_EQ(e.message().rfind("网络请求失败：", 0), 0u) << e.message();
    }
    // A stream cut or stalled after it began is no AIError; the pieces so far were delivered.
    HttpReply cut = sse_reply("reply_with_usage.sse");
    cut.pieces.resize(8);
    cut.cut = true;
    HttpReply stalled = sse_reply("reply_with_usage.sse");
    stalled.pieces.resize(8);
    stalled.stall_ms = 3000;
    for (const HttpReply& reply : {cut, stalled}) {
        LocalHttpServer server({reply});
        DeepSeekClient client = client_for(server.base_url());
        std::vector<std::string> deltas;
        EXPECT_THROW(client.chat_stream(user("x"), [&](std::string_view p) { deltas.emplace_back(p); }),
                     support::HttpBodyError);
        EXPECT_EQ(deltas, std::vector<std::string>{"均线"});
        EXPECT_EQ(usage->today_requests(), 0);
        EXPECT_EQ(client.last_tokens(), 0);
    }
    // A tool call whose body stalls is a network failure.
    HttpReply slow;
    slow.pieces = {{"{\"choices\":", 0}};
    slow.stall_ms = 3000;
    LocalHttpServer server({slow});
    DeepSeekClient client = client_for(server.base_url());
    try {
        client.chat_tools(user("x"), Json::array());
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "network");
    }
}

TEST_F(ClientTest, ABadChunkOrCallbackEndsTheCallUnbooked) {
    HttpReply reply;
    reply.pieces = LocalHttpServer::sse_pieces({R"(data: {"choices":[{"delta":{"content":"a"}}]})", R"(data: {"choices":null})"});
    LocalHttpServer server({reply, sse_reply("reply_with_usage.sse")});
    DeepSeekClient client = client_for(server.base_url());
    EXPECT_THROW(stream(client), AIFormatError);
    EXPECT_THROW(client.chat_stream(user("x"), [](std::string_view) { throw std::runtime_error("显示失败"); }),
                 std::runtime_error);
    EXPECT_EQ(usage->today_requests(), 0);
}

TEST_F(ClientTest, TheKeyGoesOnlyOverHttpsOrToThisMachine) {
    for (const char* base : {"http://api.example.com", "ftp://127.0.0.1", "api.deepseek.com"}) {
        DeepSeekClient client = client_for(base);
        for (const bool tools : {false, true}) {
            try {
                if (tools) {
                    client.chat_tools(user("x"), Json::array());
                } else {
                    stream(client);
                }
                ADD_FAILURE() << base;
            } catch (const AIError& e) {
                EXPECT_EQ(e.kind, "network");
                EXPECT_NE(e.message().find(base), std::string::npos) << e.message();
                EXPECT_EQ(e.message().find("sk-test"), std::string::npos);
            }
        }
    }
}

TEST_F(ClientTest, ToolCallReplies) {
    HttpReply calls;
    calls.headers = {{"Content-Type", "application/json"}};
    calls.pieces = {{fixture("tool_call_reply.json"), 0}};
    HttpReply plain;
    plain.pieces = {{R"({"choices":[{"message":{"role":"assistant","content":"好的"}}]})", 0}};
    HttpReply no_choice;
    no_choice.pieces = {{R"({"choices":[],"usage":{"total_tokens":5}})", 0}};
    HttpReply not_json;
    not_json.pieces = {{"<html>gateway</html>", 0}};
    HttpReply a_list;
    a_list.pieces = {{"[1, 2]", 0}};
    LocalHttpServer server({calls, plain, no_choice, not_json, a_list});
    AIConfig cfg;
    cfg.model = "deepseek-reasoner";
    DeepSeekClient client = client_for(server.base_url(), cfg);

    const ToolReply first = client.chat_tools(user("跑一下"), Json::array({Json{{"type", "function"}}}), 8192);
    EXPECT_EQ(first.message["role"], "assistant");
    EXPECT_EQ(first.message["content"], "");
    EXPECT_EQ(first.message["tool_calls"], support::json_loads(fixture("tool_call_reply.json"))["choices"][0]["message"]["tool_calls"]);
    EXPECT_EQ(first.tokens, 927);
    const Json sent = support::json_loads(server.requests()[0].body);
    std::vector<std::string> keys;
    for (const auto& [k, _] : sent.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "tools", "stream", "max_tokens"}));
    EXPECT_EQ(sent["model"], "deepseek-chat");
    EXPECT_EQ(sent["stream"], false);
    EXPECT_EQ(sent["max_tokens"], 4096);

    const ToolReply second = client.chat_tools(user("x"), Json::array(), 100);
    EXPECT_EQ(second.message, (Json{{"role", "assistant"}, {"content", "好的"}, {"tool_calls", nullptr}}));
    EXPECT_EQ(second.tokens, 200);
    EXPECT_EQ(support::json_loads(server.requests()[1].body)["max_tokens"], 100);

    try {
        client.chat_tools(user("x"), Json::array());
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "server");
        EXPECT_EQ(e.message(), R"(响应格式异常：{"choices":[],"usage":{"total_tokens":5}})");
    }
    try {
        client.chat_tools(user("x"), Json::array());
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.message(), "响应格式异常：<html>gateway</html>");
    }
    EXPECT_THROW(client.chat_tools(user("x"), Json::array()), AIFormatError);
    EXPECT_EQ(usage->today_requests(), 2);
}

TEST_F(ClientTest, TheStreamSendsTheModelAsConfigured) {
    LocalHttpServer server({sse_reply("no_usage.sse")});
    AIConfig cfg;
    cfg.model = "deepseek-reasoner";
    cfg.max_tokens_per_request = 1000;
    DeepSeekClient client = client_for(server.base_url(), cfg);
    stream(client, {}, 0);
    const Json sent = support::json_loads(server.requests()[0].body);
    EXPECT_EQ(sent["model"], "deepseek-reasoner");
    EXPECT_EQ(sent["max_tokens"], 1000);
}

}  // namespace
}  // namespace orrery::ai::core
