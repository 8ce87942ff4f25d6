#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include "center_testing.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/auxiliary/help_center.h"
#include "orrery/ui/research_center/center_look.h"
#include "orrery/ui/research_center/detail_dialog.h"

namespace orrery::ui::research_center {
namespace {

using testing::CenterFixture;
using testing::figures;
using testing::wait_until;

// Finds the table row of a strategy (column 0 carries its id).
int row_of(QTableWidget* table, const QString& id) {
    for (int r = 0; r < table->rowCount(); ++r) {
        if (auto* item = table->item(r, 0); item && item->data(ROLE_STRATEGY_ID).toString() == id) return r;
    }
    return -1;
}

QTableWidgetItem* cell_item(QTableWidget* table, const QString& id, const QString& symbol) {
    const int r = row_of(table, id);
    if (r < 0) return nullptr;
    for (int c = 1; c < table->columnCount(); ++c) {
        if (auto* item = table->item(r, c); item && item->data(ROLE_SYMBOL).toString() == symbol) return item;
    }
    return nullptr;
}

QStringList action_texts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) texts << a->text();
    }
    return texts;
}

int notices(QWidget* window, const QString& title) {
    int n = 0;
    for (auto* box : window->findChildren<QMessageBox*>(QStringLiteral("completionNotice"))) {
        if (box->windowTitle() == title) ++n;
    }
    return n;
}

class ResearchCenterTest : public ::testing::Test, public CenterFixture {};

TEST_F(ResearchCenterTest, OpensOnTheGlobalSlippageAndDefaultScope) {
    backtest::存全局滑点(1, ctx.slippage_path);
    auto center = make();
    EXPECT_EQ(center->windowTitle(), "策略研究中心");
    EXPECT_TRUE(center->isWindow());
    EXPECT_TRUE(center->period_button("1交易日")->isChecked());
    EXPECT_TRUE(center->slip_button(1)->isChecked());
    EXPECT_EQ(center->window_combo()->currentText(), "全部");
    EXPECT_EQ(center->segment(), "全量");
    EXPECT_EQ(center->window_combo()->count(), 14);
    ASSERT_NE(center->matrix(), nullptr);
    EXPECT_EQ(center->matrix()->滑点, 1);
    // Two families' groups, all unfolded for a small matrix: 3 group rows + 3 strategy rows.
    EXPECT_EQ(center->table()->rowCount(), 6);
    EXPECT_EQ(center->table()->columnCount(), 4);
    EXPECT_EQ(center->table()->horizontalHeaderItem(0)->text(), "策略 ＼ 品种（主连）");
    EXPECT_TRUE(center->status_label()->text().startsWith("1D · 滑点1跳　│　共 9 格　已试 0"));
    EXPECT_TRUE(center->progress_bar()->isHidden());
    EXPECT_TRUE(center->stop_button()->isHidden());
    EXPECT_TRUE(center->window_range_label()->toolTip().endsWith(center->hover_stats()));
    EXPECT_TRUE(center->run_blanks_button()->isEnabled());
}

TEST_F(ResearchCenterTest, ViewStateIsRestoredKeyByKeyAndSavedOnClose) {
    support::create_parent_folders(ctx.state_path);
    support::write_text_atomic(ctx.state_path,
                               R"({"周期": "2小时", "年限": 3, "段": "研究", "展开组": ["趋势·均线", 3]})");
    {
        auto center = make();
        EXPECT_TRUE(center->period_button("1交易日")->isChecked());
        EXPECT_EQ(center->window_combo()->currentText(), "3年");
        EXPECT_EQ(center->segment(), "研究");
        EXPECT_EQ(*center->expanded_groups(), (std::set<std::string>{"3", "趋势·均线"}));
        EXPECT_TRUE(center->status_label()->text().startsWith("1D · 滑点0跳 · 研究段 · 近3年"));
        // Only the unfolded group's strategy row is laid out.
        EXPECT_EQ(center->table()->rowCount(), 4);
        center->change_period("1小时");
        center->close();
    }
    const Json saved = support::json_loads(support::read_file(ctx.state_path));
    EXPECT_EQ(saved["周期"], "1小时");
    EXPECT_EQ(saved["年限"], 3);
    EXPECT_EQ(saved["段"], "研究");
    EXPECT_EQ(saved["展开组"], Json::array({"3", "趋势·均线"}));
    EXPECT_NE(support::read_file(ctx.state_path).find("1小时"), std::string::npos);

    support::write_text_atomic(ctx.state_path, "[1, 2]");
    auto plain = make();
    EXPECT_EQ(plain->period(), "1交易日");
    EXPECT_FALSE(plain->years().has_value());
}

