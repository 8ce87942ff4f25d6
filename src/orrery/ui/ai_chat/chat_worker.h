#pragma once
// One request of the chat panel, carried off the interface thread: the worker is made without a
// parent, moved onto a thread of its own and started by that thread's started signal. `run` calls
// the gateway's streaming chat once, passes every piece on through `delta`, and ends with exactly
// one of `finished` (the whole reply; after a stop, the pieces received until then) and `failed`
// (the AIError's kind, or "unknown", and the message). A worker serves one request only.
//
// `stop_requested` is consulted by the stream before each line it handles, so a stop ends the
// request normally at the next line. `abort_requested` is for an owner that must end the request
// at once (a panel closing): it cancels the transfer itself within about a second, also while the
// server is silent, and the request then ends through `failed`.
#include <atomic>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::core {
class AIGateway;
}

namespace orrery::ui::ai_chat {

class ChatWorker : public QObject {
    Q_OBJECT
public:
    ChatWorker(std::shared_ptr<ai::core::AIGateway> gateway, std::string feature_id, Json messages);
    ~ChatWorker() override;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> abort_requested{false};

public slots:
    void run();

signals:
    void delta(const QString& piece);
    void finished(const QString& text);
    void failed(const QString& kind, const QString& message);

private:
    std::shared_ptr<ai::core::AIGateway> gateway_;
    std::string feature_id_;
    std::unique_ptr<Json> messages_;
};

}  // namespace orrery::ui::ai_chat
