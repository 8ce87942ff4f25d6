#include "ai_workshop_window_shots.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/kit/code_editor.h"

namespace {

using namespace orrery;

std::string cross_code(int fast, int slow) {
    return "def strategy(df, progress_callback=None):\n"
           "    close = df['close']\n"
           "    fast = close.rolling(" + std::to_string(fast) + ").mean()\n"
           "    slow = close.rolling(" + std::to_string(slow) + ").mean()\n"
           "    t = df['datetime']\n"
           "    trades = []\n"
           "    entry = None\n"
           "    for i in range(" + std::to_string(slow) + ", len(df)):\n"
           "        up = fast.iloc[i] > slow.iloc[i]\n"
           "        if entry is None and up and fast.iloc[i - 1] <= slow.iloc[i - 1]:\n"
           "            entry = i\n"
           "        elif entry is not None and not up:\n"
           "            p0, p1 = float(close.iloc[entry]), float(close.iloc[i])\n"
           "            trades.append(Trade(t.iloc[entry], t.iloc[i], '多', p0, p1, (p1 - p0) * 10.0, i - entry, '死叉', '金叉'))\n"
           "            entry = None\n"
           "    return trades\n";
}

const std::string kReply = "把均线从 20/60 收紧到 10/30，金叉进、死叉出，先看能不能少吃震荡的亏。\n\n```python\n" +
                           cross_code(10, 30) + "```\n";

// One trading day a bar over about six years: a rising trend with two waves on it.
frame::BarFrame bars(const std::string& symbol, const std::string&, double) {
    std::vector<support::NaiveTime> times;
    std::vector<double> close, high, low;
    support::NaiveTime t = support::NaiveTime::parse("2019-01-02 15:00:00");
    for (int i = 0; i < 1500; ++i) {
        times.push_back(t);
        t = t.add_minutes(24 * 60);
        const double c = 3600.0 + 0.4 * i + 180.0 * std::sin(i / 37.0) + 90.0 * std::sin(i / 9.0);
        close.push_back(c);
        high.push_back(c + 15.0);
        low.push_back(c - 15.0);
    }
    frame::BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("open", close);
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", close);
    df.set_numbers("volume", std::vector<double>(close.size(), 1000.0));
    df.set_numbers("position", std::vector<double>(close.size(), 50000.0));
    df.set_texts("symbol", std::vector<std::string>(close.size(), symbol));
    return df;
}

Json call(const std::string& id, const std::string& name, const Json& arguments) {
    return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

class ScriptedClient : public ai::core::ChatClient {
public:
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback& on_delta, const ai::core::StopCheck&,
                                    std::optional<int64_t>) override {
        on_delta(kReply);
        return {kReply, 900};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override {
        const int round = rounds_++;
        Json calls;
        if (round == 0)
            calls = Json::array({call("a", "write_version", Json{{"code", cross_code(15, 45)}, {"summary", "均线放宽到 15/45"}}),
                                 call("b", "run_backtest", Json::object())});
        else if (round == 1)
            calls = Json::array({call("c", "note", Json{{"text", "15/45 回撤更小但收益也降了"}}),
                                 call("d", "finish", Json{{"结论", "10/30 收益更高，15/45 更稳；建议人工复核 V2"}, {"推荐版本", 2}})});
        else
            calls = Json::array();
        return {Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, 300};
    }
    std::string quota_text() override { return "deepseek-chat · 本小时 3/120 次 · 本月 1.2/200 万token"; }

private:
    std::atomic<int> rounds_{0};
};

bool wait_for(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QApplication::processEvents();
    return true;
}

}  // namespace

bool shoot_ai_workshop_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    backtest::set_child_executable(ORRERY_EXECUTABLE);
    const QTemporaryDir audit_folder;
    auto gateway = std::make_shared<ai::core::AIGateway>(
        std::make_shared<ScriptedClient>(),
        std::make_shared<ai::core::AuditLog>(audit_folder.filePath("ai-audit.json").toStdString()));

    // A user strategy in the tree, started from its first version with the 20/60 cross.
    const std::string id = "custom_code@c1";
    Json state = strategy_tree_model::load_tree_state();
    state["groups"][0]["strategies"].push_back(Json{{"instance_id", id}, {"base_id", "custom_code"}, {"name", "均线交叉（工坊）"}});
    strategy_tree_model::save_tree_state(state);
    backtest::save_custom_strategy(id, cross_code(20, 60));

    ui::ai_workshop::AIWorkshopContext context;
    context.list_symbols = [] { return std::vector<std::string>{"RB9999", "NI9999"}; };
    context.bar_loader = bars;
    context.gateway = gateway;
    context.modal_dialogs = false;
    context.ask_autopilot = [](QWidget*, const QString&) {
        return std::optional<ui::ai_workshop::AIWorkshopContext::AutopilotAnswer>({QStringLiteral("把回撤压到 10% 以内"), 2, 5});
    };
    ui::ai_workshop::AIWorkshopWindow window(context);
    window.resize(1560, 920);
    window.open_with_context(QString::fromStdString(id), QStringLiteral("均线交叉（工坊）"));
    // V1 gets its score first, so the AI's version has a base to be compared with.
    window.backtest_current();
    bool ok = wait_for([&] { return !window.backtest_running(); }, 60);
    window.chat->input_edit()->setPlainText(QStringLiteral("震荡里假信号太多，收紧一下均线"));
    window.chat->send_current_input();
    ok = ok && wait_for([&] { return ai::assistant::读版本账(id).size() >= 2 && !window.backtest_running(); }, 60);
    ok = save(window, folder, QStringLiteral("ai_workshop_window.png")) && ok;

    window.on_autopilot_clicked();
    ok = wait_for([&] { return !window.driving() && window.autopilot_button->text() == QStringLiteral("🤖 自动驾驶"); }, 90) && ok;
    ok = save(window, folder, QStringLiteral("ai_workshop_autopilot_report.png")) && ok;
    return ok;
}
