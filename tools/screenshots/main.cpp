// Renders the shared dialog look, the start-up overlay and the code editor into PNG files for review:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/dev/tools/screenshots/orrery_screenshots docs/screenshots
//
// writes styled_dialog.png, startup_overlay.png, code_editor.png, kline_zoomed_out.png,
// kline_zoomed_in_crosshair.png, combat_review_detail.png, combat_review_overlay.png, report_tab.png,
// profile_tab.png, detailed_report_costs.png, detailed_report_months.png, strategy_tree_family.png
// strategy_tree_tags.png, research_center.png, research_detail.png, kline_trades_hover.png and
// kline_drawings.png into the given
// folder (default "docs/screenshots"). The dialog kit writes its icon files into the runtime folder, so the tool
// points the installation root at a temporary folder first and leaves the real one untouched.
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyleFactory>
#include <QSyntaxHighlighter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ai_chat_shots.h"
#include "ai_workshop_shots.h"
#include "combat_review_shots.h"
#include "kline_overlay_shots.h"
#include "main_window_shots.h"
#include "report_shots.h"
#include "strategy_tree_shots.h"
#include "studio_shots.h"
#include "research_center_shots.h"
#include "result_viewer_shots.h"
#include "batch_shots.h"
#include "aux_windows_shots.h"
#include "equity_ai_shots.h"
#include "ai_workshop_window_shots.h"
#include "demo_data/demo_data.h"
#include "orrery/chart/kline_widget.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/kit/startup_overlay.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace {

using namespace orrery::ui;

// Lets pending layout and paint work finish before grabbing.
void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    settle();
    const QString path = folder.filePath(name);
    const bool ok = widget.grab().save(path, "PNG");
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

bool shoot_styled_dialog(const QDir& folder) {
    StyledDialog dialog(QStringLiteral("策略参数"), QStringLiteral("双均线趋势 · 螺纹钢主连 RB9999，修改后对新的回测生效。"),
                        nullptr, QStringLiteral("StrategyParameterDialog"));
    auto* search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("搜索参数"));
    search->setFixedWidth(150);
    dialog.add_title_widget(search);

    auto* basics = new FormSection(QStringLiteral("基本参数"));
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    auto* name = new QLineEdit(QStringLiteral("双均线趋势 #2"));
    auto* period = new QComboBox;
    period->addItems({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("15"), QStringLiteral("30"),
                      QStringLiteral("1小时"), QStringLiteral("1交易日")});
    period->setCurrentIndex(2);
    auto* fast = guard_wheel(new QSpinBox);
    fast->setRange(1, 500);
    fast->setValue(12);
    auto* stop = guard_wheel(new QDoubleSpinBox);
    stop->setRange(0, 20);
    stop->setSuffix(QStringLiteral(" %"));
    stop->setValue(1.5);
    form->addRow(QStringLiteral("名称"), name);
    form->addRow(QStringLiteral("周期"), period);
    form->addRow(QStringLiteral("快线周期"), fast);
    form->addRow(QStringLiteral("止损比例"), stop);
    basics->add_layout(form);
    dialog.body_layout->addWidget(basics);

    auto* timing = new FormSection(QStringLiteral("持仓与平仓"));
    auto* close_early = new QCheckBox(QStringLiteral("日内策略：收盘前平仓"));
    close_early->setChecked(true);
    timing->add_widget(close_early);
    timing->add_widget(new QCheckBox(QStringLiteral("夜盘不开新仓")));
    timing->add_widget(new HintLabel(QStringLiteral("收盘前 5 分钟平掉全部持仓；参数保存在策略树中，回测与模拟交易共用。")));
    dialog.body_layout->addWidget(timing);
    dialog.body_layout->addStretch(1);

    dialog.add_left_button(QStringLiteral("恢复默认"));
    dialog.add_buttons(QStringLiteral("保存"));
    dialog.resize(560, 460);
    dialog.show();
    const bool ok = save(dialog, folder, QStringLiteral("styled_dialog.png"));
    dialog.hide();
    return ok;
}