TEST_F(ResearchCenterTest, CellsArePaintedByStateAndGroupsFold) {
    ledger->记一格(figures("ma_cross", "RB9999", 0.9, 0.1, 40, 1.0));
    ledger->标记不用试("ma_cross", "I9999", "1交易日", "没流动性");
    ledger->记跑失败("breakout", "RB9999", "1交易日", "没有数据");
    auto center = make();
    QTableWidget* table = center->table();
    EXPECT_EQ(cell_item(table, "ma_cross", "RB9999")->text(), "★9.0");
    EXPECT_EQ(cell_item(table, "ma_cross", "I9999")->data(ROLE_SLASH).toBool(), true);
    EXPECT_EQ(cell_item(table, "breakout", "RB9999")->text(), "×");
    EXPECT_EQ(cell_item(table, "revert", "RB9999")->text(), "·");
    EXPECT_EQ(table->item(row_of(table, "ma_cross"), 0)->text(), "　双均线");
    EXPECT_TRUE(table->item(row_of(table, "ma_cross"), 0)->toolTip().contains("（1 格没试过）　右键可跑这一行"));

    // Group rows: a band with real buttons pinned over each.
    QWidget* band = center->group_band(0);
    ASSERT_NE(band, nullptr);
    auto* title = band->findChild<QPushButton*>(QStringLiteral("groupTitleButton"));
    EXPECT_TRUE(title->text().startsWith("▼ "));
    title->ensurePolished();
    EXPECT_EQ(title->minimumWidth(), center->group_title_width());
    EXPECT_EQ(title->maximumWidth(), center->group_title_width());
    auto* run = band->findChild<QPushButton*>(QStringLiteral("groupRunButton"));
    EXPECT_EQ(run->text(), "▶ 跑本组空格 1");
    EXPECT_TRUE(run->isEnabled());
    ledger->记一格(figures("ma_cross", "CU9999", 0.1, 0.1, 40, 0.5));
    center->refresh();
    auto* full = center->group_band(0)->findChild<QPushButton*>(QStringLiteral("groupRunButton"));
    EXPECT_EQ(full->text(), "无空格");
    EXPECT_FALSE(full->isEnabled());
    EXPECT_TRUE(center->group_band(0)->findChild<QPushButton*>(QStringLiteral("groupRerunButton"))->isEnabled());
    EXPECT_EQ(table->columnSpan(0, 0), 4);
    // Folding the first group drops its strategy row; unfolding restores it.
    const int rows = table->rowCount();
    center->group_band(0)->findChild<QPushButton*>(QStringLiteral("groupTitleButton"))->click();
    EXPECT_EQ(table->rowCount(), rows - 1);
    EXPECT_TRUE(center->group_band(0)->findChild<QPushButton*>(QStringLiteral("groupTitleButton"))->text().startsWith("▶ "));
    center->toggle_group(center->matrix()->组们.front().名字);
    EXPECT_EQ(table->rowCount(), rows);
    // The frozen view shows column 0 only, over the same model.
    EXPECT_EQ(center->frozen_view()->model(), table->model());
    EXPECT_TRUE(center->frozen_view()->isColumnHidden(1));
    EXPECT_FALSE(center->frozen_view()->isColumnHidden(0));
}

