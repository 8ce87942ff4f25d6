// The audit ledger and the gateway that books every call into it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace orrery::ai::core {
namespace {

using support::NaiveTime;

class AuditTest : public testing::Test {
protected:
    std::filesystem::path path() const { return tree.runtime_dir() / "ai-audit.json"; }
    std::shared_ptr<AuditLog> ledger() {
        return std::make_shared<AuditLog>(path(), [this] { return now; });
    }
    testkit::InstallTree tree;
    NaiveTime now = NaiveTime::from_fields(2026, 7, 15, 23, 59, 59);
};

TEST_F(AuditTest, BookingsPerDayAndFeature) {
    std::filesystem::remove_all(tree.runtime_dir());
    auto log = ledger();
    log->record("ai.manager", 120);
    log->record("ai.manager", -5);
    log->record("ai.manager", 0, false);
    log->record("", 3);
    now = NaiveTime::from_fields(2026, 7, 16, 0, 0, 1);
    log->record("ai.equity_review", 40);
    EXPECT_EQ(log->day_totals("2026-07-15"),
              (Json{{"ai.manager", Json{{"requests", 3}, {"tokens", 120}, {"failed", 1}}},
                    {"", Json{{"requests", 1}, {"tokens", 3}, {"failed", 0}}}}));
    EXPECT_EQ(log->day_totals(), (Json{{"ai.equity_review", Json{{"requests", 1}, {"tokens", 40}, {"failed", 0}}}}));
    EXPECT_EQ(log->day_totals("2026-01-01"), Json::object());
    EXPECT_EQ(support::load_json_file(path()), log->data());
    using Totals = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(log->tokens_by_feature("2026-07"), (Totals{{"ai.manager", 120}, {"", 3}, {"ai.equity_review", 40}}));
    EXPECT_EQ(log->tokens_by_feature("2026-06"), Totals{});
    EXPECT_EQ(log->tokens_by_feature(), log->tokens_by_feature("2026"));
}

TEST_F(AuditTest, KeepsTheNinetyLatestDaysWithBookings) {
    Json days = Json::object();
    for (int i = 0; i < 100; ++i) {
        days[NaiveTime::from_nanos(NaiveTime::from_fields(2026, 1, 1).nanos() + NaiveTime::kNanosPerDay * i).to_string().substr(0, 10)] =
            Json{{"ai.manager", Json{{"requests", 1}, {"tokens", 1}, {"failed", 0}}}};
    }
    support::write_text_atomic(path(), support::json_dumps(Json{{"days", days}, {"note", "kept"}}));
    now = NaiveTime::from_fields(2025, 12, 1);  // older than every stored day: pruned at once
    auto log = ledger();
    log->record("ai.manager", 1);
    const Json doc = support::load_json_file(path());
    EXPECT_EQ(doc["days"].size(), 90u);
    EXPECT_FALSE(doc["days"].contains("2025-12-01"));
    EXPECT_FALSE(doc["days"].contains("2026-01-10"));
    EXPECT_TRUE(doc["days"].contains("2026-01-11"));
    EXPECT_EQ(doc["note"], "kept");
}

TEST_F(AuditTest, ABadLedgerStartsEmptyAndIsKeptAside) {
    for (const std::string& text : {std::string("[]"), std::string(R"({"days": []})"), std::string("{oops")}) {
        std::filesystem::remove_all(tree.runtime_dir());
        support::write_text_atomic(path(), text);
        auto log = ledger();
        EXPECT_EQ(log->tokens_by_feature(), (std::vector<std::pair<std::string, int64_t>>{}));
        log->record("ai.manager", 2);
        EXPECT_EQ(support::load_json_file(path())["days"].size(), 1u);
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(tree.runtime_dir())) {
            kept |= entry.path().filename().string().rfind("ai-audit.json.unreadable-", 0) == 0 &&
                    support::read_file(entry.path()) == text;
        }
        EXPECT_TRUE(kept) << text;
    }
}

