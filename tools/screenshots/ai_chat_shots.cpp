#include "ai_chat_shots.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ui/ai_chat/chat_widget.h"

namespace {

using namespace orrery;

const std::string REPLY =
    "三个品种在研究段（2010–2016）的结果如下，**滑点按 1 跳**计：\n"
    "\n"
    "| 品种 | 收益率 | 最大回撤 | 胜率 | 交易次数 |\n"
    "| :--- | ---: | ---: | ---: | ---: |\n"
    "| RB9999 螺纹钢 | 18.4% | 7.9% | 41.2% | 136 |\n"
    "| I9999 铁矿石 | 25.1% | 12.3% | 38.6% | 152 |\n"
    "| L9999 聚乙烯 | -3.2% | 9.4% | 33.0% | 118 |\n"
    "\n"
    "聚乙烯在震荡年份反复止损。可以给入场加一个 `ADX` 过滤：\n"
    "```python\n"
    "if adx[-1] < params[\"adx_floor\"]:\n"
    "    return None  # 没有趋势，不开仓\n"
    "```\n"
    "改完先在**验证段**上看，别动锁定段。";

// Streams the reply in pieces; `hold` keeps the stream open after `hold_after` pieces until the
// panel stops it.
class ScriptedClient : public ai::core::ChatClient {
public:
    explicit ScriptedClient(std::size_t hold_after) : hold_after_(hold_after) {}
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback& on_delta,
                                    const ai::core::StopCheck& should_stop, std::optional<int64_t>) override {
        std::string sent;
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < REPLY.size();) {
            std::size_t len = std::min<std::size_t>(48, REPLY.size() - at);
            while (at + len < REPLY.size() && (static_cast<unsigned char>(REPLY[at + len]) & 0xC0) == 0x80) ++len;
            if (should_stop()) break;
            on_delta(REPLY.substr(at, len));
            sent += REPLY.substr(at, len);
            at += len;
            if (++pieces == hold_after_) {
                while (!should_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return {sent, 1200};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return "deepseek-chat · 本小时 3/120 次 · 本月 1.2/200 万token"; }

private:
    std::size_t hold_after_;
};

std::unique_ptr<ui::ai_chat::ChatWidget> panel_with(std::size_t hold_after, const QTemporaryDir& folder) {
    auto gateway = std::make_shared<ai::core::AIGateway>(
        std::make_shared<ScriptedClient>(hold_after),
        std::make_shared<ai::core::AuditLog>(folder.filePath("ai-audit.json").toStdString()));
    auto panel = std::make_unique<ui::ai_chat::ChatWidget>("ai.manager", gateway);
    panel->set_status_prefixes({"✅", "⚠"});
    panel->set_history({{"user", "帮我看看双均线在黑色和化工上的表现"},
                        {"assistant", "✅ 已载入 3 个品种的研究段回测"}});
    panel->resize(760, 720);
    QPalette dark = panel->palette();
    dark.setColor(QPalette::Window, QColor(0x0b, 0x12, 0x16));
    panel->setPalette(dark);
    panel->setAutoFillBackground(true);
    panel->show();
    return panel;
}

void wait_for(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

bool shoot_ai_chat(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const QTemporaryDir audit_folder;
    bool ok = true;
    {
        auto panel = panel_with(9, audit_folder);
        panel->send_message(QStringLiteral("按收益率排一下，并说说聚乙烯为什么亏"));
        wait_for([&] { return panel->pending_reply().size() > 400; });
        panel->render_transcript();
        ok = save(*panel, folder, QStringLiteral("ai_chat_streaming.png")) && ok;
        panel->stop_generation();
        wait_for([&] { return !panel->busy(); });
    }
    {
        auto panel = panel_with(0, audit_folder);
        panel->send_message(QStringLiteral("按收益率排一下，并说说聚乙烯为什么亏"));
        wait_for([&] { return !panel->busy(); });
        panel->input_edit()->setPlainText(QStringLiteral("加上 ADX 过滤后再跑一遍验证段"));
        ok = save(*panel, folder, QStringLiteral("ai_chat_table.png")) && ok;
    }
    return ok;
}