TEST_F(ResearchCenterTest, BandsFollowTheirRowsAndTheFrozenColumnStaysPut) {
    auto center = make();
    center->resize(700, 260);
    center->show();
    QApplication::processEvents();
    QTableWidget* table = center->table();
    QWidget* band = center->group_band(0);
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->parentWidget(), center->band_layer());
    EXPECT_EQ(center->band_layer()->geometry().size(), table->viewport()->size());
    QScrollBar* vertical = table->verticalScrollBar();
    ASSERT_GT(vertical->maximum(), 0);
    const int step = std::min(12, vertical->maximum());
    vertical->setValue(step);
    EXPECT_EQ(band->geometry().y(), -step);
    EXPECT_EQ(center->frozen_view()->verticalScrollBar()->value(), step);
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    EXPECT_EQ(center->frozen_view()->x(), table->frameWidth());
    EXPECT_EQ(center->frozen_view()->width(), table->columnWidth(0));
    EXPECT_EQ(band->x(), 0);
    // A band scrolled wholly out of view is hidden; the layer takes input only over visible bands.
    vertical->setValue(vertical->maximum());
    QRegion visible;
    for (int r = 0; r < table->rowCount(); ++r) {
        QWidget* b = center->group_band(r);
        if (b == nullptr) continue;
        const bool in_view = table->rowViewportPosition(r) + table->rowHeight(r) > 0;
        EXPECT_EQ(b->isVisible(), in_view) << r;
        if (b->isVisible()) visible += b->geometry();
    }
    EXPECT_EQ(center->band_layer()->mask(), visible.isEmpty() ? QRegion(-1, -1, 1, 1) : visible);
    center->close();
}

TEST_F(ResearchCenterTest, MenusOfCellsGroupsAndRows) {
    ledger->记一格(figures("ma_cross", "RB9999", 0.2, 0.1, 40, 0.9));
    auto center = make();
    QTableWidget* table = center->table();
    EXPECT_EQ(center->build_menu(nullptr), nullptr);
    std::unique_ptr<QMenu> cell(center->build_menu(cell_item(table, "ma_cross", "RB9999")));
    const QStringList texts = action_texts(cell.get());
    EXPECT_EQ(texts.size(), 9);
    EXPECT_EQ(texts[2], "★ 验收这一格（严苛压力检验）");
    EXPECT_TRUE(cell->actions()[3]->isEnabled());
    std::unique_ptr<QMenu> blank(center->build_menu(cell_item(table, "revert", "CU9999")));
    EXPECT_FALSE(blank->actions()[3]->isEnabled());
    std::unique_ptr<QMenu> group(center->build_menu(table->item(0, 0)));
    EXPECT_EQ(action_texts(group.get()),
              (QStringList{"▶ 跑本组空格（2）", "⟳ 重跑本组", "✓ 验证本组（严苛压力检验）"}));
    std::unique_ptr<QMenu> row(center->build_menu(table->item(row_of(table, "ma_cross"), 0)));
    EXPECT_EQ(action_texts(row.get()), (QStringList{"▶ 跑这一行空格", "⟳ 重跑这一行"}));

    QString chart_id;
    QObject::connect(center.get(), &ResearchCenter::open_on_chart_requested,
                     [&](const QString& id, const QString&) { chart_id = id; });
    cell->actions()[5]->trigger();
    EXPECT_EQ(chart_id, "ma_cross");
}

TEST_F(ResearchCenterTest, MarkingNotWorthTryingStoresTheTrimmedReason) {
    auto center = make();
    center->mark_not_worth_trying("revert", "I9999");
    const auto cell = ledger->读一格("revert", "I9999", "1交易日");
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->状态, research::不用试);
    EXPECT_EQ(cell->备注, "没流动性");
    EXPECT_TRUE(cell_item(center->table(), "revert", "I9999")->data(ROLE_SLASH).toBool());
    ctx.ask_reason = [](QWidget*) { return std::pair<QString, bool>(QStringLiteral("x"), false); };
    auto other = make();
    other->mark_not_worth_trying("revert", "RB9999");
    EXPECT_FALSE(ledger->读一格("revert", "RB9999", "1交易日"));
}