// A main-window stand-in with enough content that the veil over it shows.
void fill_main_window(QMainWindow& window) {
    window.setWindowTitle(QStringLiteral("栖梧量化策略研究中心 v6.2.7"));
    window.setStyleSheet(QStringLiteral(
        "QMainWindow, QWidget { background: #050606; color: #dce7ee; }"
        "QTableWidget { gridline-color: #1d2a32; border: 1px solid #1d2a32; }"
        "QHeaderView::section { background: #0d161c; color: #7fd7ff; border: 0; padding: 4px; }"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* heading = new QLabel(QStringLiteral("RB9999 螺纹钢主连 · 15 分钟 · 双均线趋势"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; color: #ffe14d;"));
    layout->addWidget(heading);
    auto* table = new QTableWidget(14, 5);
    table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("方向"), QStringLiteral("开仓价"),
                                      QStringLiteral("平仓价"), QStringLiteral("盈亏")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString time = QStringLiteral("2026-03-%1 09:%2")
                                 .arg(row + 2, 2, 10, QLatin1Char('0'))
                                 .arg(row * 4 % 60, 2, 10, QLatin1Char('0'));
        table->setItem(row, 0, new QTableWidgetItem(time));
        table->setItem(row, 1, new QTableWidgetItem(row % 3 == 0 ? QStringLiteral("空") : QStringLiteral("多")));
        table->setItem(row, 2, new QTableWidgetItem(QString::number(3520 + row * 7)));
        table->setItem(row, 3, new QTableWidgetItem(QString::number(3531 + row * 5)));
        table->setItem(row, 4, new QTableWidgetItem(QString::number((row % 4 - 1) * 110)));
    }
    layout->addWidget(table);
    window.setCentralWidget(central);
}

bool shoot_startup_overlay(const QDir& folder) {
    QMainWindow window;
    fill_main_window(window);
    window.resize(1000, 620);
    auto* overlay = new StartupOverlay(&window);
    overlay->begin({QStringLiteral("载入主图与策略"), QStringLiteral("恢复交易工作台")});
    window.show();
    settle();
    // A click while loading: swallowed, with the hint that it was not queued.
    const QPointF middle = QRectF(overlay->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, middle, overlay->mapToGlobal(middle), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    return save(window, folder, QStringLiteral("startup_overlay.png"));
}


// A host's highlighter in miniature: keywords, strings and comments, as the studio attaches its own.
class MiniPythonHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override {
        static const QRegularExpression keyword(QStringLiteral(
            "\\b(def|class|return|if|elif|else|for|in|import|from|and|or|not|None|self|True|False)\\b"));
        static const QRegularExpression string(QStringLiteral("\"[^\"]*\"|'[^']*'"));
        static const QRegularExpression comment(QStringLiteral("#.*$"));
        apply(text, keyword, QColor(QStringLiteral("#c792ea")));
        apply(text, string, QColor(QStringLiteral("#c3e88d")));
        apply(text, comment, QColor(QStringLiteral("#5f7a87")));
    }

private:
    void apply(const QString& text, const QRegularExpression& re, const QColor& colour) {
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), colour);
        }
    }
};

bool shoot_code_editor(const QDir& folder) {
    CodeEditor editor;
    editor.setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #0b1016; color: #d6e2ea; border: 1px solid #1d2a32;"
        " selection-background-color: #264f78; }"));
    new MiniPythonHighlighter(editor.document());
    editor.setPlainText(QStringLiteral(
        "# 双均线趋势：快线上穿慢线做多，下穿做空\n"
        "import numpy as np\n"
        "\n"
        "PARAMS = {\n"
        "    \"fast\": 12,\n"
        "    \"slow\": 48,\n"
        "    \"stop_pct\": 1.5,\n"
        "}\n"
        "\n"
        "\n"
        "def moving_average(values, window):\n"
        "    if len(values) < window:\n"
        "        return np.nan\n"
        "    return float(np.mean(values[-window:]))\n"
        "\n"
        "\n"
        "class DualMaTrend:\n"
        "    \"\"\"快慢均线交叉，带百分比止损。\"\"\"\n"
        "\n"
        "    def __init__(self, params=None):\n"
        "        self.params = dict(PARAMS, **(params or {}))\n"
        "        self.closes = []\n"
        "        self.position = 0\n"
        "\n"
        "    def on_bar(self, bar):\n"
        "        self.closes.append(bar[\"close\"])\n"
        "        fast = moving_average(self.closes, self.params[\"fast\"])\n"
        "        slow = moving_average(self.closes, self.params[\"slow\"])\n"
        "        if np.isnan(slow):\n"
        "            return None\n"
        "        if fast > slow and self.position <= 0:\n"
        "            self.position = 1\n"
        "            return \"开多\"\n"
        "        if fast < slow and self.position >= 0:\n"
        "            self.position = -1\n"
        "            return \"开空\"\n"
        "        return None\n"));
    editor.resize(760, 540);
    editor.show();
    settle();
    const QTextDocument* doc = editor.document();
    for (const int line : {3, 10, 19, 28}) editor.fold(doc->findBlockByNumber(line));
    QTextCursor cursor(doc->findBlockByNumber(30));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    editor.setFocus();
    return save(editor, folder, QStringLiteral("code_editor.png"));
}

