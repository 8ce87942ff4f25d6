// KLineWidget: construction, headers and progress bar, draw buttons and the chart context menu.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/render/palette.h"
#include "orrery/market/products.h"
#include "orrery/ui/kit/styled_dialog.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace orrery::chart {

namespace {

QColor hex(std::string_view s) { return QColor(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size()))); }

const QString kProgressQss = QStringLiteral(
    "QProgressBar {"
    " background: #071116;"
    " border: 0;"
    " color: #ffffff;"
    " font-size: 10px;"
    " font-weight: bold;"
    " text-align: center;"
    "}"
    "QProgressBar::chunk { background: #168dff; }");

const QString kDrawButtonQss = QStringLiteral(
    "QToolButton { background:#0c141a; color:#9fd8ff; border:1px solid #2a3a46; font-weight:bold; }"
    "QToolButton:hover { background:#1e3544; }"
    "QToolButton:checked { background:#125d96; color:#ffffff; }");

struct DrawButtonSpec {
    const char* mode;
    const char* text;
    const char* tooltip;
};
constexpr DrawButtonSpec kDrawButtons[] = {
    {"hline", "─", "画横线：贯穿全图，价格吸附到最小变动价位（一跳）"},
    {"vline", "│", "画竖线：吸附到K线"},
    {"segment", "╱", "画线段：起点/终点吸附到 K线×一跳 网格"},
};

QTimer* make_timer(QObject* parent, int interval_ms, bool single_shot) {
    auto* t = new QTimer(parent);
    t->setInterval(interval_ms);
    t->setSingleShot(single_shot);
    return t;
}

}  // namespace

KLineWidget::KLineWidget(QWidget* parent) : QWidget(parent) {
    build_headers();

    graphics = new ChartSurface(this);
    graphics->kline_widget = this;
    graphics->view = engine::ChartView::kline();
    build_rows();

    mouse_move_timer = make_timer(this, 40, true);
    connect(mouse_move_timer, &QTimer::timeout, this, &KLineWidget::process_pending_price_mouse_move);
    axis_info_position_timer = make_timer(this, 16, true);
    connect(axis_info_position_timer, &QTimer::timeout, this, &KLineWidget::flush_axis_info_positions);

    ensure_price_text_items();

    overlay_refresh_timer = make_timer(this, 260, true);
    connect(overlay_refresh_timer, &QTimer::timeout, this, &KLineWidget::refresh_visible_overlays);

    yfit_timer = make_timer(this, 40, true);
    main_chain_overlay_timer = make_timer(this, 120, true);
    connect(main_chain_overlay_timer, &QTimer::timeout, this, &KLineWidget::refresh_main_chain_overlays);

    connect_axis_info_positions();
    install_navigation();
    install_context_menu();

    // The pointer moves the crosshair (shown or not), then the hover handling runs.
    connect(graphics, &ChartSurface::mouse_moved, this, [this](QPointF pos) { update_crosshair_at(pos); });
    connect(graphics, &ChartSurface::mouse_moved, this, &KLineWidget::on_price_mouse_moved);
    crosshair_armed = false;
    connect(graphics, &ChartSurface::mouse_clicked, this, &KLineWidget::on_scene_clicked_toggle_crosshair);
    install_wheel_zoom_policy();
    install_quantized_drag();
    apply_crosshair_visibility();

    DrawingManager::Hooks drawing_hooks;
    drawing_hooks.bars = [this]() -> const frame::BarFrame& { return current_df; };
    drawing_hooks.sync_buttons = [this](const QString& mode) { sync_draw_buttons(mode); };
    drawing_hooks.notice = [this](const QString& text) { emit status_message(text); };
    drawing_hooks.menu_parent = this;
    drawing_manager = std::make_unique<DrawingManager>(*graphics, ax_price.row, std::move(drawing_hooks));
    // After the chart's own handlers, so the crosshair toggle still sees the mode a click may end.
    connect(graphics, &ChartSurface::mouse_moved, this, [this](QPointF pos) { drawing_manager->on_mouse_moved(pos); });
    connect(graphics, &ChartSurface::mouse_clicked, this,
            [this](const SceneClick& click) { drawing_manager->on_clicked(click); });

    build_draw_buttons();
    graphics->installEventFilter(this);

    escape_shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape_shortcut, &QShortcut::activated, this, [this] { drawing_manager->cancel_mode(); });
    delete_shortcut = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    delete_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(delete_shortcut, &QShortcut::activated, this, [this] { drawing_manager->delete_last_touched(); });

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(progress);
    layout_->addWidget(header_row);
    model_row = new QWidget(this);
    model_row_layout = new QHBoxLayout(model_row);
    model_row_layout->setContentsMargins(0, 0, 0, 0);
    model_row_layout->setSpacing(0);
    model_row_layout->addWidget(model_label, 1);
    model_row_layout->addWidget(exec_price_label, 0);
    layout_->addWidget(model_row);
    layout_->addWidget(graphics, 1);
}

