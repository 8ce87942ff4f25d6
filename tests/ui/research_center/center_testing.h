#pragma once
// A small research centre on a temporary folder: a JSON-mode ledger, the view-state and global
// slippage files, three strategies in two groups over three symbols, confirmations answered yes,
// and cell runners that need no market data.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "orrery/backtest/slippage.h"
#include "orrery/research/store.h"
#include "orrery/ui/research_center/center_context.h"
#include "orrery/ui/research_center/research_center.h"
#include "fixtures/event_wait.h"

namespace orrery::ui::research_center::testing {

inline research::格子 figures(const std::string& id, const std::string& symbol, double ret, double dd, int64_t trades,
                              double stability, const std::string& period = "1交易日", int64_t slip = 0) {
    research::格子 c;
    c.策略id = id;
    c.品种 = symbol;
    c.周期 = period;
    c.滑点 = slip;
    c.收益率 = ret;
    c.最大回撤 = dd;
    c.笔数 = trades;
    c.稳定度 = stability;
    c.胜率 = 0.5;
    return c;
}

using testkit::wait_until;

struct CenterFixture {
    QTemporaryDir dir;
    std::shared_ptr<research::账本> ledger;
    ResearchCenterContext ctx;
    std::vector<QString> told;
    std::vector<QString> asked;
    std::atomic<int> cells_run{0};
    std::atomic<int> cell_delay_ms{0};

    CenterFixture() {
        ledger = std::make_shared<research::账本>(path("ledger.json"));
        ctx.strategies = {
            Json{{"id", "ma_cross"}, {"名字", "双均线"}, {"分组", "趋势·均线"}, {"介绍", "【入场】金叉买入\n死叉卖出"}},
            Json{{"id", "breakout"}, {"名字", "突破"}, {"分组", "趋势·突破"}},
            Json{{"id", "revert"}, {"名字", "回归"}, {"分组", "震荡·回归"}},
        };
        ctx.symbols = {"RB9999", "I9999", "CU9999"};
        ctx.ledger = ledger;
        ctx.state_path = path("state/research-center-state.json");
        ctx.slippage_path = path("config/backtest_slippage.json");
        ctx.data_bounds = [](std::string_view) {
            return std::optional<std::pair<std::string, std::string>>({"2015-03-02", "2026-07-20"});
        };
        ctx.ask = [this](QWidget*, const QString& title, const QString&) {
            asked.push_back(title);
            return true;
        };
        ctx.tell = [this](QWidget*, const QString& title, const QString& text) { told.push_back(title + "|" + text); };
        ctx.ask_reason = [](QWidget*) { return std::pair<QString, bool>(QStringLiteral("  没流动性  "), true); };
        ctx.run_cell = [this](const std::string& id, const std::string& symbol, const research::跑批任务& task,
                              research::行情缓存&) {
            if (cell_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cell_delay_ms.load()));
            ++cells_run;
            if (symbol == "CU9999" && id == "revert") throw Error("没有数据");
            research::格子 c = figures(id, symbol, 0.2, 0.05, 40, 0.9, task.周期, task.滑点);
            c.段 = task.段;
            c.年限 = task.years;
            return c;
        };
        ctx.verify_cell = [](const std::string& id, const std::string& symbol,
                             const research::格子&) -> std::optional<research::验收单> {
            research::验收单 sheet;
            sheet.策略id = id;
            sheet.品种 = symbol;
            sheet.题们 = {research::拆台题{"换别的品种", std::string(research::过), "ok"}};
            sheet.时间 = "2026-12-17 10:00";
            return sheet;
        };
    }

    std::filesystem::path path(const std::string& name) const {
        return std::filesystem::path(dir.path().toStdString()) / name;
    }

    std::unique_ptr<ResearchCenter> make() { return std::make_unique<ResearchCenter>(ctx); }
};

}  // namespace orrery::ui::research_center::testing
