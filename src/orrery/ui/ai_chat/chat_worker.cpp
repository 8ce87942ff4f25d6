#include "orrery/ui/ai_chat/chat_worker.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "orrery/ai/core/gateway.h"
#include "orrery/support/http_client.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::ai_chat {

ChatWorker::ChatWorker(std::shared_ptr<ai::core::AIGateway> gateway, std::string feature_id, Json messages)
    : gateway_(std::move(gateway)),
      feature_id_(std::move(feature_id)),
      messages_(std::make_unique<Json>(std::move(messages))) {}

ChatWorker::~ChatWorker() = default;

void ChatWorker::run() {
    // No exception leaves the slot: every outcome is one closing signal.
    try {
        const support::TransferAbortScope abort_scope(abort_requested);
        const std::string text = gateway_->chat_stream(
            feature_id_, *messages_, [this](std::string_view piece) { emit delta(support::to_qstring(piece)); },
            [this] { return stop_requested.load(); });
        emit finished(support::to_qstring(text));
    } catch (const ai::core::AIError& error) {
        emit failed(support::to_qstring(error.kind), QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        emit failed(QStringLiteral("unknown"), QString::fromUtf8(error.what()));
    } catch (...) {
        emit failed(QStringLiteral("unknown"), QString());
    }
}

}  // namespace orrery::ui::ai_chat