// A client that answers from a script, reporting its own token count (or none).
class FakeClient : public ChatClient {
public:
    std::optional<int64_t> tokens = 7;
    std::optional<AIError> error;
    std::atomic<int> calls{0};
    ChatReply chat_stream(const Json&, const DeltaCallback& on_delta, const StopCheck&, std::optional<int64_t> max_tokens) override {
        ++calls;
        if (error) throw *error;
        on_delta("片段");
        return ChatReply{"回答", max_tokens ? max_tokens : tokens};
    }
    ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t> max_tokens) override {
        ++calls;
        if (error) throw *error;
        return ToolReply{Json{{"role", "assistant"}, {"content", "x"}, {"tool_calls", nullptr}}, max_tokens ? max_tokens : tokens};
    }
    std::string quota_text() override { return "fake"; }
};

TEST_F(AuditTest, TheGatewayBooksEveryCallUnderItsFeature) {
    auto client = std::make_shared<FakeClient>();
    auto log = ledger();
    AIGateway gw(client, log);
    std::string pieces;
    EXPECT_EQ(gw.chat_stream("ai.manager", Json::array(), [&](std::string_view p) { pieces += p; }), "回答");
    EXPECT_EQ(pieces, "片段");
    EXPECT_EQ(gw.chat_tools("ai.manager", Json::array(), Json::array(), 8192)["content"], "x");
    client->tokens.reset();  // a client that offers no count books 0
    gw.chat_stream("ai.equity_review", Json::array(), [](std::string_view) {});
    client->error = AIError("local_limit", "太快了");
    try {
        gw.chat_tools("ai.manager", Json::array(), Json::array());
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind, "local_limit");
        EXPECT_EQ(e.message(), "太快了");
    }
    EXPECT_EQ(log->day_totals("2026-07-15"),
              (Json{{"ai.manager", Json{{"requests", 3}, {"tokens", 8199}, {"failed", 1}}},
                    {"ai.equity_review", Json{{"requests", 1}, {"tokens", 0}, {"failed", 0}}}}));
    EXPECT_EQ(gw.quota_text(), "fake");
    EXPECT_EQ(gw.tokens_by_feature("2026-07"), log->tokens_by_feature("2026-07"));
}

TEST_F(AuditTest, OtherErrorsPassUnbookedAndEachCallKeepsItsOwnCount) {
    class Failing : public FakeClient {
        ChatReply chat_stream(const Json&, const DeltaCallback&, const StopCheck&, std::optional<int64_t>) override {
            throw std::runtime_error("连接断了");
        }
    };
    auto log = ledger();
    AIGateway failing(std::make_shared<Failing>(), log);
    EXPECT_THROW(failing.chat_stream("ai.manager", Json::array(), [](std::string_view) {}), std::runtime_error);
    EXPECT_EQ(log->day_totals(), Json::object());

    // Eight threads at once: each booking carries its own call's figure.
    auto client = std::make_shared<FakeClient>();
    AIGateway gw(client, log);
    std::vector<std::thread> threads;
    for (int t = 1; t <= 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) gw.chat_stream("ai.manager", Json::array(), [](std::string_view) {}, {}, t);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(log->day_totals()["ai.manager"], (Json{{"requests", 200}, {"tokens", 25 * 36}, {"failed", 0}}));
    EXPECT_EQ(support::load_json_file(path())["days"]["2026-07-15"]["ai.manager"]["requests"], 200);
}

TEST_F(AuditTest, TheClientIsMadeOnceAndDroppedOnReload) {
    std::atomic<int> made{0};
    AIGateway gw(nullptr, ledger(), [&] {
        ++made;
        return std::make_shared<FakeClient>();
    });
    gw.reload_client();  // harmless without a client
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&] { gw.quota_text(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(made, 1);
    const auto first = gw.client();
    gw.reload_client();
    EXPECT_NE(gw.client(), first);
    EXPECT_EQ(made, 2);
}

TEST_F(AuditTest, TheProcessWideGateway) {
    set_default_key_store(std::make_shared<MemoryKeyStore>());
    set_gateway(nullptr);
    const auto a = gateway();
    EXPECT_EQ(gateway(), a);
    set_gateway(nullptr);
    const auto b = gateway();
    EXPECT_NE(b, a);
    EXPECT_EQ(b->audit().path(), AI_AUDIT_PATH());
    // The default client reads the configuration file: no key, so the offline usage line.
    EXPECT_EQ(b->quota_text(), "离线回放 · 本小时 0/120 次 · 本月 0.0/200 万token");
    set_gateway(nullptr);
    set_default_key_store(nullptr);
}

}  // namespace
}  // namespace orrery::ai::core