TEST_F(ResearchCenterTest, BatchRunOnATinyUniverseFillsCellsAndEnds) {
    auto center = make();
    std::vector<QString> reported;
    center->run_cells({"ma_cross", "revert"}, ctx.symbols, false, QStringLiteral("全部"));
    EXPECT_TRUE(center->batch_running());
    EXPECT_FALSE(center->progress_bar()->isHidden());
    EXPECT_FALSE(center->stop_button()->isHidden());
    EXPECT_FALSE(center->period_button("1交易日")->isEnabled());
    EXPECT_FALSE(center->window_combo()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !center->batch_running(); }));
    EXPECT_EQ(cells_run.load(), 6);
    EXPECT_EQ(notices(center.get(), "跑完了"), 1);
    EXPECT_TRUE(center->period_button("1交易日")->isEnabled());
    EXPECT_TRUE(center->stop_button()->isHidden());
    // Every run cell is in the ledger and painted; the failing cell is booked as failed.
    EXPECT_EQ(cell_item(center->table(), "ma_cross", "RB9999")->text(), "3.6");
    EXPECT_EQ(cell_item(center->table(), "revert", "CU9999")->text(), "×");
    EXPECT_TRUE(center->status_label()->text().contains("跑失败 1"));
    // Nothing left: the same request says so.
    center->run_cells({"ma_cross"}, ctx.symbols, false, QStringLiteral("这一行"));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "跑批|这一行没有空格——都试过了。要重来请用「重跑」。");
}

TEST_F(ResearchCenterTest, StopEndsTheRunAfterTheCurrentCellThroughItsNormalEnd) {
    cell_delay_ms = 100;
    auto center = make();
    center->run_cells(center->matrix()->策略ids(), ctx.symbols, true, QStringLiteral("全部"));
    ASSERT_TRUE(wait_until([&] { return cells_run.load() >= 1; }));
    center->stop_jobs();
    EXPECT_TRUE(center->progress_bar()->format().endsWith("：正在停…（跑完的格子都已存好）"));
    ASSERT_TRUE(wait_until([&] { return !center->batch_running(); }));
    EXPECT_LT(cells_run.load(), 9);
    EXPECT_EQ(notices(center.get(), "跑完了"), 1);
}

TEST_F(ResearchCenterTest, ClosingDuringAJobStopsItAndLeavesNoThreadRunning) {
    cell_delay_ms = 150;
    {
        auto center = make();
        center->run_cells(center->matrix()->策略ids(), ctx.symbols, true, QStringLiteral("全部"));
        ASSERT_TRUE(wait_until([&] { return cells_run.load() >= 1; }));
        center->close();
        EXPECT_FALSE(center->batch_running());
        EXPECT_EQ(notices(center.get(), "跑完了"), 0);
        QApplication::processEvents();
    }
    wait_for_retired_threads();
    const int after = cells_run.load();
    EXPECT_LT(after, 9);
    QApplication::processEvents();
    EXPECT_EQ(cells_run.load(), after);
}

TEST_F(ResearchCenterTest, BatchVerificationStampsVerdicts) {
    ledger->记一格(figures("ma_cross", "RB9999", 0.2, 0.1, 40, 0.9));
    ledger->记一格(figures("breakout", "I9999", 0.3, 0.1, 40, 0.9));
    auto center = make();
    center->verify_cells(center->matrix()->策略ids(), QStringLiteral("全部"));
    EXPECT_TRUE(center->verify_running());
    EXPECT_EQ(asked.back(), "整体验证");
    ASSERT_TRUE(wait_until([&] { return !center->verify_running(); }));
    EXPECT_EQ(notices(center.get(), "验证完成"), 1);
    EXPECT_TRUE(ledger->读一格("ma_cross", "RB9999", "1交易日")->验过了());
    EXPECT_TRUE(cell_item(center->table(), "breakout", "I9999")->text().startsWith("✓"));
    // Everything verified: nothing left to verify.
    center->verify_cells(center->matrix()->策略ids(), QStringLiteral("全部"));
    EXPECT_TRUE(told.back().startsWith("验证|全部没有可验证的格子"));
}

