#pragma once
// The chat-completions client and what belongs to it: AIError, the usage store "ai-usage.json",
// the client with its four local limits, the offline replay and the usage line.
//
// Threads: a client and its usage store are shared by every thread that makes AI calls. The store
// holds one mutex over each read-change-write of its document (the file write included); the client
// holds one over the limit check and the minute-window entry, which form one step. Each call
// returns its own token figure (ChatReply / ToolReply), so two calls in flight never read each
// other's count; `last_tokens` is kept as well, for callers that ask the client afterwards.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/ai/core/config.h"
#include "orrery/support/error.h"
#include "orrery/support/http_client.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::core {

// Every failure of an AI request: `kind` is one of "local_limit", "network", "auth", "quota",
// "rate_limit", "server" ("no_key" is reserved and never raised); the message is for the user.
class AIError : public orrery::Error {
public:
    AIError(std::string kind, const std::string& message) : Error(message), kind(std::move(kind)) {}
    std::string kind;
};

// A reply the service sent in a form the client cannot read although its status was 200 (a chunk
// or body of another shape than the wire format's). Not an AIError: the gateway passes it on
// unbooked. The message starts with "响应格式异常：".
class AIFormatError : public orrery::Error {
public:
    using orrery::Error::Error;
};

inline constexpr double HOUR_WINDOW_SECONDS = 3600.0;
inline constexpr double TIMESTAMP_RETENTION_SECONDS = 86400.0;

// RUNTIME_DIR/ai-usage.json.
std::filesystem::path AI_USAGE_PATH();

// ---- usage store ---------------------------------------------------------------------------------

class UsageStore {
public:
    using Clock = std::function<double()>;  // wall-clock seconds since the epoch

    // An empty path means AI_USAGE_PATH(); an empty clock the system's wall clock. Loads at once and
    // never fails: a file that cannot be read or used starts an empty document, and is moved aside
    // ("<name>.unreadable-<stamp>") before the first write replaces it.
    explicit UsageStore(std::filesystem::path path = {}, Clock clock = {});

    const std::filesystem::path& path() const { return path_; }
    double now() const { return clock_(); }

    std::vector<double> recent_request_times(double window_seconds = HOUR_WINDOW_SECONDS) const;
    int64_t requests_last_hour() const;
    int64_t today_requests() const;
    int64_t month_tokens() const;
    // Books one request of `tokens` tokens and rewrites the file (a failed write is silent; the
    // counts in memory stay).
    void record(int64_t tokens);
    // A copy of the document in memory.
    Json data() const;

    // Today's and this month's keys from the system's local calendar ("%Y-%m-%d", "%Y-%m").
    static std::string day_key();
    static std::string month_key();

private:
    std::vector<double> pruned_times(double now, double keep_seconds) const;
    void flush();

    std::filesystem::path path_;
    Clock clock_;
    mutable std::mutex mutex_;
    Json data_;
    bool unreadable_ = false;
};

// ---- chat clients ------------------------------------------------------------------------------

using DeltaCallback = std::function<void(std::string_view piece)>;
using StopCheck = std::function<bool()>;

struct ChatReply {
    std::string text;
    std::optional<int64_t> tokens;  // absent: the client offers no count
};
struct ToolReply {
    Json message;  // {"role", "content", "tool_calls"}
    std::optional<int64_t> tokens;
};

// What the gateway needs of a chat client (the real one below; tests give their own).
class ChatClient {
public:
    virtual ~ChatClient() = default;
    virtual ChatReply chat_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop,
                                  std::optional<int64_t> max_tokens) = 0;
    virtual ToolReply chat_tools(const Json& messages, const Json& tools, std::optional<int64_t> max_tokens) = 0;
    virtual std::string quota_text() = 0;
};

// The three canned replies and the sample code of the design reply.
extern const std::string_view OFFLINE_DESIGN_CODE;
// "understand", "design" or "default"; empty for other keys.
std::string_view offline_reply(std::string_view key);
// The reply key for a conversation: the last user message holds 设计/改写/编写 → "design", else
// 理解/解读/讲解/解释 → "understand", else "default".
std::string_view offline_reply_key(const Json& messages);
// The function-call reply of the offline mode, built afresh.
Json offline_tool_reply();

// Injectable parts of a client: clocks, the replay's pause and the network time-outs.
struct ClientOptions {
    std::function<double()> monotonic;                     // seconds; default steady_clock
    std::function<void(std::chrono::milliseconds)> pause;  // the replay's pause; default sleep
    double connect_timeout_seconds = 10.0;
    double stream_read_timeout_seconds = 120.0;  // longest wait for data on the stream
    double tool_read_timeout_seconds = 180.0;    // ... and on the tool call
};

class DeepSeekClient : public ChatClient {
public:
    using Options = ClientOptions;

    // No config: load_ai_config(); no usage store: a new one on its default file.
    explicit DeepSeekClient(std::optional<AIConfig> config = std::nullopt, std::shared_ptr<UsageStore> usage = nullptr,
                            Options options = {});

    const AIConfig& config() const { return config_; }
    UsageStore& usage() const { return *usage_; }
    int64_t last_tokens() const;

    // The four local gates; AIError "local_limit" when one trips. Books nothing.
    void check_limits();

    ChatReply chat_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop = {},
                          std::optional<int64_t> max_tokens = std::nullopt) override;
    ToolReply chat_tools(const Json& messages, const Json& tools,
                         std::optional<int64_t> max_tokens = std::nullopt) override;
    std::string quota_text() override;

private:
    // check_limits and the minute-window entry, as one step.
    void admit();
    void check_limits_locked(double now);
    int64_t token_cap(std::optional<int64_t> max_tokens) const;
    void require_safe_address() const;
    // POST of a JSON body to <api_base>/chat/completions with the bearer key.
    support::HttpRequest completions_request(const Json& body, double read_timeout_seconds) const;
    ChatReply offline_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop);
    ChatReply http_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop,
                          std::optional<int64_t> max_tokens);
    void book(int64_t tokens);

    AIConfig config_;
    std::shared_ptr<UsageStore> usage_;
    Options options_;
    mutable std::mutex mutex_;
    std::deque<double> minute_window_;
    int64_t last_tokens_ = 0;
};

}  // namespace orrery::ai::core
