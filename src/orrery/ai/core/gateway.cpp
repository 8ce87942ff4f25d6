#include "orrery/ai/core/gateway.h"

namespace orrery::ai::core {
namespace {

std::mutex g_gateway_mutex;
std::shared_ptr<AIGateway> g_gateway;

}  // namespace

AIGateway::AIGateway(std::shared_ptr<ChatClient> client, std::shared_ptr<AuditLog> audit, ClientFactory factory)
    : client_(std::move(client)),
      audit_(audit ? std::move(audit) : std::make_shared<AuditLog>()),
      factory_(factory ? std::move(factory) : ClientFactory([] { return std::make_shared<DeepSeekClient>(); })) {}

std::shared_ptr<ChatClient> AIGateway::client() {
    std::lock_guard lock(mutex_);
    if (!client_) client_ = factory_();
    return client_;
}

std::string AIGateway::chat_stream(std::string_view feature_id, const Json& messages, const DeltaCallback& on_delta,
                                   const StopCheck& should_stop, std::optional<int64_t> max_tokens) {
    const std::shared_ptr<ChatClient> served_by = client();
    ChatReply reply;
    try {
        reply = served_by->chat_stream(messages, on_delta, should_stop, max_tokens);
    } catch (const AIError&) {
        audit_->record(feature_id, 0, false);
        throw;
    }
    audit_->record(feature_id, reply.tokens.value_or(0), true);
    return std::move(reply.text);
}

Json AIGateway::chat_tools(std::string_view feature_id, const Json& messages, const Json& tools,
                           std::optional<int64_t> max_tokens) {
    const std::shared_ptr<ChatClient> served_by = client();
    ToolReply reply;
    try {
        reply = served_by->chat_tools(messages, tools, max_tokens);
    } catch (const AIError&) {
        audit_->record(feature_id, 0, false);
        throw;
    }
    audit_->record(feature_id, reply.tokens.value_or(0), true);
    return std::move(reply.message);
}

void AIGateway::reload_client() {
    std::lock_guard lock(mutex_);
    client_.reset();
}

std::string AIGateway::quota_text() { return client()->quota_text(); }

std::vector<std::pair<std::string, int64_t>> AIGateway::tokens_by_feature(std::string_view month) const {
    return audit_->tokens_by_feature(month);
}

std::shared_ptr<AIGateway> gateway() {
    std::lock_guard lock(g_gateway_mutex);
    if (!g_gateway) g_gateway = std::make_shared<AIGateway>();
    return g_gateway;
}

void set_gateway(std::shared_ptr<AIGateway> instance) {
    std::lock_guard lock(g_gateway_mutex);
    g_gateway = std::move(instance);
}

}  // namespace orrery::ai::core
