#include "orrery/ai/workshop/autopilot_run.h"

#include <algorithm>
#include <exception>

#include <pthread.h>

#include <fmt/format.h>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/error.h"
#include "orrery/support/http_client.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::workshop {
namespace {

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) return {};
    return record[key].is_string() ? record[key].get<std::string>() : support::py_str_json(record[key]);
}

double number_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return 0.0;
    return record[key].get<double>();
}

long long int_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return 0;
    const Json& v = record[key];
    if (v.is_number()) return v.get<long long>();
    if (v.is_string()) return support::py_int(v.get<std::string>()).value_or(0);
    return 0;
}

}  // namespace

assistant::预算 预算映射(int versions, int minutes) {
    assistant::预算 b;
    b.最多版本 = versions;
    b.最多秒 = static_cast<double>(minutes) * 60.0;
    b.最多轮次 = std::max<int64_t>(12, 5LL * versions);
    return b;
}

std::string 出发笔记(std::string_view goal, int versions, int minutes) {
    return fmt::format("🤖 自动驾驶出发：{}（预算 {} 版 / {} 分钟）", support::utf8_truncate(goal, 80), versions, minutes);
}

std::string 汇报文本(const Json& report) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("🏁 **自动驾驶收工**（{}）：共出 {} 版", text_of(report, "原因"), int_of(report, "试了几版")));
    if (const std::string c = text_of(report, "结论"); !c.empty()) lines.push_back("结论：" + c);
    if (const long long n = int_of(report, "推荐版本"); n != 0)
        lines.push_back(fmt::format("👉 推荐人工复核 **V{}**（版本条/左树点它查看；满意再点验证条[上血缘树]）", n));
    if (report.is_object() && report.contains("版本成绩") && report["版本成绩"].is_array()) {
        for (const Json& row : report["版本成绩"]) {
            const bool tested = row.is_object() && row.contains("已测") && row["已测"].is_boolean() && row["已测"].get<bool>();
            if (tested)
                lines.push_back(fmt::format("\u3000V{}：收益 {}\u3000回撤 {}\u3000{}笔\u3000{}", int_of(row, "版本"),
                                            support::py_format_percent(number_of(row, "收益率"), 1, true),
                                            support::py_format_percent(number_of(row, "最大回撤"), 1),
                                            int_of(row, "笔数"), text_of(row, "摘要")));
            else
                lines.push_back(fmt::format("\u3000V{}：未测\u3000{}", int_of(row, "版本"), text_of(row, "摘要")));
        }
    }
    if (report.is_object() && report.contains("笔记") && report["笔记"].is_array())
        for (const Json& note : report["笔记"])
            lines.push_back("\u3000📝 " + (note.is_string() ? note.get<std::string>() : note.dump()));
    if (const std::string w = text_of(report, "泼冷水"); !w.empty()) lines.push_back("🧊 " + w);
    return support::join(lines, "\n");
}

std::string 收工通知文本(const Json& report) {
    const long long n = int_of(report, "推荐版本");
    return fmt::format("共出 {} 版（{}）。{}详见对话里的收工汇报；满意再上血缘树，不满意可回滚/删除。", int_of(report, "试了几版"),
                       text_of(report, "原因"), n != 0 ? fmt::format("推荐复核 V{}。", n) : std::string("没有值得推荐的版本。"));
}

AutopilotBridge::AutopilotBridge(QObject* parent) : QObject(parent) {}

AutopilotBridge::~AutopilotBridge() { stop_and_join(); }

bool AutopilotBridge::start(驾驶任务 task) {
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    task_ = std::move(task);
    stop_ = false;
    closing_ = false;
    running_ = true;
    BarLoader loader = loader_ ? loader_ : BarLoader(默认取K线);
    thread_ = std::thread([this, task = task_, loader, gateway = gateway_, limit = host_limit_] {
        pthread_setname_np(pthread_self(), "ai-autopilot");
        backtest::set_strategy_host_time_limit(limit);
        backtest::set_strategy_host_cancel_check([this] { return closing_.load(); });
        // A model call under way when the window goes away ends at once.
        const support::TransferAbortScope abort_transfers(closing_);
        try {
            auto df = std::make_shared<const frame::BarFrame>(loader(task.symbol, task.period, 数据年数));
            assistant::驾驶选项 options;
            options.df = df;
            options.段 = task.段;
            options.预算对象 = task.预算对象;
            options.gateway = gateway;
            options.on_event = [this](const assistant::事件& e) {
                if (!closing_) emit event_arrived(QString::fromStdString(e.文本));
            };
            options.should_stop = [this] { return stop_.load() || closing_.load(); };
            auto engine = std::make_shared<assistant::自动驾驶>(task.strategy_id, task.strategy_name, task.目标,
                                                                 std::move(options));
            {
                std::lock_guard lock(engine_mutex_);
                engine_ = engine;
            }
            const Json report = engine->run();
            if (!closing_) emit report_ready(QString::fromStdString(report.dump()));
        } catch (const std::exception& failure) {
            if (!closing_) emit run_failed(QString::fromStdString(support::utf8_truncate(orrery::user_error_text(failure), 300)));
        }
        backtest::set_strategy_host_cancel_check({});
        {
            std::lock_guard lock(engine_mutex_);
            engine_.reset();
        }
        running_ = false;
    });
    return true;
}

void AutopilotBridge::stop_and_join() {
    closing_ = true;
    stop_ = true;
    {
        std::lock_guard lock(engine_mutex_);
        if (engine_) engine_->中止();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace orrery::ai::workshop
