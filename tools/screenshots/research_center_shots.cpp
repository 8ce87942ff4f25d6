#include "research_center_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "demo_data/demo_data.h"
#include "orrery/backtest/slippage.h"
#include "orrery/research/store.h"
#include "orrery/ui/research_center/detail_dialog.h"
#include "orrery/ui/research_center/research_center.h"

namespace {

using namespace orrery;

research::格子 cell(const std::string& id, const std::string& symbol, double ret, double dd, int64_t trades,
                  double stability) {
    research::格子 c;
    c.策略id = id;
    c.品种 = symbol;
    c.周期 = "1交易日";
    c.滑点 = 1;
    c.收益率 = ret;
    c.最大回撤 = dd;
    c.笔数 = trades;
    c.稳定度 = stability;
    c.胜率 = 0.46;
    c.数据起点 = "2016-01-04";
    c.数据终点 = "2026-12-11";
    return c;
}

Json verdict(int doubts) {
    return Json{{"判定", doubts == 0 ? "经得起拆" : std::to_string(doubts) + " 个疑点"},
                {"过", 8 - doubts}, {"悬", doubts}, {"做过", 8}, {"时间", "2026-12-16 21:40"}};
}

// Demo daily bars of the symbol (RB9999's series stands in for symbols the generator lacks).
frame::BarFrame demo_bars(std::string_view symbol, std::string_view, std::optional<double>) {
    const demo::SeriesSpec* series = demo::find_series(symbol);
    if (series == nullptr) series = demo::find_series("RB9999");
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 700);
    return demo::aggregate_daily(demo::generate_minute_bars(*series, days));
}

}  // namespace

bool shoot_research_center(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    QTemporaryDir dir;
    const std::filesystem::path root(dir.path().toStdString());
    auto ledger = std::make_shared<research::账本>(root / "ledger.json");

    ui::research_center::ResearchCenterContext ctx;
    ctx.ledger = ledger;
    ctx.state_path = root / "state.json";
    ctx.slippage_path = root / "slippage.json";
    backtest::存全局滑点(1, ctx.slippage_path);
    ctx.symbols = {"RB9999", "HC9999", "I9999", "J9999", "CU9999", "AL9999", "ZN9999", "NI9999", "AU9999",
                   "AG9999", "L9999", "PP9999", "TA9999", "MA9999", "M9999", "Y9999", "P9999", "SR9999"};
    const std::vector<std::tuple<std::string, std::string, std::string>> strategies = {
        {"turtle_breakout", "海龟突破策略", "趋势·突破"}, {"donchian", "唐奇安通道", "趋势·突破"},
        {"ma_cross", "双均线交叉", "趋势·均线"},        {"ema_trend", "EMA 趋势跟随", "趋势·均线"},
        {"macd_swing", "MACD 波段", "趋势·均线"},       {"boll_revert", "布林回归", "震荡·回归"},
        {"rsi_revert", "RSI 超买超卖", "震荡·回归"},     {"grid", "网格震荡", "震荡·网格"},
        {"spread", "跨品种价差", "套利·价差"}};
    for (const auto& [id, name, group] : strategies) {
        ctx.strategies.push_back(Json{{"id", id}, {"名字", name}, {"分组", group},
                                      {"介绍", "【入场】收盘价突破 20 日最高价开多，跌破 20 日最低价开空。\n"
                                               "【出场】反向突破 10 日通道平仓。\n【止损】2 倍 ATR。"}});
    }
    ctx.data_bounds = [](std::string_view) {
        return std::optional<std::pair<std::string, std::string>>({"2009-03-27", "2026-12-11"});
    };
    ctx.loader = demo_bars;

    // Every state of a cell, spread over the book 1D · 1 tick.
    int k = 0;
    for (const auto& [id, name, group] : strategies) {
        if (group == "套利·价差") continue;  // a group left as blanks
        for (const std::string& symbol : ctx.symbols) {
            ++k;
            const int pick = (k * 7 + static_cast<int>(symbol.size()) * 3) % 13;
            if (pick == 0) continue;  // blank
            if (pick == 1) {
                ledger->标记不用试(id, symbol, "1交易日", "流动性太差，滑点吃掉一切", "v1", 1);
                continue;
            }
            if (pick == 2) {
                ledger->记跑失败(id, symbol, "1交易日", "该品种上市晚于数据窗口", "v1", 1);
                continue;
            }
            research::格子 c = cell(id, symbol, 0.05 * ((k % 9) - 3), 0.04 + 0.02 * (k % 7), 20 + (k * 13) % 90,
                                    0.35 + 0.07 * (k % 9));
            if (pick == 3) c.最大回撤 = 0.86;
            if (pick == 4 || pick == 5) {
                c.收益率 = 0.62 + 0.05 * (k % 3);
                c.最大回撤 = 0.06;
                c.笔数 = 48;
                c.稳定度 = 0.93;
            }
            if (pick == 4) c.验收 = verdict(0);
            if (pick == 6) c.验收 = verdict(2);
            if (pick == 7) c.笔数 = 12;
            ledger->记一格(c);
        }
    }
    bool ok = true;
    {
        ui::research_center::ResearchCenter center(ctx);
        center.resize(1500, 760);
        center.toggle_group("震荡·网格");
        center.show();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        ok = save(center, folder, QStringLiteral("research_center.png")) && ok;

        // A verified star: its detail with the background re-run on demo bars.
        research::格子 shown = cell("turtle_breakout", "RB9999", 0.64, 0.07, 52, 0.91);
        shown.验收 = verdict(0);
        ledger->记一格(shown);
        center.refresh();
        auto* dialog = center.open_detail("turtle_breakout", "RB9999");
        if (dialog == nullptr) return false;
        dialog->resize(1500, 680);
        QElapsedTimer timer;
        timer.start();
        while (dialog->rerun_running() && timer.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        ok = save(*dialog, folder, QStringLiteral("research_detail.png")) && ok;
        center.close();
    }
    ui::research_center::wait_for_retired_threads();
    return ok;
}