TEST_F(ResearchCenterTest, AFailedVerificationLeavesARunningBatchAlone) {
    ledger->记一格(figures("ma_cross", "RB9999", 0.2, 0.1, 40, 0.9));
    std::atomic<bool> release{false};
    ctx.verify_cell = [&](const std::string&, const std::string&, const research::格子&) -> std::optional<research::验收单> {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::nullopt;
    };
    cell_delay_ms = 60;
    auto center = make();
    center->verify_cells({"ma_cross"}, QStringLiteral("全部"));
    // A run started from a menu while the verification goes on.
    center->run_cells({"revert", "breakout"}, ctx.symbols, false, QStringLiteral("这一列"));
    ASSERT_TRUE(center->batch_running());
    emit center->verify_worker()->failed(QStringLiteral("坏了"));
    release = true;
    EXPECT_FALSE(center->verify_running());
    EXPECT_EQ(notices(center.get(), "跑批出错"), 1);
    EXPECT_TRUE(center->batch_running());
    EXPECT_FALSE(center->period_button("1交易日")->isEnabled());
    EXPECT_FALSE(center->stop_button()->isHidden());
    ASSERT_TRUE(wait_until([&] { return !center->batch_running(); }));
    EXPECT_EQ(notices(center.get(), "跑完了"), 1);
    EXPECT_TRUE(center->period_button("1交易日")->isEnabled());
    // A new verification can start at once.
    center->verify_cells({"ma_cross"}, QStringLiteral("全部"));
    EXPECT_TRUE(center->verify_running());
    ASSERT_TRUE(wait_until([&] { return !center->verify_running(); }));
}

TEST_F(ResearchCenterTest, FollowsTheGlobalSlippageHoldsItDuringARunAndAgainAfterReopening) {
    auto center = make();
    backtest::存全局滑点(2, ctx.slippage_path);
    EXPECT_EQ(center->slippage(), 2);
    EXPECT_TRUE(center->slip_button(2)->isChecked());
    // During a run the change waits; a value equal to the shown one drops what was held.
    cell_delay_ms = 60;
    center->run_cells({"ma_cross"}, ctx.symbols, true, QStringLiteral("这一行"));
    backtest::存全局滑点(1, ctx.slippage_path);
    EXPECT_EQ(center->slippage(), 2);
    EXPECT_EQ(center->held_slippage(), 1);
    backtest::存全局滑点(2, ctx.slippage_path);
    EXPECT_FALSE(center->held_slippage());
    backtest::存全局滑点(0, ctx.slippage_path);
    ASSERT_TRUE(wait_until([&] { return !center->batch_running(); }));
    EXPECT_EQ(center->slippage(), 0);
    // Closed, then the setting changes, then reopened: it takes up the current value and follows.
    center->close();
    backtest::存全局滑点(1, ctx.slippage_path);
    EXPECT_EQ(center->slippage(), 0);
    center->show();
    EXPECT_EQ(center->slippage(), 1);
    backtest::存全局滑点(2, ctx.slippage_path);
    EXPECT_EQ(center->slippage(), 2);
    center->close();
    // The window's own button stores the setting.
    auto second = make();
    second->change_slippage(0);
    EXPECT_EQ(backtest::读全局滑点(ctx.slippage_path), 0);
    EXPECT_EQ(second->matrix()->滑点, 0);
}

TEST_F(ResearchCenterTest, RefreshDuringARebuildRunsOnceAfterIt) {
    int refreshes = 0;  // every full refresh ends by asking for the data range once
    ctx.data_bounds = [&](std::string_view) {
        ++refreshes;
        return std::optional<std::pair<std::string, std::string>>();
    };
    auto center = make();
    bool inside = true;
    QObject::connect(center->table()->model(), &QAbstractItemModel::rowsInserted, center.get(), [&] {
        if (!inside) return;
        center->refresh();
        center->refresh();
        center->refresh();
    });
    const int before = refreshes;
    center->toggle_group(center->matrix()->组们.front().名字);
    inside = false;
    EXPECT_EQ(refreshes, before);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(refreshes, before + 1);
    EXPECT_EQ(center->window_range_label()->toolTip(), "这一档实际考哪段行情：暂时查不到库存范围");
}