// The trade tip and the navigation label: hidden yellow labels on the price row, made again after a
// new frame reset the row.
void KLineWidget::ensure_price_text_items() {
    OverlayItem label;
    label.shape = OverlayShape::Label;
    label.row = ax_price.row;
    label.color = hex("#ffff00");
    label.anchor = QPointF(0.0, 1.0);
    label.visible = false;
    label.hit_testable = false;
    if (graphics->overlays.find(trade_tip) == nullptr) {
        label.z = 320;
        trade_tip = graphics->overlays.add(label);
    }
    if (graphics->overlays.find(navigation_label) == nullptr) {
        label.z = 330;
        navigation_label = graphics->overlays.add(label);
    }
}

KLineWidget::~KLineWidget() {
    // The buttons may still be unplaced (no parent): they go with the chart then.
    for (auto& [mode, button] : draw_buttons) {
        if (!button.isNull() && button->parent() == nullptr) delete button.data();
    }
}

void KLineWidget::build_headers() {
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);  // not the bar's reset value (-1), which would read "-1%"
    progress->setTextVisible(true);
    progress->setFixedHeight(16);
    progress->setStyleSheet(kProgressQss);
    progress->hide();
    progress_opacity = new QGraphicsOpacityEffect(progress);
    progress->setGraphicsEffect(progress_opacity);
    progress_fade = new QPropertyAnimation(progress_opacity, "opacity", this);
    progress_fade->setDuration(650);
    connect(progress_fade, &QPropertyAnimation::finished, this, [this] {
        if (progress) progress->hide();
    });
    progress_heartbeat_timer = make_timer(this, 650, false);
    connect(progress_heartbeat_timer, &QTimer::timeout, this, &KLineWidget::pulse_progress);

    instrument_label = new QLabel(QStringLiteral("等待加载"), this);
    instrument_label->setStyleSheet(QStringLiteral(
        "background:#050505;color:#ffff00;border-bottom:1px solid #9a1a12;font-size:14px;font-weight:bold;"
        "padding-left:4px;"));
    instrument_label->setFixedHeight(20);
    model_label = new QLabel(QStringLiteral("模型: 等待回测"), this);
    model_label->setStyleSheet(QStringLiteral(
        "background:#050505;color:#dce7ee;border-bottom:1px solid #20282e;font-size:12px;padding-left:4px;"));
    model_label->setFixedHeight(18);
    exec_price_label = new QLabel(QString(), this);
    exec_price_label->setStyleSheet(QStringLiteral(
        "background:#050505;color:#e8fbff;border-bottom:1px solid #20282e;font-size:12px;font-weight:bold;"
        "padding-right:8px;padding-left:8px;"));
    exec_price_label->setFixedHeight(18);
    exec_price_label->setToolTip(
        QStringLiteral("开仓/平仓执行价方式（信=信号价 对=对手价 超=超价 市=市价）；策略树右键可改"));

    header_row = new QWidget(this);
    header_row->setFixedHeight(20);
    header_row->setStyleSheet(QStringLiteral("background:#050505;border-bottom:1px solid #9a1a12;"));
    header_layout = new QHBoxLayout(header_row);
    header_layout->setContentsMargins(0, 0, 2, 0);
    header_layout->setSpacing(2);
    instrument_label->setParent(header_row);
    instrument_label->setStyleSheet(QStringLiteral(
        "background:transparent;color:#ffff00;border:0;font-size:14px;font-weight:bold;padding-left:4px;"));
    header_layout->addWidget(instrument_label, 1);
}

void KLineWidget::build_rows() {
    graphics->axs = {ax_price.row, ax_volume.row, ax_macd.row};
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd, ax_position, ax_equity}) style_axis(ax);
}

void KLineWidget::build_draw_buttons() {
    draw_buttons.clear();
    for (const auto& spec : kDrawButtons) {
        const QString mode = QString::fromUtf8(spec.mode);
        auto* button = new QToolButton();
        button->setText(QString::fromUtf8(spec.text));
        button->setToolTip(QString::fromUtf8(spec.tooltip));
        button->setCheckable(true);
        button->setFixedSize(24, 18);
        button->setStyleSheet(kDrawButtonQss);
        connect(button, &QToolButton::clicked, this, [this, mode] { on_draw_button(mode); });
        draw_buttons.emplace_back(mode, button);
    }
}

