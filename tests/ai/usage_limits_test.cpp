// The usage store, the four local gates on injected clocks, the offline replay and the usage line.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ai/prompts.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::core {
namespace {

constexpr double T = 1752566400.0;

class UsageTest : public testing::Test {
protected:
    std::filesystem::path usage_path() const { return tree.runtime_dir() / "ai-usage.json"; }
    std::shared_ptr<UsageStore> store_at(double now) {
        clock = now;
        return std::make_shared<UsageStore>(usage_path(), [this] { return clock; });
    }
    DeepSeekClient offline_client(const std::shared_ptr<UsageStore>& usage, AIConfig cfg = {}) {
        ClientOptions options;
        options.monotonic = [this] { return monotonic; };
        options.pause = [](std::chrono::milliseconds) {};
        return DeepSeekClient(cfg, usage, options);
    }
    std::string stream_offline(DeepSeekClient& client, const Json& messages, std::vector<std::string>* pieces = nullptr,
                               const StopCheck& stop = {}) {
        return client.chat_stream(messages, [&](std::string_view p) { if (pieces) pieces->emplace_back(p); }, stop).text;
    }

    testkit::InstallTree tree;
    double clock = T;
    double monotonic = 100.0;
};

Json said(std::initializer_list<std::pair<const char*, const char*>> turns) {
    Json messages = Json::array();
    for (const auto& [role, content] : turns) messages.push_back(Json{{"role", role}, {"content", content}});
    return messages;
}

TEST_F(UsageTest, AFreshStoreAndItsFirstBooking) {
    std::filesystem::remove_all(tree.runtime_dir());
    auto store = store_at(T);
    EXPECT_EQ(store->requests_last_hour(), 0);
    EXPECT_EQ(store->today_requests(), 0);
    EXPECT_EQ(store->month_tokens(), 0);
    store->record(0);
    const Json doc = support::load_json_file(usage_path());
    std::vector<std::string> keys;
    for (const auto& [k, _] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"days", "months", "request_times"}));
    EXPECT_EQ(doc["request_times"], Json::array({T}));
    EXPECT_EQ(doc["days"][UsageStore::day_key()], (Json{{"requests", 1}, {"tokens", 0}}));
    EXPECT_EQ(store->today_requests(), 1);
}

TEST_F(UsageTest, OlderFilesAndOddEntries) {
    support::write_text_atomic(usage_path(), R"({"months": {}, "days": {")" + UsageStore::day_key() +
                                                 R"(": {"tokens": 7}}, "extra": [1]})");
    auto store = store_at(T);
    store->record(3);
    const std::string text = support::read_file(usage_path());
    const Json doc = support::json_loads(text);
    std::vector<std::string> keys;
    for (const auto& [k, _] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"months", "days", "extra", "request_times"}));
    EXPECT_EQ(doc["days"][UsageStore::day_key()], (Json{{"tokens", 10}, {"requests", 1}}));
    EXPECT_EQ(text.back(), '}');

    // Timestamps: unreadable entries are skipped, texts holding numbers count, the window is strict.
    support::write_text_atomic(usage_path(), support::json_dumps(Json{
        {"days", Json::object()}, {"months", Json::object()},
        {"request_times", Json::array({nullptr, Json::object(), "abc", std::to_string(T - 10), T - 3600.0, T - 3599.9,
                                       T + 60.0, T - 86400.0, T - 86399.0})}}));
    store = store_at(T);
    EXPECT_EQ(store->requests_last_hour(), 3);  // T-10, T-3599.9, T+60
    store->record(1);
    EXPECT_EQ(support::load_json_file(usage_path())["request_times"],
              Json::array({T - 10, T - 3600.0, T - 3599.9, T + 60.0, T - 86399.0, T}));

    support::write_text_atomic(usage_path(), R"({"request_times": 5})");
    store = store_at(T);
    EXPECT_EQ(store->requests_last_hour(), 0);
    store->record(1);
    EXPECT_EQ(support::load_json_file(usage_path())["request_times"], Json::array({T}));
}

TEST_F(UsageTest, ADamagedFileStartsEmptyAndIsKeptAside) {
    for (const std::string& text : {std::string("not json"), std::string("[1, 2]"),
                                   std::string("\xEF\xBB\xBF{\"days\": {}}")}) {
        std::filesystem::remove_all(tree.runtime_dir());
        support::write_text_atomic(usage_path(), text);
        auto store = store_at(T);
        EXPECT_EQ(store->today_requests(), 0);
        store->record(5);
        EXPECT_EQ(support::load_json_file(usage_path())["request_times"], Json::array({T}));
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tree.runtime_dir())) {
            if (entry.path().filename().string().find("ai-usage.json.unreadable-") == 0) {
                ++aside;
                EXPECT_EQ(support::read_file(entry.path()), text);
            }
        }
        EXPECT_EQ(aside, 1) << text;
    }
}