TEST_F(ResearchCenterTest, TheTableIsNotPaintedWhileItIsRebuiltAndPaintedAfter) {
    auto center = make();
    std::vector<bool> painting_during;
    QObject::connect(center->table()->model(), &QAbstractItemModel::rowsInserted, center.get(),
                     [&] { painting_during.push_back(center->table()->updatesEnabled()); });
    center->refresh();
    ASSERT_FALSE(painting_during.empty());
    EXPECT_EQ(std::count(painting_during.begin(), painting_during.end(), true), 0);
    EXPECT_TRUE(center->table()->updatesEnabled());
    EXPECT_TRUE(center->table()->viewport()->updatesEnabled());
    // A caller that held the table's painting itself keeps it held.
    center->table()->setUpdatesEnabled(false);
    center->refresh();
    EXPECT_FALSE(center->table()->updatesEnabled());
    center->table()->setUpdatesEnabled(true);
}

TEST_F(ResearchCenterTest, BadInputIsReportedAndTheWindowKeepsWorking) {
    ctx.strategies.push_back(Json{{"名字", "没有 id 的策略"}});
    auto center = make();
    EXPECT_TRUE(center->status_label()->text().startsWith("读不出这本账："));
    // A cell whose strategy is no longer listed still opens, under its id.
    ctx.strategies.pop_back();
    auto good = make();
    ledger->记一格(figures("gone", "RB9999", 0.1, 0.1, 40, 0.5));
    ctx.rerun_cell = [](const std::string&, const std::string&, const research::格子&, std::optional<double>,
                        const research::账本&) -> research::一格复跑 { throw Error("策略不存在：gone"); };
    auto center2 = make();
    DetailDialog* dialog = center2->open_detail("gone", "RB9999");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->windowTitle().startsWith("gone × "));
    ASSERT_TRUE(wait_until([&] { return !dialog->rerun_running(); }));
    EXPECT_TRUE(dialog->record_view()->toPlainText().startsWith("算病历失败：策略不存在：gone"));
    EXPECT_TRUE(dialog->verify_view()->toPlainText().startsWith("验收失败："));
    center2->close();
}

TEST_F(ResearchCenterTest, DetailDialogRerunsOnTheCellsOwnBookAndStampsThere) {
    research::格子 cell = figures("ma_cross", "RB9999", 0.2, 0.1, 40, 0.9);
    cell.段 = "研究";
    cell.年限 = 3.0;
    ledger->记一格(cell);
    support::create_parent_folders(ctx.state_path);
    support::write_text_atomic(ctx.state_path, R"({"年限": 3, "段": "研究"})");
    std::atomic<bool> release{false};
    std::string seen_segment;
    std::optional<double> seen_years;
    ctx.rerun_cell = [&](const std::string& id, const std::string&, const research::格子& c, std::optional<double> score,
                         const research::账本&) {
        seen_segment = c.段;
        seen_years = c.年限;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        research::一格复跑 out;
        research::验收单 sheet;
        sheet.策略id = id;
        sheet.题们 = {research::拆台题{"q", std::string(research::悬), "<doubt>"}};
        sheet.时间 = "t";
        if (score) out.单 = sheet;
        return out;
    };
    auto center = make();
    bool announced = false;
    QObject::connect(center.get(), &ResearchCenter::detail_requested, [&] { announced = true; });
    DetailDialog* dialog = center->open_detail("ma_cross", "RB9999");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(announced);
    EXPECT_EQ(center->detail_dialogs().size(), 1u);
    EXPECT_TRUE(dialog->rerun_running());
    EXPECT_TRUE(dialog->verify_view()->toPlainText().contains("正在拆台"));
    EXPECT_TRUE(dialog->note_view()->toHtml().contains("【入场】"));
    // The user switches to another book while the re-run is in flight.
    center->change_window(std::nullopt);
    release = true;
    ASSERT_TRUE(wait_until([&] { return !dialog->rerun_running(); }));
    EXPECT_EQ(seen_segment, "研究");
    EXPECT_EQ(seen_years, 3.0);
    EXPECT_TRUE(dialog->verify_view()->toHtml().contains("&lt;doubt&gt;"));
    // The verdict went onto the dialog's own record, not the book shown now.
    EXPECT_TRUE(ledger->读一格("ma_cross", "RB9999", "1交易日", "v1", 0, "研究", 3.0)->验过了());
    EXPECT_FALSE(ledger->读一格("ma_cross", "RB9999", "1交易日"));
    EXPECT_TRUE(dialog->curve_caption()->text().startsWith("资金曲线：这一格没得画"));
    // A blank cell: no re-run; closing the window closes every dialog.
    DetailDialog* blank = center->open_detail("revert", "I9999");
    EXPECT_FALSE(blank->rerun_running());
    EXPECT_TRUE(blank->perf_label()->text().contains("空格 —— 这一格还没试过。"));
    EXPECT_EQ(center->detail_dialogs().size(), 2u);
    center->close();
    QApplication::processEvents();
    EXPECT_TRUE(center->detail_dialogs().empty());
}

