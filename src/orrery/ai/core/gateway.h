#pragma once
// The AI gateway: the single exit of every AI call. Callers take the process-wide instance from
// gateway() and call chat_stream or chat_tools with a feature id ("ai.manager", "ai.equity_review");
// each call is booked in the audit ledger under that id with the tokens that call used, or as
// failed with 0 tokens when an AIError came back (the same error is then raised again). Other
// errors pass through unbooked.
//
// Threads: the client is made once under the gateway's lock (late callers wait for it) and handed
// to each call as a shared pointer, so reload_client never pulls it from under a running call; the
// process-wide instance is made once the same way.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/provider.h"

namespace orrery::ai::core {

class AIGateway {
public:
    using ClientFactory = std::function<std::shared_ptr<ChatClient>()>;

    // An absent ledger is a new AuditLog on its default file; an absent client is made on first
    // need by `factory` (default: a DeepSeekClient reading the configuration and usage files).
    explicit AIGateway(std::shared_ptr<ChatClient> client = nullptr, std::shared_ptr<AuditLog> audit = nullptr,
                       ClientFactory factory = {});

    std::shared_ptr<ChatClient> client();
    AuditLog& audit() const { return *audit_; }

    std::string chat_stream(std::string_view feature_id, const Json& messages, const DeltaCallback& on_delta,
                            const StopCheck& should_stop = {}, std::optional<int64_t> max_tokens = std::nullopt);
    Json chat_tools(std::string_view feature_id, const Json& messages, const Json& tools,
                    std::optional<int64_t> max_tokens = std::nullopt);
    // Drops the client; the next need makes a new one, which reads the configuration again.
    void reload_client();
    std::string quota_text();
    std::vector<std::pair<std::string, int64_t>> tokens_by_feature(std::string_view month = {}) const;

private:
    std::mutex mutex_;
    std::shared_ptr<ChatClient> client_;
    std::shared_ptr<AuditLog> audit_;
    ClientFactory factory_;
};

// The process-wide gateway, made with no arguments on the first call.
std::shared_ptr<AIGateway> gateway();
// Replaces it; null makes the next gateway() build a fresh default one.
void set_gateway(std::shared_ptr<AIGateway> instance);

}  // namespace orrery::ai::core
