#include "equity_ai_shots.h"

#include <chrono>
#include <memory>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/auxiliary/equity_ai_dialog.h"

namespace {

using namespace orrery;

const char* const FACTS =
    "策略：海龟突破策略  品种：塑料主连 L9999  周期：15分钟  数据年限：3年\n"
    "策略参数：{\"entry_n\": 20, \"exit_n\": 10}\n"
    "本金 1,000,000；总收益 186,420（收益率 18.64%）；最大回撤 -92,310；胜率 38.2%；盈亏比 2.31\n"
    "\n【回撤事件】共 14 次，前 3 大：\n"
    "1. 深度 -92,310：2022-03-08 14:45 见顶 → 2022-06-21 10:15 见底（1,742 根K线），2022-11-02 修复（全程 5,310 根K线）\n"
    "2. 深度 -61,050：2023-05-12 09:30 见顶 → 2023-07-04 14:00 见底（884 根K线），2023-09-19 修复（全程 2,035 根K线）\n"
    "3. 深度 -38,770：2024-01-15 21:15 见顶 → 2024-02-06 10:45 见底（402 根K线），至今未修复（已 1,266 根K线）\n"
    "最长水下期：5,310 根K线（起于 2022-03-08 14:45）\n"
    "\n【收益分布】覆盖 36 个月，盈利月 17 个（47%）\n"
    "最好月份 2022-12: 71,880；最差月份 2022-05: -44,120\n"
    "分年收益：2022: 38,260，2023: 102,540，2024: 45,620\n"
    "\n【交易统计】平仓 136 笔，平均每笔 1,371，最长连亏 7 笔";

const char* const ANSWER =
    "**1) 整体体检**\n三年总收益 186,420（18.64%），最大回撤 -92,310，收益回撤比约 2.0；胜率 38.2% 但盈亏比 2.31，"
    "是典型的趋势跟随画像：少数大赚覆盖多数小亏。\n\n"
    "**2) 最大的几次回撤**\n"
    "| 序 | 见顶 | 见底 | 深度 |\n| --- | --- | --- | ---: |\n"
    "| 1 | 2022-03-08 | 2022-06-21 | -92,310 |\n| 2 | 2023-05-12 | 2023-07-04 | -61,050 |\n\n"
    "第 1 次持续 5,310 根K线才修复，与最差月份 2022-05（-44,120）重合，属于震荡市里反复假突破。\n\n"
    "**3) 当前欠缺**\n没有趋势强度过滤；最长连亏 7 笔说明震荡期没有降仓。\n\n"
    "**4) 改进方案**\n- 入场加 `ADX >= 20` 过滤\n- 连亏 3 笔后仓位减半，盈利一笔后恢复";

class ScriptedClient : public ai::core::ChatClient {
public:
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback& on_delta, const ai::core::StopCheck&,
                                    std::optional<int64_t>) override {
        on_delta(ANSWER);
        return {ANSWER, 900};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return "deepseek-chat · 本小时 2/120 次 · 本月 0.8/200 万token"; }
};

}  // namespace

bool shoot_equity_ai(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const QTemporaryDir audit_folder;
    auto gateway = std::make_shared<ai::core::AIGateway>(
        std::make_shared<ScriptedClient>(),
        std::make_shared<ai::core::AuditLog>(audit_folder.filePath("ai-audit.json").toStdString()));
    ui::EquityAIDialog window(QString::fromUtf8(FACTS), QStringLiteral("海龟突破策略 · 塑料主连 L9999 · 15分钟"),
                              ui::EquityAIOwner{[]() -> ui::ai_chat::ChatWidget* { return nullptr; }}, nullptr, gateway);
    window.show();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window.chat->busy() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return save(window, folder, QStringLiteral("equity_ai_window.png"));
}
