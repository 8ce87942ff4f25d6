#pragma once
// The workshop's side of the autopilot: the budget from the dialog's two numbers, the start note,
// the closing report text and notice, and AutopilotBridge, which runs one autopilot task on a
// joinable thread ("ai-autopilot": bars loaded there, then the engine's run) and carries its events,
// report and failure to the owner's thread as queued signals. Destroying the bridge stops the task
// (a draft backtest under way in the host child is cancelled) and joins the thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/autopilot.h"
#include "orrery/ai/workshop/draft_runner.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::workshop {

// 最多版本 = versions, 最多秒 = minutes × 60, 最多轮次 = max(12, 5 × versions).
assistant::预算 预算映射(int versions, int minutes);
// "🤖 自动驾驶出发：<goal, 80 characters>（预算 n 版 / m 分钟）".
std::string 出发笔记(std::string_view goal, int versions, int minutes);
// The closing report as chat Markdown (first line "🏁 **自动驾驶收工**（…）：共出 n 版").
std::string 汇报文本(const Json& report);
// The notice text after a run: "共出 n 版（原因）。推荐复核 Vk。详见…".
std::string 收工通知文本(const Json& report);

struct 驾驶任务 {
    std::string strategy_id;
    std::string strategy_name;
    std::string 目标;
    std::string 段 = "全量";
    std::string symbol;
    std::string period;
    assistant::预算 预算对象;
};

class AutopilotBridge : public QObject {
    Q_OBJECT
public:
    explicit AutopilotBridge(QObject* parent = nullptr);
    ~AutopilotBridge() override;

    void set_bar_loader(BarLoader loader) { loader_ = std::move(loader); }
    void set_gateway(std::shared_ptr<core::AIGateway> gateway) { gateway_ = std::move(gateway); }
    void set_host_time_limit(std::chrono::milliseconds limit) { host_limit_ = limit; }

    // Starts the task; false while a run's thread is still alive.
    bool start(驾驶任务 task);
    // True while the run's thread is alive.
    bool driving() const { return running_; }
    // The strategy of the run under way or last run.
    const std::string& strategy_id() const { return task_.strategy_id; }
    // Asks the run to stop after its current step.
    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_; }
    // Stops the run (the host child cancelled) and joins the thread; no further signal.
    void stop_and_join();

signals:
    void event_arrived(const QString& text);
    void report_ready(const QString& report_json);
    void run_failed(const QString& message);

private:
    BarLoader loader_;
    std::shared_ptr<core::AIGateway> gateway_;
    std::chrono::milliseconds host_limit_{std::chrono::seconds(120)};
    驾驶任务 task_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
    std::mutex engine_mutex_;
    std::shared_ptr<assistant::自动驾驶> engine_;
    std::thread thread_;
};

}  // namespace orrery::ai::workshop
