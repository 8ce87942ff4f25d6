#include "ai_workshop_shots.h"

#include <cmath>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/ui/ai_workshop/ai_settings_dialog.h"
#include "orrery/ui/ai_workshop/big_compare_dialog.h"
#include "orrery/ui/ai_workshop/diff_dialog.h"
#include "orrery/ui/ai_workshop/verify_bar.h"
#include "orrery/ui/ai_workshop/version_history_dialog.h"

namespace {

using namespace orrery;

const char* const OLD_CODE =
    "def strategy(df, progress_callback=None):\n"
    "    trades = []\n"
    "    ma = df['close'].rolling(20).mean()\n"
    "    position = None\n"
    "    for i in range(20, len(df)):\n"
    "        price = df['close'].iat[i]\n"
    "        if position is None and price > ma.iat[i]:\n"
    "            position = (i, price)\n"
    "        elif position is not None and price < ma.iat[i]:\n"
    "            entry_i, entry_price = position\n"
    "            trades.append(Trade(df['datetime'].iat[entry_i], df['datetime'].iat[i], 'long',\n"
    "                                entry_price, price, price - entry_price, i - entry_i))\n"
    "            position = None\n"
    "    return trades\n";

const char* const NEW_CODE =
    "def strategy(df, progress_callback=None):\n"
    "    trades = []\n"
    "    ma = df['close'].rolling(40).mean()\n"
    "    atr = (df['high'] - df['low']).rolling(14).mean()\n"
    "    position = None\n"
    "    for i in range(40, len(df)):\n"
    "        price = df['close'].iat[i]\n"
    "        if position is None and price > ma.iat[i]:\n"
    "            position = (i, price, price - 2 * atr.iat[i])  # ATR 止损 <2倍>\n"
    "        elif position is not None and (price < ma.iat[i] or price < position[2]):\n"
    "            entry_i, entry_price, _ = position\n"
    "            trades.append(Trade(df['datetime'].iat[entry_i], df['datetime'].iat[i], 'long',\n"
    "                                entry_price, price, price - entry_price, i - entry_i))\n"
    "            position = None\n"
    "    return trades\n";

// A score record with a smooth equity curve of 240 points over three years.
Json score(double ret, double dd, int trades, double stab, double wiggle) {
    Json eq = Json::array();
    for (int i = 0; i < 240; ++i) {
        const double t = i / 239.0;
        const int year = 2021 + i / 80;
        const int month = 1 + (i % 80) / 7;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d 15:00:00", year, month, 1 + (i % 7) * 4);
        eq.push_back(Json::array({stamp, 500000.0 * (1 + ret * t + dd * std::sin(t * wiggle) * 0.6)}));
    }
    return Json{{"收益率", ret}, {"最大回撤", dd}, {"笔数", trades}, {"胜率", 0.42}, {"稳定度", stab}, {"equity", eq}};
}

}  // namespace

bool shoot_ai_workshop(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    namespace aa = ai::assistant;
    using namespace orrery::ui::ai_workshop;
    const std::string sid = "custom_code@shot_ma";
    bool ok = true;
    try {
        const auto v1 = aa::存新版本(sid, OLD_CODE, "原版", "");
        aa::记成绩(sid, v1.draft_id, score(0.084, 0.121, 58, 0.61, 9.0));
        const auto v2 = aa::存新版本(sid, NEW_CODE, "ai", "均线 20→40，加 2 倍 ATR 止损");
        aa::记成绩(sid, v2.draft_id, score(0.153, 0.094, 41, 0.72, 7.0));
        aa::存新版本(sid, NEW_CODE, "manual", "手动调了止损倍数");
        const auto v4 = aa::存新版本(sid, NEW_CODE, "迭代", "迭代 V4：入场加成交量过滤");
        aa::记成绩(sid, v4.draft_id, score(0.191, 0.088, 33, 0.78, 5.0));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ai workshop ledger: %s\n", error.what());
        return false;
    }

    {
        DiffDialog dialog(OLD_CODE, NEW_CODE, QStringLiteral("AI 本次改动（旧 → 新）"));
        dialog.show();
        ok = save(dialog, folder, QStringLiteral("ai_workshop_diff.png")) && ok;
    }
    {
        VersionHistoryDialog dialog(QString::fromStdString(sid), QStringLiteral("均线突破"));
        dialog.show();
        dialog.table->selectRow(1);
        ok = save(dialog, folder, QStringLiteral("ai_workshop_history.png")) && ok;
    }
    {
        const Json hold = score(0.052, 0.183, 1, 0.35, 12.0);
        BigCompareDialog dialog(QString::fromStdString(sid), QStringLiteral("均线突破"), hold);
        dialog.show();
        ok = save(dialog, folder, QStringLiteral("ai_workshop_compare.png")) && ok;
    }
    {
        const auto versions = aa::读版本账(sid);
        const Json hold = score(0.052, 0.183, 1, 0.35, 12.0);
        VerifyBar bar;
        bar.setStyleSheet(QStringLiteral("background:#0e151a; color:#dce7ee;"));
        bar.resize(1180, 260);
        bar.show();
        bar.show_comparison(&versions[3], &versions[1], &versions[0], &hold, versions[3].摘要);
        ok = save(bar, folder, QStringLiteral("ai_workshop_verify_bar.png")) && ok;
    }
    {
        // An in-memory credential store: the shot never touches the real keyring.
        auto store = std::make_shared<ai::core::MemoryKeyStore>();
        store->write_key("sk-demo-0000000000");
        AISettingsDialog dialog(nullptr, store);
        dialog.show();
        dialog.base_edit->setText(QStringLiteral("http://proxy.example.com/v1"));
        dialog.save();  // refused: shows the failure under the form
        ok = save(dialog, folder, QStringLiteral("ai_workshop_settings.png")) && ok;
    }
    return ok;
}