TEST_F(ResearchCenterTest, DoubleClickOpensOnlyCells) {
    auto center = make();
    QTableWidget* table = center->table();
    emit table->cellDoubleClicked(0, 0);
    emit table->cellDoubleClicked(row_of(table, "ma_cross"), 0);
    EXPECT_TRUE(center->detail_dialogs().empty());
    emit table->cellDoubleClicked(row_of(table, "ma_cross"), 1);
    EXPECT_EQ(center->detail_dialogs().size(), 1u);
    EXPECT_EQ(table->currentItem(), table->item(row_of(table, "ma_cross"), 1));
    center->close();
}

TEST_F(ResearchCenterTest, GroupBandsAreKeptAcrossRebuildsAndFollowTheirGroups) {
    auto center = make();
    center->resize(900, 400);
    center->show();
    QApplication::processEvents();
    QTableWidget* table = center->table();
    const auto& groups = center->matrix()->组们;
    ASSERT_GE(groups.size(), 2u);
    const int second_row = 1 + static_cast<int>(groups[0].行们.size());
    const std::vector<std::string> second_ids = groups[1].策略ids();
    QWidget* first = center->group_band(0);
    QWidget* second = center->group_band(second_row);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto title_of = [](QWidget* band) { return band->findChild<QPushButton*>(QStringLiteral("groupTitleButton")); };

    // A run changes every title and its width: the kept bands take the new texts and width.
    for (const char* id : {"ma_cross", "breakout", "revert"}) {
        ledger->记一格(figures(id, "RB9999", 0.9, 0.1, 40, 1.0));
        ledger->记一格(figures(id, "I9999", 0.9, 0.1, 40, 1.0));
    }
    const int width_before = center->group_title_width();
    center->refresh();
    EXPECT_EQ(center->group_band(0), first);
    EXPECT_EQ(title_of(first)->text(), QStringLiteral("▼ ") + QString::fromStdString(center->matrix()->组们[0].标题()));
    EXPECT_NE(center->group_title_width(), width_before);
    title_of(first)->ensurePolished();
    EXPECT_EQ(title_of(first)->minimumWidth(), center->group_title_width());
    EXPECT_EQ(title_of(first)->maximumWidth(), center->group_title_width());

    // Folding the first group moves the second band up to the next row, where it is drawn.
    title_of(first)->click();
    EXPECT_EQ(center->group_band(1), second);
    EXPECT_EQ(center->group_band(second_row), nullptr);
    EXPECT_TRUE(title_of(first)->text().startsWith("▶ "));
    EXPECT_TRUE(title_of(second)->text().startsWith("▼ "));
    EXPECT_EQ(second->geometry().y(), table->rowViewportPosition(1));
    EXPECT_TRUE(second->isVisible());
    // Its buttons still act on its own group.
    second->findChild<QPushButton*>(QStringLiteral("groupRerunButton"))->click();
    ASSERT_TRUE(wait_until([&] { return !center->batch_running(); }));
    EXPECT_EQ(cells_run.load(), static_cast<int>(second_ids.size() * ctx.symbols.size()));
    EXPECT_EQ(ledger->读一格(second_ids.front(), "CU9999", "1交易日")->收益率, 0.2);
    EXPECT_FALSE(ledger->读一格("ma_cross", "CU9999", "1交易日").has_value());
    center->close();
}

