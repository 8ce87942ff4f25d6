#include "studio_shots.h"

#include <filesystem>

#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/studio/slippage_dialog.h"
#include "orrery/ui/studio/strategy_parameter_dialog.h"
#include "orrery/ui/studio/strategy_studio.h"
#include "orrery/ui/workshop/library_dialog.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace {

constexpr char kUserStrategy[] = R"PY(import numpy as np
import pandas as pd

PARAMS = {"fast": 10, "slow": 30}

def strategy(df, progress_callback=None):
    """双均线：快线上穿慢线开多，下穿平多。"""
    fast = df["close"].rolling(PARAMS["fast"]).mean()
    slow = df["close"].rolling(PARAMS["slow"]).mean()
    trades = []
    holding = None
    for i in range(1, len(df)):
        if holding is None and fast.iloc[i] > slow.iloc[i] and fast.iloc[i - 1] <= slow.iloc[i - 1]:
            holding = i  # 金叉开多
        elif holding is not None and fast.iloc[i] < slow.iloc[i]:
            trades.append({"entry": holding, "exit": i, 'side': 'long'})
            holding = None
    return trades
)PY";

}  // namespace

bool shoot_studio(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    using namespace orrery;
    bool ok = true;

    // Two tabs: a user strategy with its lineage, and a workshop strategy generated from a template.
    const auto user_file = backtest::custom_strategy_path("custom_code@ma2");
    std::filesystem::create_directories(user_file.parent_path());
    support::write_text_atomic(user_file, kUserStrategy);
    const Json turtle = *workshop::ComboLibrary::standard().get_item("sys-turtle");
    workshop::write_formal("sys-turtle", turtle);
    {
        ui::studio::StrategyStudioWindow studio;
        studio.open_strategy(QStringLiteral("custom_code@sys-turtle"), QStringLiteral("经典海龟"),
                             {QStringLiteral("策略工坊"), QStringLiteral("经典海龟")});
        studio.open_strategy(QStringLiteral("custom_code@ma2"), QStringLiteral("双均线-迭代"),
                             {QStringLiteral("双均线"), QStringLiteral("双均线-迭代")});
        ui::studio::StudioTab* tab = studio.current_tab();
        QTextCursor cursor = tab->editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("\n# 待验证：加一个 ATR 止损\n"));
        studio.resize(980, 720);
        studio.show();
        ok &= save(studio, folder, QStringLiteral("strategy_studio.png"));
    }

    {
        ui::workshop::WorkshopPanel panel([] { return QStringLiteral("15"); });
        panel.load_combo(*workshop::ComboLibrary::standard().get_item("sys-ma-trend"));
        panel.resize(520, 900);
        panel.show();
        ok &= save(panel, folder, QStringLiteral("workshop_panel.png"));
    }

    {
        workshop::ComboLibrary library = workshop::ComboLibrary::standard();
        Json mine = *library.get_item("sys-ma-trend");
        mine.erase("id");
        mine["name"] = "均线趋势-加ATR止损";
        mine["category"] = "趋势突破";
        mine["tags"] = Json{"趋势", "均线", "稳健"};
        mine["note"] = "在模板上把止损换成 2ATR";
        const Json stored = library.upsert_item(mine);
        library.update_last_run(stored["id"].get<std::string>(), "RB9999", "15", 0.0321);
        library.update_last_run("sys-boll-break", "RB9999", "1交易日", -0.05);
        ui::workshop::LibraryDialog dialog;
        dialog.show();
        ok &= save(dialog, folder, QStringLiteral("workshop_library.png"));
    }
    {
        ui::studio::SlippageDialog dialog;
        dialog.choose(1);
        dialog.show();
        ok &= save(dialog, folder, QStringLiteral("slippage_dialog.png"));
    }
    {
        ui::studio::StrategyParameterDialog dialog(QStringLiteral("pullback_quality_score@p1"), QStringLiteral("回踩质量评分"),
                                                   Json{{"min_score", 70}});
        dialog.show();
        ok &= save(dialog, folder, QStringLiteral("strategy_parameter_dialog.png"));
    }
    return ok;
}
