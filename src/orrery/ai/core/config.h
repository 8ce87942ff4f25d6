#pragma once
// The AI configuration file "config/ai.local.json": provider, base address, key, model and the local
// request limits, read into one AIConfig record. No user interface; usable from scripts.
//
// The key: the credential store (key_store.h) holds it and wins over the file. A key still found in
// the file while the store holds none is moved into the store and then blanked in the file (the
// file rewritten atomically, its other members kept); when the store cannot be reached the file's
// key is used as it stands. The key is never logged, shown or copied elsewhere.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::core {

class KeyStore;

// The default provider's public API base address.
inline constexpr std::string_view DEFAULT_API_BASE = "https://api.deepseek.com";

struct AIConfig {
    std::string provider = "deepseek";
    std::string api_base = std::string(DEFAULT_API_BASE);
    std::string api_key;
    std::string model = "deepseek-chat";
    int64_t hourly_request_limit = 120;
    int64_t daily_request_limit = 480;
    int64_t per_minute_limit = 30;
    int64_t monthly_token_budget = 2000000;
    int64_t max_tokens_per_request = 4096;

    // Offline replay: provider "offline" exactly, or a key that is empty or white space only.
    bool offline() const;
};

// config/ai.local.json under the installation folder.
std::filesystem::path AI_CONFIG_PATH();
// The map written when the file is missing: the nine fields with their defaults, then "_说明".
const Json& CONFIG_TEMPLATE();

// Reads the file afresh. A missing file is created from the template (failures ignored) and gives
// the defaults; an unreadable file, invalid JSON (a byte-order mark included) or a top level that
// is not an object gives the defaults and is left untouched. Never raises. `store` is where the key
// lives (default_key_store() when null).
AIConfig load_ai_config(const std::shared_ptr<KeyStore>& store = nullptr);

// Why the key may not be sent to `api_base`: empty for an https address and for an http address of
// this machine; otherwise "AI 服务地址 <api_base> 不是 https 地址（只有本机地址可以用 http）". The chat
// client refuses such an address before sending, and the settings refuse to save it.
std::string api_base_refusal(std::string_view api_base);

// Stores the key the user entered in the credential store; a blank key removes the stored one.
// Without a reachable store it fails with KeyStoreUnavailable ("系统密钥环（Secret Service）不可用…，
// API key 没有保存") and nothing is written into any file.
void save_ai_key(std::string_view key, const std::shared_ptr<KeyStore>& store = nullptr);

}  // namespace orrery::ai::core
