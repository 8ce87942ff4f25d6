#pragma once
// The autopilot: the model develops one strategy on its own within a budget of versions, turns and
// time. It works only through eight tools over the strategy's draft version ledger (read the code,
// list the versions, write a version, backtest one, compare two, roll back, take a note, finish);
// every change is a new draft version, the strategy tree is never written. The run ends with a
// closing report that carries a multiple-testing warning.
//
// Threads: one task belongs to the thread that calls `run`; the handlers, the event sink and the
// stop check all run there, one after another. A host that shows events hands them over to its own
// thread. `中止` may be called from any thread: it stops the loop at its next check and cancels a
// draft backtest running in the strategy-host child. AutopilotThread runs a task on a joinable
// thread of its own and, when destroyed (program exit), aborts and joins it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::core {
class AIGateway;
}  // namespace orrery::ai::core

namespace orrery::ai::assistant {

inline constexpr std::string_view 自动驾驶功能号 = "ai.manager";
// The system prompt of a run: eleven lines.
extern const std::string_view 驾驶规矩;

// The budget of one run.
struct 预算 {
    int64_t 最多版本 = 6;   // versions the run may create (written and rolled back)
    int64_t 最多轮次 = 24;  // model round trips
    double 最多秒 = 900.0;  // wall-clock seconds
};

// One progress event for the host.
struct 事件 {
    std::string 类型;  // "说话", "工具", "版本", "回测", "出错", "收工"
    std::string 文本;
    Json 详情 = Json::object();
};

// A tool argument the handler does not take, or of a kind it cannot convert (a null where a number
// is needed); the loop answers it with "参数不对：".
class 参数不对 : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The task's optional parts.
struct 驾驶选项 {
    std::shared_ptr<const frame::BarFrame> df;  // the bars every draft backtest runs on
    std::string 段 = "全量";
    std::optional<预算> 预算对象;
    std::shared_ptr<core::AIGateway> gateway;  // absent: the process-wide gateway, fetched on first use
    std::function<void(const 事件&)> on_event;
    std::function<bool()> should_stop;
    std::function<Json(const std::string& code)> 跑回测;  // substitute backtest: code to a score mapping
    std::string 背景;
    // Seconds of a steady clock, and the sleep of the nap (tests shorten both).
    std::function<double()> clock;
    std::function<void(double seconds)> sleep;
};

class 自动驾驶 {
public:
    // Stores the fields; the locked segment "锁定" is refused with orrery::Error
    // "锁定段是定版验收考场，自动驾驶不许进。". Reads no ledger and contacts no gateway.
    自动驾驶(std::string strategy_id, std::string strategy_name, std::string_view 目标, 驾驶选项 options = {});

    // The eight tool declarations in the chat-completions tools form, new on every call.
    static Json 工具清单();
    // The score digest of a version: {已测: false}, or 已测 true and the five rounded figures.
    static Json 成绩简(const 草稿版本& version);

    // The whole run on the calling thread; returns the closing report.
    Json run();
    // The two opening messages.
    Json 初始消息() const;
    // Runs one tool by name with its parsed argument object; refusals come back as {"错误": ...}.
    // 参数不对 for arguments the tool does not take; other failures as they arise.
    Json 调用工具(std::string_view name, const Json& arguments);
    bool 有这个工具(std::string_view name) const;
    // Builds the closing report for the end reason and emits the "收工" event.
    Json 收工汇报(std::string_view 原因);
    // Stops the run at its next check and cancels a draft backtest under way. Any thread.
    void 中止() { aborted_ = true; }
    bool 已中止() const { return aborted_; }
    // The flag behind `中止`, for scopes that end a blocking transfer as soon as it is set.
    const std::atomic<bool>& 中止标志() const { return aborted_; }

    const std::string strategy_id;
    const std::string strategy_name;
    const std::string 目标;
    const std::string 段;
    const 预算 预算值;
    const std::string 背景;
    double 限流歇秒 = 15.0;

    // Filled by the tools during the run.
    std::vector<std::string> 笔记;
    std::vector<std::string> 新建版本;
    bool done = false;
    std::string 结论;
    int64_t 推荐版本 = 0;

private:
    void event(std::string 类型, std::string 文本, Json 详情 = Json::object());
    bool stop_requested();
    double now() const;
    core::AIGateway& gateway或默认();
    bool 歇一会(double 起点);
    std::vector<草稿版本> 账() const;
    std::string 泼冷水(const std::vector<草稿版本>& ledger,
                      const std::vector<std::pair<int64_t, const 草稿版本*>>& 本次) const;

    Json t_read_code();
    Json t_read_versions();
    Json t_write_version(const Json& code, const Json& summary);
    Json t_run_backtest(const Json& 版本);
    Json t_compare(const Json& a, const Json& b);
    Json t_rollback(const Json& 版本);
    Json t_note(const Json& text);
    Json t_finish(const Json& 结论, const Json& 推荐版本);
    Json score_of(const std::string& code);
    std::optional<Json> budget_refusal() const;

    驾驶选项 options_;
    std::atomic<bool> aborted_{false};
};

// Runs a task on a joinable thread of its own. The thread's strategy-host calls get `host_limit`
// and are cancelled by `中止`. `done` runs on that thread with the report, or with nothing and the
// error text when `run` failed. Destruction aborts the task and joins the thread.
class AutopilotThread {
public:
    using Done = std::function<void(std::optional<Json> report, std::string error)>;
    AutopilotThread(std::shared_ptr<自动驾驶> task, Done done,
                    std::chrono::milliseconds host_limit = std::chrono::seconds(120));
    ~AutopilotThread();
    AutopilotThread(const AutopilotThread&) = delete;
    AutopilotThread& operator=(const AutopilotThread&) = delete;

    void abort() { task_->中止(); }
    void join();
    bool finished() const { return finished_; }

private:
    std::shared_ptr<自动驾驶> task_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace orrery::ai::assistant