QToolButton* KLineWidget::draw_button(const QString& mode) const {
    for (const auto& [m, button] : draw_buttons) {
        if (m == mode) return button.data();
    }
    return nullptr;
}

// Every row shares the renderer's look (axis pen, tick texts, grid strength, background), so a row
// needs nothing of its own; an axis that is not part of the chart is ignored.
void KLineWidget::style_axis(const ChartAxis& ax) {
    if (graphics == nullptr || graphics->view.axis(ax.row, ax.axis) == nullptr) return;
    graphics->update();
}

void KLineWidget::connect_axis_info_positions() {
    connect(graphics, &ChartSurface::range_changed, this, [this] { schedule_overlay_refresh(); });
}

// ---- headers ---------------------------------------------------------------------------------------

void KLineWidget::set_instrument_header(const QString& text) { instrument_label->setText(text); }

void KLineWidget::set_model_header(const QString& text, const QString& exec_price) {
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString full = text.split(kSpaces, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // Lengths count code points, not UTF-16 units.
    const QList<uint> points = full.toUcs4();
    QString shown = full;
    if (points.size() > 220) {
        shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 217) +
                QStringLiteral("...");
    }
    model_label->setToolTip(shown != full ? full : QString());
    model_label->setText(shown);
    exec_price_label->setText(exec_price);
}

// ---- progress ----------------------------------------------------------------------------------------

bool KLineWidget::progress_alive() const { return progress && progress_opacity && progress_heartbeat_timer; }

void KLineWidget::set_progress_text(int value) {
    progress->setFormat(progress_label + QLatin1Char(' ') + QString::number(value) + QLatin1Char('%'));
}

void KLineWidget::start_progress(const QString& label) {
    if (!progress_alive()) return;
    progress_label = label;
    if (progress_fade) progress_fade->stop();
    progress_opacity->setOpacity(1.0);
    progress->setValue(0);
    set_progress_text(0);
    progress->show();
    progress_heartbeat_timer->start();
}

void KLineWidget::pulse_progress() {
    if (!progress_alive()) return;
    if (!progress->isVisible()) {
        progress_heartbeat_timer->stop();
        return;
    }
    const int value = progress->value();
    if (value < 24) {
        progress->setValue(value + 1);
        set_progress_text(value + 1);
    }
}

void KLineWidget::set_progress(const QVariant& value) {
    if (!progress_alive()) return;
    bool ok = false;
    const double d = value.toDouble(&ok);
    int v = ok && std::isfinite(d) ? static_cast<int>(std::clamp(std::trunc(d), -1.0, 101.0)) : 0;
    v = std::clamp(v, 0, 100);
    if (!progress->isVisible()) progress->show();
    if (v < 100) v = std::max(v, progress->value());
    progress_opacity->setOpacity(1.0);
    progress->setValue(v);
    set_progress_text(v);
}

void KLineWidget::set_progress_label(const QString& label) {
    progress_label = label;
    if (!progress_alive()) return;
    set_progress_text(progress->value());
}

void KLineWidget::finish_progress() {
    if (!progress_alive()) return;
    progress_heartbeat_timer->stop();
    if (progress_fade) progress_fade->stop();
    progress->setValue(100);
    set_progress_text(100);
    progress_opacity->setOpacity(0.0);
    progress->hide();
}

// ---- draw buttons and drawing context -------------------------------------------------------------------

void KLineWidget::on_draw_button(const QString& mode) {
    if (drawing_manager->active_mode() == mode) {
        drawing_manager->cancel_mode();
        return;
    }
    drawing_manager->start_mode(mode);
    sync_draw_buttons(mode);
}

void KLineWidget::sync_draw_buttons(const QString& active_mode) {
    for (auto& [mode, button] : draw_buttons) {
        if (button.isNull()) continue;
        const bool blocked = button->blockSignals(true);
        button->setChecked(mode == active_mode);
        button->blockSignals(blocked);
    }
}

void KLineWidget::set_drawing_context(const QString& symbol, const QString& period) {
    drawing_manager->set_context(symbol, period);
}

void KLineWidget::set_drawings_file(const std::filesystem::path& file) { drawing_manager->set_store_file(file); }

// ---- context menu --------------------------------------------------------------------------------------

void KLineWidget::install_context_menu() {
    graphics->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(graphics, &QWidget::customContextMenuRequested, this, &KLineWidget::show_chart_context_menu);
}

