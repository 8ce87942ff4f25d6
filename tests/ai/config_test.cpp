// The AI configuration file: template, field conversions, bad files, and where the key lives.
#include "orrery/ai/core/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace orrery::ai::core {
namespace {

using testkit::InstallTree;

constexpr const char* kTemplateText =
    "{\n"
    "  \"provider\": \"deepseek\",\n"
    "  \"api_base\": \"https://api.deepseek.com\",\n"
    "  \"api_key\": \"\",\n"
    "  \"model\": \"deepseek-chat\",\n"
    "  \"hourly_request_limit\": 120,\n"
    "  \"daily_request_limit\": 480,\n"
    "  \"per_minute_limit\": 30,\n"
    "  \"monthly_token_budget\": 2000000,\n"
    "  \"max_tokens_per_request\": 4096,\n"
    "  \"_说明\": \"api_key 为空时自动进入离线回放模式（UI可用、不真实联网）。上线后 api_base 指向服务端代理，key 只在服务器。\"\n"
    "}";

class AiConfigTest : public testing::Test {
protected:
    std::filesystem::path write_config(const std::string& text) { return tree.write("config/ai.local.json", text); }
    AIConfig load() { return load_ai_config(store); }

    InstallTree tree;
    std::shared_ptr<MemoryKeyStore> store = std::make_shared<MemoryKeyStore>();
};

TEST_F(AiConfigTest, MissingFileIsCreatedFromTheTemplate) {
    std::filesystem::remove_all(tree.config_dir());
    const AIConfig cfg = load();
    EXPECT_EQ(support::read_file(AI_CONFIG_PATH()), kTemplateText);
    EXPECT_EQ(cfg.provider, "deepseek");
    EXPECT_EQ(cfg.model, "deepseek-chat");
    EXPECT_EQ(cfg.hourly_request_limit, 120);
    EXPECT_EQ(cfg.max_tokens_per_request, 4096);
    EXPECT_TRUE(cfg.offline());
    // The template's object is the file's object.
    EXPECT_EQ(support::json_loads(kTemplateText), CONFIG_TEMPLATE());
}

TEST_F(AiConfigTest, FieldsTakeTheirValuesOrKeepTheirDefaults) {
    struct Case {
        std::string json;
        int64_t hourly;
        std::string model;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"hourly_request_limit": "60"})", 60, "deepseek-chat"},
             {R"({"hourly_request_limit": " 60 "})", 60, "deepseek-chat"},
             {R"({"hourly_request_limit": 12.9})", 12, "deepseek-chat"},
             {R"({"hourly_request_limit": true})", 1, "deepseek-chat"},
             {R"({"hourly_request_limit": null})", 120, "deepseek-chat"},
             {R"({"hourly_request_limit": "2.5"})", 120, "deepseek-chat"},
             {R"({"hourly_request_limit": [1]})", 120, "deepseek-chat"},
             {R"({"hourly_request_limit": -5, "model": 5})", -5, "deepseek-chat"},
             {R"({"model": null, "_说明": "x", "extra": 1})", 120, "deepseek-chat"},
             {R"({"model": "deepseek-reasoner "})", 120, "deepseek-reasoner "},
             {"[]", 120, "deepseek-chat"},
             {"null", 120, "deepseek-chat"},
             {"42", 120, "deepseek-chat"},
             {"{not json", 120, "deepseek-chat"},
             {"\xEF\xBB\xBF{\"hourly_request_limit\": 7}", 120, "deepseek-chat"},
         }) {
        const auto path = write_config(c.json);
        const AIConfig cfg = load();
        EXPECT_EQ(cfg.hourly_request_limit, c.hourly) << c.json;
        EXPECT_EQ(cfg.model, c.model) << c.json;
        EXPECT_EQ(support::read_file(path), c.json) << "a file that was read is never rewritten: " << c.json;
    }
}

TEST_F(AiConfigTest, OfflineDecision) {
    struct Case {
        const char* json;
        bool offline;
    };
    for (const Case& c : {Case{R"({"api_key": "   "})", true}, Case{R"({"api_key": "sk-1", "provider": "offline"})", true},
                          Case{R"({"api_key": "sk-1", "provider": "Offline"})", false}}) {
        store->set_available(false);  // the file's key stays where it is
        write_config(c.json);
        EXPECT_EQ(load().offline(), c.offline) << c.json;
    }
}

TEST_F(AiConfigTest, TheStoredKeyWinsOverTheFile) {
    store->write_key("sk-from-store");
    const auto path = write_config(R"({"api_key": "sk-in-file", "model": "m"})");
    const AIConfig cfg = load();
    EXPECT_EQ(cfg.api_key, "sk-from-store");
    EXPECT_FALSE(cfg.offline());
    EXPECT_EQ(cfg.model, "m");
    // With no file at all the stored key still counts.
    std::filesystem::remove(path);
    EXPECT_EQ(load().api_key, "sk-from-store");
}

TEST_F(AiConfigTest, AKeyInTheFileMovesIntoTheStoreAndIsBlankedThere) {
    const auto path = write_config("{\n  \"provider\": \"deepseek\",\n  \"api_key\": \"sk-secret\",\n  \"自定义\": [1, 2]\n}");
    const AIConfig cfg = load();
    EXPECT_EQ(cfg.api_key, "sk-secret");
    EXPECT_EQ(store->read_key(), "sk-secret");
    EXPECT_EQ(support::read_file(path), "{\n  \"provider\": \"deepseek\",\n  \"api_key\": \"\",\n  \"自定义\": [\n    1,\n    2\n  ]\n}");
    // Read again: the key now comes from the store.
    EXPECT_EQ(load().api_key, "sk-secret");
}

TEST_F(AiConfigTest, WithoutAKeyringTheFileKeepsItsKey) {
    store->set_available(false);
    const std::string text = R"({"api_key": "sk-secret"})";
    const auto path = write_config(text);
    EXPECT_EQ(load().api_key, "sk-secret");
    EXPECT_EQ(support::read_file(path), text);
}

TEST_F(AiConfigTest, SavingAKeyWithoutAKeyringFailsAndWritesNothing) {
    store->set_available(false);
    std::filesystem::remove_all(tree.config_dir());
    try {
        save_ai_key("sk-new", store);
        FAIL() << "saved without a keyring";
    } catch (const KeyStoreUnavailable& failure) {
        EXPECT_NE(failure.message().find("系统密钥环"), std::string::npos);
        EXPECT_NE(failure.message().find("没有保存"), std::string::npos);
        EXPECT_EQ(failure.message().find("sk-new"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(tree.config_dir()));

    store->set_available(true);
    save_ai_key("sk-new", store);
    EXPECT_EQ(store->read_key(), "sk-new");
    save_ai_key("  ", store);
    EXPECT_EQ(store->read_key(), std::nullopt);
}

}  // namespace
}  // namespace orrery::ai::core