TEST_F(UsageTest, AFolderThatCannotBeWrittenKeepsTheCountsInMemory) {
    support::write_text_atomic(tree.root() / "blocker", "a file where the folder should be");
    auto store = std::make_shared<UsageStore>(tree.root() / "blocker" / "ai-usage.json", [] { return T; });
    store->record(4);
    store->record(4);
    EXPECT_EQ(store->today_requests(), 2);
    EXPECT_EQ(store->month_tokens(), 8);
}

TEST_F(UsageTest, ConcurrentBookingsAreNeverLost) {
    auto store = store_at(T);
    AIConfig cfg;
    cfg.per_minute_limit = 100000;
    cfg.hourly_request_limit = 100000;
    cfg.daily_request_limit = 100000;
    DeepSeekClient client = offline_client(store, cfg);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                const ToolReply reply = client.chat_tools(said({{"user", "x"}}), Json::array());
                if (reply.tokens != 60) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(store->today_requests(), 120);
    EXPECT_EQ(store->month_tokens(), 7200);
    EXPECT_EQ(UsageStore(usage_path()).today_requests(), 120);
}

TEST_F(UsageTest, PerMinuteGateCountsFailedRequestsAndLetsGoAfterSixtySeconds) {
    AIConfig cfg;
    cfg.per_minute_limit = 3;
    cfg.api_key = "sk";
    cfg.api_base = "http://127.0.0.1:9";  // nothing listens: every call fails
    ClientOptions options;
    options.monotonic = [this] { return monotonic; };
    options.connect_timeout_seconds = 2.0;
    DeepSeekClient client(cfg, store_at(T), options);
    for (int i = 0; i < 3; ++i) {
        try {
            client.chat_tools(said({{"user", "x"}}), Json::array());
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind, "network");
        }
        monotonic += 10;
    }
    try {
        client.chat_tools(said({{"user", "x"}}), Json::array());
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "local_limit");
        EXPECT_EQ(e.message(), "太快了：每分钟最多 3 次 AI 请求，稍等片刻。");
    }
    monotonic = 160.0;  // the first entry (100) is now exactly 60 s old
    EXPECT_NO_THROW(client.check_limits());
    // A client made anew starts with an empty window; the hourly count lives in the file.
    EXPECT_NO_THROW(DeepSeekClient(cfg, store_at(T), options).check_limits());
}

TEST_F(UsageTest, HourDayAndMonthGates) {
    struct Case {
        double oldest_age;
        int minutes;
    };
    for (const Case& c : {Case{3599.5, 1}, Case{3539.5, 1}, Case{3539.0, 2}}) {
        support::write_text_atomic(usage_path(),
                                   support::json_dumps(Json{{"days", Json::object()}, {"months", Json::object()},
                                                            {"request_times", Json::array({T - 5.0, T - c.oldest_age})}}));
        AIConfig cfg;
        cfg.hourly_request_limit = 2;
        DeepSeekClient client = offline_client(store_at(T), cfg);
        try {
            client.check_limits();
            ADD_FAILURE();
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind, "local_limit");
            EXPECT_EQ(e.message(), "本小时 AI 请求已达上限（2 次），请稍后再试（约 " + std::to_string(c.minutes) + " 分钟后恢复）");
        }
    }
    const std::string day = UsageStore::day_key();
    const std::string month = UsageStore::month_key();
    support::write_text_atomic(usage_path(), support::json_dumps(Json{
        {"days", Json{{day, Json{{"requests", 480}, {"tokens", 1}}}}}, {"months", Json{{month, Json{{"requests", 1}, {"tokens", 2000000}}}}}}));
    try {
        offline_client(store_at(T)).check_limits();
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.message(), "今日 AI 请求已达上限（480 次），明天再来。");
    }
    AIConfig more_per_day;
    more_per_day.daily_request_limit = 481;
    try {
        offline_client(store_at(T), more_per_day).check_limits();
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.message(), "本月 token 预算已用完。");
    }
}