// The K-line chart on demo 15-minute bars of L9999: zoomed out over the whole slice, and zoomed in
// with the crosshair armed on a bar.
bool shoot_kline(const QDir& folder) {
    using namespace orrery;
    const demo::SeriesSpec* spec = demo::find_series("L9999");
    if (spec == nullptr) return false;
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 60);
    const frame::BarFrame bars = demo::aggregate_15m(demo::generate_minute_bars(*spec, days));

    chart::KLineWidget chart;
    chart.set_instrument_header(QStringLiteral("L9999 聚乙烯主连 · 15分钟"));
    chart.set_model_header(QStringLiteral("模型: 双均线趋势 #2  快线 12  慢线 48"), QStringLiteral("信/信"));
    std::vector<double> equity(bars.rows());
    const auto& close = bars.numbers("close");
    for (std::size_t i = 0; i < equity.size(); ++i) equity[i] = 100000.0 + (close[i] - close[0]) * 5.0;
    chart.set_equity_series(equity);
    chart.resize(1200, 720);
    chart.show();
    settle();
    chart.plot(bars);
    settle();

    const std::size_t n = bars.rows();
    chart.graphics->set_x_range(chart::engine::XRange{-0.5, static_cast<double>(n) + 4.5});
    for (const auto& ax : chart.crosshair_axes()) chart.set_axis_window(ax, 0.0, static_cast<double>(n - 1), true);
    const bool out_ok = save(chart, folder, QStringLiteral("kline_zoomed_out.png"));

    const double left = static_cast<double>(n) - 90.5;
    chart.graphics->set_x_range(chart::engine::XRange{left, static_cast<double>(n) + 4.5});
    for (const auto& ax : chart.crosshair_axes()) {
        chart.set_axis_window(ax, left + 0.5, static_cast<double>(n - 1), true);
    }
    settle();
    const auto vp = chart.graphics->viewport(chart.ax_price);
    if (!vp) return false;
    const double bar = static_cast<double>(n) - 40.0;
    const QPointF at(vp->x_to_px(bar), vp->y_to_px(close[n - 40]));
    chart.set_crosshair_armed(true, at);
    const bool in_ok = save(chart, folder, QStringLiteral("kline_zoomed_in_crosshair.png"));
    return out_ok && in_ok;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir install_root;
    if (!install_root.isValid()) return 1;
    qputenv("OR_PROJECT_DIR", install_root.path().toLocal8Bit());

    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    register_font_fallbacks();

    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
    if (!folder.exists() && !QDir().mkpath(folder.path())) return 1;
    const bool dialog_ok = shoot_styled_dialog(folder);
    const bool overlay_ok = shoot_startup_overlay(folder);
    const bool editor_ok = shoot_code_editor(folder);
    const bool kline_ok = shoot_kline(folder);
    const bool combat_ok = shoot_combat_review(folder, save);
    const bool report_ok = shoot_report_tabs(folder, save);
    const bool tree_ok = shoot_strategy_tree(folder, save);
    const bool studio_ok = shoot_studio(folder, save);
    const bool research_ok = shoot_research_center(folder, save);
    const bool kline_overlays_ok = shoot_kline_overlays(folder, save);
    const bool main_ok = shoot_main_window(folder, save);
    const bool ai_chat_ok = shoot_ai_chat(folder, save);  // ai_chat_streaming.png, ai_chat_table.png
    const bool result_viewer_ok = shoot_result_viewer(folder, save);
    const bool aux_ok = shoot_aux_windows(folder, save) && shoot_equity_ai(folder, save);
    const bool ai_workshop_ok = shoot_ai_workshop_window(folder, save);
    const bool ai_dialogs_ok = shoot_ai_workshop(folder, save);  // ai_workshop_diff/history/compare/settings.png
    const bool batch_ok = shoot_batch_window(folder, save);  // batch_tasks_running.png, batch_results.png
    return dialog_ok && overlay_ok && editor_ok && kline_ok && combat_ok && report_ok && tree_ok && studio_ok &&
                   research_ok && kline_overlays_ok && main_ok && ai_chat_ok && result_viewer_ok &&
                   aux_ok && ai_workshop_ok && ai_dialogs_ok && batch_ok
               ? 0
               : 1;
}
