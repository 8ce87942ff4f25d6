#include "orrery/ai/core/config.h"

#include <cmath>
#include <exception>
#include <optional>

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "orrery/ai/core/json_values.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/support/paths.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/http_client.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::core {
namespace {

std::shared_ptr<KeyStore> store_or_default(const std::shared_ptr<KeyStore>& store) {
    return store ? store : default_key_store();
}

// Moves a key found in the file into the store and blanks it in the file. Only once the store holds
// it is the file rewritten; any failure leaves the file as it was.
void move_key_into_store(const std::filesystem::path& path, Json document, const std::string& key, KeyStore& store) {
    try {
        store.write_key(key);
    } catch (const KeyStoreUnavailable&) {
        return;  // no keyring: the file keeps the key and it is used from there
    }
    try {
        document["api_key"] = "";
        support::write_text_atomic(path, support::json_dumps(document, file_json_format()));
    } catch (const std::exception& failure) {
        qWarning("AI 配置文件 %s 里的 API key 已存入系统密钥环，但文件没能改写（%s）",
                 path.string().c_str(), user_error_text(failure).c_str());
    }
}

}  // namespace

bool AIConfig::offline() const { return provider == "offline" || support::strip(api_key).empty(); }

std::filesystem::path AI_CONFIG_PATH() { return support::project_dir() / "config" / "ai.local.json"; }

const Json& CONFIG_TEMPLATE() {
    static const Json templ = [] {
        const AIConfig defaults;
        Json t = Json::object();
        t["provider"] = defaults.provider;
        t["api_base"] = defaults.api_base;
        t["api_key"] = defaults.api_key;
        t["model"] = defaults.model;
        t["hourly_request_limit"] = defaults.hourly_request_limit;
        t["daily_request_limit"] = defaults.daily_request_limit;
        t["per_minute_limit"] = defaults.per_minute_limit;
        t["monthly_token_budget"] = defaults.monthly_token_budget;
        t["max_tokens_per_request"] = defaults.max_tokens_per_request;
        t["_说明"] = "api_key 为空时自动进入离线回放模式（UI可用、不真实联网）。上线后 api_base 指向服务端代理，key 只在服务器。";
        return t;
    }();
    return templ;
}

AIConfig load_ai_config(const std::shared_ptr<KeyStore>& store_arg) {
    AIConfig cfg;
    const std::filesystem::path path = AI_CONFIG_PATH();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        try {
            support::write_text_atomic(path, support::json_dumps(CONFIG_TEMPLATE(), file_json_format()));
        } catch (const std::exception& failure) {
            qWarning("AI 配置文件 %s 没能按模板创建（%s）", path.string().c_str(), user_error_text(failure).c_str());
        }
    } else {
        Json document;
        try {
            document = support::load_json_file(path);
        } catch (const std::exception& failure) {
            qWarning("AI 配置文件 %s 读不了，按默认设置（%s）", path.string().c_str(), user_error_text(failure).c_str());
            document = nullptr;
        }
        if (document.is_object()) {
            for (const auto& [key, field] : {std::pair{"provider", &cfg.provider}, std::pair{"api_base", &cfg.api_base},
                                            std::pair{"api_key", &cfg.api_key}, std::pair{"model", &cfg.model}}) {
                const auto it = document.find(key);
                if (it != document.end() && it->is_string()) *field = it->get<std::string>();
            }
            for (const auto& [key, field] :
                 {std::pair{"hourly_request_limit", &cfg.hourly_request_limit},
                  std::pair{"daily_request_limit", &cfg.daily_request_limit},
                  std::pair{"per_minute_limit", &cfg.per_minute_limit},
                  std::pair{"monthly_token_budget", &cfg.monthly_token_budget},
                  std::pair{"max_tokens_per_request", &cfg.max_tokens_per_request}}) {
                const auto it = document.find(key);
                if (it == document.end()) continue;
                if (const std::optional<int64_t> n = python_int(*it)) *field = *n;
            }
        }
        // The key: the store's wins; a file key with an empty store moves into the store.
        const std::shared_ptr<KeyStore> store = store_or_default(store_arg);
        std::optional<std::string> stored;
        bool reachable = true;
        try {
            stored = store->read_key();
        } catch (const KeyStoreUnavailable&) {
            reachable = false;
        }
        if (stored && !support::strip(*stored).empty()) {
            cfg.api_key = *stored;
        } else if (reachable && document.is_object() && !support::strip(cfg.api_key).empty()) {
            move_key_into_store(path, document, cfg.api_key, *store);
        }
        return cfg;
    }
    // A missing file: the store may still hold the key the user entered.
    try {
        if (const std::optional<std::string> stored = store_or_default(store_arg)->read_key()) {
            if (!support::strip(*stored).empty()) cfg.api_key = *stored;
        }
    } catch (const KeyStoreUnavailable&) {
    }
    return cfg;
}

void save_ai_key(std::string_view key, const std::shared_ptr<KeyStore>& store_arg) {
    const std::shared_ptr<KeyStore> store = store_or_default(store_arg);
    try {
        if (support::strip(key).empty()) {
            store->delete_key();
        } else {
            store->write_key(key);
        }
    } catch (const KeyStoreUnavailable& failure) {
        throw KeyStoreUnavailable(failure.message() + "，API key 没有保存（不会写进任何文件）");
    }
}

std::string api_base_refusal(std::string_view api_base) {
    const std::string scheme = support::url_scheme(api_base);
    if (scheme == "https" || (scheme == "http" && support::url_is_loopback(api_base))) return {};
    return "AI 服务地址 " + std::string(api_base) + " 不是 https 地址（只有本机地址可以用 http）";
}

}  // namespace orrery::ai::core