// The old way of drawing a cell: the style's own item drawing, then the slash.
class StyleDrawnCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(ROLE_SLASH).toBool()) return;
        painter->save();
        QPen pen(QColor(QStringLiteral("#6c7480")));
        pen.setWidth(1);
        painter->setPen(pen);
        const QRect r = option.rect.adjusted(3, 3, -3, -3);
        painter->drawLine(r.topLeft(), r.bottomRight());
        painter->restore();
    }
};

TEST_F(ResearchCenterTest, CachedCellsLookExactlyAsTheStyleDrawsThem) {
    // Every cell state: star, verified, doubted, plain and uncertain scores, blown, failed, marked, blank.
    ledger->记一格(figures("ma_cross", "RB9999", 0.9, 0.1, 40, 1.0));
    ledger->记一格(figures("ma_cross", "CU9999", 0.1, 0.1, 12, 0.5));
    ledger->标记不用试("ma_cross", "I9999", "1交易日", "没流动性");
    ledger->记跑失败("breakout", "RB9999", "1交易日", "没有数据");
    ledger->记一格(figures("breakout", "I9999", 0.5, 0.85, 40, 0.9));
    ledger->记一格(figures("breakout", "CU9999", -0.2, 0.1, 40, 0.9));
    ledger->记一格(figures("revert", "RB9999", 0.9, 0.1, 40, 1.0));
    ledger->记一格(figures("revert", "I9999", 0.9, 0.1, 40, 1.0));
    auto center = make();
    research::验收单 clean;
    clean.策略id = "revert";
    clean.品种 = "RB9999";
    clean.题们 = {research::拆台题{"换别的品种", std::string(research::过), "ok"}};
    clean.时间 = "2026-12-17 10:00";
    center->stamp_verdict(*ledger->读一格("revert", "RB9999", "1交易日"), clean);
    research::验收单 doubted = clean;
    doubted.品种 = "I9999";
    doubted.题们 = {research::拆台题{"换别的品种", std::string(research::悬), "no"}};
    center->stamp_verdict(*ledger->读一格("revert", "I9999", "1交易日"), doubted);
    center->resize(900, 400);
    center->show();
    QApplication::processEvents();
    QTableWidget* table = center->table();
    ASSERT_TRUE(cell_item(table, "revert", "RB9999")->text().startsWith("✓"));
    ASSERT_TRUE(cell_item(table, "revert", "I9999")->text().startsWith("⚠"));
    table->setCurrentItem(cell_item(table, "breakout", "CU9999"));  // a selected cell keeps the style's drawing

    auto shot = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        w->render(&painter);
        return image;
    };
    const QImage cached_first = shot(table);
    const QImage cached_again = shot(table);
    auto* delegate = qobject_cast<SlashDelegate*>(table->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_GT(delegate->cached_looks(), 5);
    QAbstractItemDelegate* own = table->itemDelegate();
    QAbstractItemDelegate* own_frozen = center->frozen_view()->itemDelegate();
    StyleDrawnCells reference;
    table->setItemDelegate(&reference);
    center->frozen_view()->setItemDelegate(&reference);
    const QImage drawn = shot(table);
    table->setItemDelegate(own);
    center->frozen_view()->setItemDelegate(own_frozen);
    EXPECT_TRUE(cached_first == drawn);
    EXPECT_TRUE(cached_again == drawn);
    center->close();
}

TEST_F(ResearchCenterTest, HelpButtonOpensTheResearchCentreChapter) {
    QWidget* opened_for = nullptr;
    ctx.open_help = [&](QWidget* window) { opened_for = window; };
    auto center = make();
    auto* help = center->findChild<HelpButton*>(QStringLiteral("helpButton"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->topic_id, "research.center");
    EXPECT_EQ(help->text(), "？说明");
    EXPECT_EQ(help->toolTip(), "说明书：策略研究中心");
    help->click();
    EXPECT_EQ(opened_for, center.get());
}

}  // namespace
}  // namespace orrery::ui::research_center