std::unique_ptr<QMenu> KLineWidget::build_chart_context_menu(const QPoint& pos) {
    QString current_period;
    int current_years = 0;
    try {
        if (period_provider) current_period = period_provider();
        if (years_provider) {
            const QVariant y = years_provider();
            bool ok = false;
            const double d = y.toString().trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(d)) return nullptr;
            current_years = static_cast<int>(d);
        }
    } catch (...) {
        return nullptr;  // a failing provider ends the right click without a menu
    }

    auto menu = std::make_unique<QMenu>(graphics);
    ui::style_context_menu(menu.get());

    QMenu* periods = menu->addMenu(QStringLiteral("周期"));
    for (std::string_view p : market::PERIODS) {
        const QString period = QString::fromUtf8(p.data(), static_cast<qsizetype>(p.size()));
        QAction* a = periods->addAction(QString::fromStdString(market::period_display_name(p)));
        a->setCheckable(true);
        a->setChecked(period == current_period);
        connect(a, &QAction::triggered, this, [this, period] { emit period_change_requested(period); });
    }
    QMenu* years = menu->addMenu(QStringLiteral("数据年限"));
    for (int y = 1; y <= 20; ++y) {
        QAction* a = years->addAction(QString::number(y) + QStringLiteral("年"));
        a->setCheckable(true);
        a->setChecked(y == current_years);
        connect(a, &QAction::triggered, this, [this, y] { emit years_change_requested(y); });
    }
    menu->addSeparator();

    auto add_toggle = [&](const QString& text, bool checked, void (KLineWidget::*setter)(bool)) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        a->setChecked(checked);
        connect(a, &QAction::toggled, this, [this, setter](bool on) { (this->*setter)(on); });
        return a;
    };
    add_toggle(QStringLiteral("显示策略指标"), show_strategy_indicators, &KLineWidget::set_strategy_indicators_visible);
    add_toggle(QStringLiteral("显示交易标记"), show_trade_marks, &KLineWidget::set_trade_marks_visible);
    add_toggle(QStringLiteral("显示均线"), show_base_mas, &KLineWidget::set_base_mas_visible)
        ->setEnabled(!ma_items.empty() || current_strategy_id.isEmpty());
    add_toggle(QStringLiteral("显示主连换月线"), show_main_chain_lines, &KLineWidget::set_main_chain_lines_visible);
    add_toggle(QStringLiteral("成交量/持仓量副图"), show_volume_subplot, &KLineWidget::set_volume_subplot_visible);
    add_toggle(QStringLiteral("MACD副图"), show_macd_subplot, &KLineWidget::set_macd_subplot_visible);
    menu->addSeparator();

    connect(menu->addAction(QStringLiteral("跳转到日期...")), &QAction::triggered, this,
            [this] { jump_to_date_dialog(); });
    QAction* prev = menu->addAction(QStringLiteral("上一个信号"));
    prev->setEnabled(!current_trades.empty());
    connect(prev, &QAction::triggered, this, [this] { emit trade_step_requested(-1); });
    QAction* next = menu->addAction(QStringLiteral("下一个信号"));
    next->setEnabled(!current_trades.empty());
    connect(next, &QAction::triggered, this, [this] { emit trade_step_requested(1); });
    connect(menu->addAction(QStringLiteral("回到最新")), &QAction::triggered, this, [this] { go_to_latest(); });
    connect(menu->addAction(QStringLiteral("全览")), &QAction::triggered, this, [this] { view_all_bars(); });
    menu->addSeparator();

    QAction* details = menu->addAction(QStringLiteral("本K线详情..."));
    details->setEnabled(!current_df.empty());
    connect(details, &QAction::triggered, this, [this, pos] { show_bar_details(pos); });
    menu->addSeparator();

    QAction* sim = menu->addAction(QStringLiteral("添加到仿真交易"));
    sim->setEnabled(!current_strategy_id.isEmpty());
    connect(sim, &QAction::triggered, this, [this] { emit add_to_sim_trading_requested(); });
    return menu;
}

void KLineWidget::show_chart_context_menu(const QPoint& pos) {
    if (const auto item = drawing_manager->item_at_scene_pos(QPointF(pos))) {
        drawing_manager->show_line_menu(*item, graphics->mapToGlobal(pos));
        return;
    }
    std::unique_ptr<QMenu> menu = build_chart_context_menu(pos);
    if (!menu) return;
    // An entry may close the chart while the menu runs; the menu then went with its parent.
    QPointer<QMenu> guard(menu.get());
    menu->exec(graphics->mapToGlobal(pos));
    if (guard.isNull()) (void)menu.release();
}

}  // namespace orrery::chart