TEST_F(UsageTest, OfflineReplies) {
    auto store = store_at(T);
    DeepSeekClient client = offline_client(store);
    struct Case {
        Json messages;
        std::string key;
        std::size_t pieces;
        int64_t tokens;
    };
    for (const Case& c : std::vector<Case>{
             {said({{"system", "你是助手"}}), "default", 15, 92},
             {said({{"user", "帮我设计并解释一个策略"}}), "design", 177, 581},
             {said({{"user", "请解读这段代码"}}), "understand", 26, 125},
             {said({{"user", "设计一个"}, {"assistant", "好"}, {"user", "继续"}}), "default", 15, 92},
             {said({{"user", "design a strategy"}}), "default", 15, 92},
         }) {
        std::vector<std::string> pieces;
        const ChatReply reply = client.chat_stream(c.messages, [&](std::string_view p) { pieces.emplace_back(p); });
        EXPECT_EQ(reply.text, offline_reply(c.key));
        EXPECT_EQ(pieces.size(), c.pieces);
        EXPECT_EQ(reply.tokens, c.tokens);
        EXPECT_EQ(client.last_tokens(), c.tokens);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(support::utf8_length(pieces[i]), 6u);
    }
    EXPECT_EQ(support::utf8_length(offline_reply("understand")), 151u);
    EXPECT_EQ(support::utf8_length(offline_reply("design")), 1062u);
    EXPECT_EQ(support::utf8_length(offline_reply("default")), 85u);
    EXPECT_EQ(support::utf8_length(OFFLINE_DESIGN_CODE), 976u);

    std::vector<std::string> pieces;
    ChatReply stopped = client.chat_stream(said({{"user", "x"}}), [&](std::string_view p) { pieces.emplace_back(p); },
                                           [] { return true; });
    EXPECT_EQ(stopped.text, "");
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(stopped.tokens, 50);
    int calls = 0;
    stopped = client.chat_stream(said({{"user", "x"}}), [](std::string_view) {}, [&] { return ++calls > 3; });
    EXPECT_EQ(stopped.text, support::utf8_slice(offline_reply("default"), 0, 18));
    EXPECT_EQ(stopped.tokens, 59);
    EXPECT_EQ(store->today_requests(), 7);

    ToolReply one = client.chat_tools(said({{"user", "x"}}), Json::array());
    one.message["content"] = "changed";
    const ToolReply two = client.chat_tools(said({{"user", "x"}}), Json::array());
    EXPECT_EQ(two.message, offline_tool_reply());
    EXPECT_EQ(two.message["tool_calls"], nullptr);
    EXPECT_EQ(two.tokens, 60);
}

TEST_F(UsageTest, OfflineRequestsMeetTheGatesToo) {
    AIConfig cfg;
    cfg.per_minute_limit = 2;
    DeepSeekClient client = offline_client(store_at(T), cfg);
    client.chat_tools(said({{"user", "x"}}), Json::array());
    stream_offline(client, said({{"user", "x"}}));
    bool delivered = false;
    try {
        client.chat_stream(said({{"user", "x"}}), [&](std::string_view) { delivered = true; });
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "local_limit");
    }
    EXPECT_FALSE(delivered);
}

TEST_F(UsageTest, UsageLine) {
    auto store = store_at(T);
    EXPECT_EQ(offline_client(store).quota_text(), "离线回放 · 本小时 0/120 次 · 本月 0.0/200 万token");
    const std::string month = UsageStore::month_key();
    for (const auto& [tokens, budget, expected] :
         {std::tuple{123456, 2000000, "deepseek-chat · 本小时 3/120 次 · 本月 12.3/200 万token"},
          std::tuple{49999, 2046000, "deepseek-chat · 本小时 3/120 次 · 本月 5.0/205 万token"}}) {
        support::write_text_atomic(usage_path(), support::json_dumps(Json{
            {"days", Json::object()}, {"months", Json{{month, Json{{"requests", 3}, {"tokens", tokens}}}}},
            {"request_times", Json::array({T - 1, T - 2, T - 3})}}));
        AIConfig cfg;
        cfg.api_key = "sk";
        cfg.monthly_token_budget = budget;
        EXPECT_EQ(offline_client(store_at(T), cfg).quota_text(), expected);
    }
}

TEST(StrategyPrompt, IsTheFixedText) {
    EXPECT_EQ(support::utf8_length(STRATEGY_SYSTEM_PROMPT), 768u);
    const auto lines = support::split(STRATEGY_SYSTEM_PROMPT, "\n");
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_TRUE(lines[5].empty());
    EXPECT_TRUE(lines[14].empty());
    EXPECT_NE(lines[15].find("\"这里只处理期货策略相关的问题。\""), std::string::npos);
    EXPECT_NE(STRATEGY_SYSTEM_PROMPT.back(), '\n');
}

}  // namespace
}  // namespace orrery::ai::core
