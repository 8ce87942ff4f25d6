// The research centre's table: refresh and rebuild, the painters of group and strategy rows, the
// frozen first column, the pinned group bands, context menus, highlighting and single-cell repaint.
#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include "orrery/market/products.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/research_center/center_look.h"
#include "orrery/ui/research_center/research_center.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QString column_title(const std::string& symbol) {  // _列名
    const std::string name = market::symbol_short_name(symbol);
    return q(name.empty() ? symbol : name);
}

// The shortest pause between two progress repaints while the table is built.
constexpr qint64 PROGRESS_PAINT_MS = 50;

QString group_range(const std::string& name) { return QStringLiteral("「") + q(name) + QStringLiteral("」组"); }

// Holds a widget's painting (and its children's) for a scope; the previous state comes back at
// the end, however the scope is left.
class UpdatesHeld {
public:
    explicit UpdatesHeld(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
    ~UpdatesHeld() { w_->setUpdatesEnabled(was_); }
    UpdatesHeld(const UpdatesHeld&) = delete;
    UpdatesHeld& operator=(const UpdatesHeld&) = delete;

private:
    QWidget* w_;
    bool was_;
};

}  // namespace

// ---- refresh and rebuild -------------------------------------------------------------------------------

void ResearchCenter::refresh() {
    if (assembling_) {
        refresh_pending_ = true;
        return;
    }
    research::顶栏说法结果 captions;
    try {
        m_ = std::make_shared<const research::矩阵>(
            research::组装(ctx_.strategies, ctx_.symbols, period_, *ledger_, slippage_, segment_, years_));
        rebuild_table();
        captions = research::顶栏说法(*m_, *ledger_);
    } catch (const std::exception& e) {
        // An unreadable ledger: the window says so and keeps working with what it shows.
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
        update_window_control_enabled();
        return;
    }
    run_blanks_button_->setText(q(captions.跑全部空格));
    run_blanks_button_->setEnabled(captions.有空格 && worker_ == nullptr && verify_worker_ == nullptr);
    rerun_all_button_->setText(q(captions.重跑全部));
    hover_stats_ = hover_statistics(period_, slippage_, segment_, years_, captions.统计);
    stats_label_->setText(QString());
    try {
        update_status_line(captions.统计);
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
    }
    update_window_range_label();
    update_window_control_enabled();
}

void ResearchCenter::rebuild_table() {
    assembling_ = true;
    try {
        rebuild_table_inner();
    } catch (...) {
        assembling_ = false;
        throw;
    }
    assembling_ = false;
    if (refresh_pending_) {
        refresh_pending_ = false;
        QTimer::singleShot(0, this, [this] { refresh(); });
    }
}

void ResearchCenter::rebuild_table_inner() {
    if (!m_) return;  // no book could be read yet
    const int v = table_->verticalScrollBar()->value();
    const int h = table_->horizontalScrollBar()->value();
    if (QWidget* focus = QApplication::focusWidget(); focus && (focus == table_ || table_->isAncestorOf(focus))) {
        focus->clearFocus();
    }
    const std::vector<std::string> symbols = m_->品种们();
    // The table is not painted while it is rebuilt: the assembly progress below repaints its bar
    // after every group, and a window repaint would otherwise draw the half-built table each time.
    // It is painted once, whole, when updates come back on.
    const UpdatesHeld held(table_);
    // The header keeps its items: the columns are the same symbols from one book to the next, and
    // re-labelling them makes the header measure every section again.
    table_->clearContents();
    table_->clearSpans();
    table_->setRowCount(0);
    row_index_.clear();
    group_buttons_.clear();
    clear_bands();

    table_->setColumnCount(static_cast<int>(symbols.size()) + 1);
    QStringList headers{QStringLiteral("策略 ＼ 品种（主连）")};
    for (const std::string& s : symbols) headers << column_title(s);
    bool same_headers = true;
    for (int c = 0; c < headers.size() && same_headers; ++c) {
        const QTableWidgetItem* header = table_->horizontalHeaderItem(c);
        same_headers = header != nullptr && header->text() == headers[c];
    }
    if (!same_headers) table_->setHorizontalHeaderLabels(headers);
    symbol_names_.clear();
    symbol_names_.reserve(symbols.size());
    for (const std::string& s : symbols) symbol_names_.emplace_back(s, q(s));

    if (!expanded_) {
        std::set<std::string> names;
        if (m_->总格子() <= FOLD_THRESHOLD) {
            for (const auto& g : m_->组们) names.insert(g.名字);
        } else if (!m_->组们.empty()) {
            names.insert(m_->组们.front().名字);
        }
        expanded_ = std::move(names);
    }
    int rows = 0;
    for (const auto& g : m_->组们) {
        rows += 1 + (expanded_->count(g.名字) != 0 ? static_cast<int>(g.行们.size()) : 0);
    }
    table_->setRowCount(rows);

    const QFontMetrics fm(table_->font());
    int widest = m_->组们.empty() ? 200 : 0;
    for (const auto& g : m_->组们) widest = std::max(widest, fm.horizontalAdvance(QStringLiteral("▼ ") + q(g.标题())));
    group_title_width_ = widest + 12;

    const int group_count = static_cast<int>(m_->组们.size());
    // A running job owns the progress bar; the build then shows none of its own.
    const bool show_progress = worker_ == nullptr && verify_worker_ == nullptr && group_count > 1;
    if (show_progress) {
        switch_status_to_progress(true);
        progress_->setMaximum(group_count);
    }
    QElapsedTimer since_paint;
    since_paint.start();
    int row = 0;
    int gi = 0;
    for (const auto& g : m_->组们) {
        ++gi;
        paint_group_row(row++, g, static_cast<int>(symbols.size()), band_for(static_cast<std::size_t>(gi - 1)));
        if (expanded_->count(g.名字) != 0) {
            for (const auto& line : g.行们) paint_strategy_row(row++, line);
        }
        if (show_progress) {
            progress_->setValue(gi);
            progress_->setFormat(QStringLiteral("正在组装【") + q(market::period_short_name(period_)) +
                                 QStringLiteral(" · 滑点") + QString::number(slippage_) + QStringLiteral("跳】矩阵…（") +
                                 QString::number(gi) + QStringLiteral("/") + QString::number(group_count) +
                                 QStringLiteral(" 组）"));
            // A build slow enough to watch shows its progress as it goes; a quick one is over before
            // a frame of it would be seen, and each synchronous repaint costs a window repaint.
            if (since_paint.elapsed() >= PROGRESS_PAINT_MS) {
                progress_->repaint();
                since_paint.restart();
            }
        }
    }
    if (show_progress) {
        switch_status_to_progress(false);
        progress_->setFormat(QString());
    }
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    for (int c = 1; c <= static_cast<int>(symbols.size()); ++c) {
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
        table_->setColumnWidth(c, 52);
    }
    sync_frozen_column();
    table_->verticalScrollBar()->setValue(v);
    table_->horizontalScrollBar()->setValue(h);
    QPointer<QTableWidget> table(table_);
    QTimer::singleShot(0, this, [table, v, h] {
        if (!table) return;
        table->verticalScrollBar()->setValue(v);
        table->horizontalScrollBar()->setValue(h);
    });
}

// ---- painters ---------------------------------------------------------------------------------------

ResearchCenter::GroupBand& ResearchCenter::band_for(std::size_t index) {
    while (band_pool_.size() <= index) {
        auto slot = std::make_unique<GroupBand>();
        GroupBand* b = slot.get();
        b->band = new QWidget(band_overlay());
        b->band->setObjectName(QStringLiteral("groupBand"));
        b->band->setStyleSheet(QStringLiteral("QWidget#groupBand { background:") + QString::fromLatin1(GROUP_BG) +
                               QStringLiteral("; border-top:2px solid ") + QString::fromLatin1(GROUP_LINE) +
                               QStringLiteral("; }QLabel { background:transparent; }"));
        auto* layout = new QHBoxLayout(b->band);
        layout->setContentsMargins(6, 1, 8, 1);
        layout->setSpacing(6);
        auto button = [](const char* object_name) {
            auto* pb = new QPushButton;
            pb->setObjectName(QString::fromLatin1(object_name));
            pb->setFocusPolicy(Qt::NoFocus);
            pb->setCursor(Qt::PointingHandCursor);
            return pb;
        };
        b->title = button("groupTitleButton");
        b->buttons.run = button("groupRunButton");
        b->buttons.rerun = button("groupRerunButton");
        b->buttons.verify = button("groupVerifyButton");
        b->buttons.verify->setText(QStringLiteral("✓ 验证本组"));
        // The band's group is read at the click: a rebuild may have given the band another group.
        connect(b->title, &QPushButton::clicked, this, [this, b] {
            const std::string name = b->name;
            toggle_group(name);
        });
        connect(b->buttons.run, &QPushButton::clicked, this, [this, b] {
            const std::vector<std::string> ids = b->ids;
            run_cells(ids, ctx_.symbols, false, group_range(b->name));
        });
        connect(b->buttons.rerun, &QPushButton::clicked, this, [this, b] {
            const std::vector<std::string> ids = b->ids;
            run_cells(ids, ctx_.symbols, true, group_range(b->name));
        });
        connect(b->buttons.verify, &QPushButton::clicked, this, [this, b] {
            const std::vector<std::string> ids = b->ids;
            verify_cells(ids, group_range(b->name));
        });
        layout->addWidget(b->title);
        layout->addWidget(b->buttons.run);
        layout->addWidget(b->buttons.rerun);
        layout->addWidget(b->buttons.verify);
        layout->addStretch(1);
        b->band->show();
        band_pool_.push_back(std::move(slot));
    }
    return *band_pool_[index];
}

void ResearchCenter::paint_group_row(int row, const research::矩阵组& group, int columns, GroupBand& band) {
    const research::组按钮说法结果 captions = research::组按钮说法(group);
    table_->setSpan(row, 0, 1, columns + 1);
    row_index_[row] = &group;
    const bool open = !expanded_ || expanded_->count(group.名字) != 0;
    band.name = group.名字;
    band.ids = group.策略ids();
    const QString name = q(band.name);
    const bool idle = worker_ == nullptr && verify_worker_ == nullptr;

    QPushButton* title = band.title;
    title->setText(QString(open ? QStringLiteral("▼") : QStringLiteral("▶")) + QStringLiteral(" ") + q(group.标题()));
    if (band.title_width != group_title_width_) {
        title->setStyleSheet(QStringLiteral("QPushButton { color:#9fc4f5; font-weight:bold; background:transparent; border:0; "
                                            "text-align:left; padding:0; }QPushButton:hover { color:#cfe4ff; }"
                                            "QPushButton#groupTitleButton{min-width:%1px;max-width:%1px;}")
                                 .arg(group_title_width_));
        title->setFixedWidth(group_title_width_);
        band.title_width = group_title_width_;
    }
    title->setToolTip(QStringLiteral("点击") + (open ? QStringLiteral("收起") : QStringLiteral("展开")) +
                      QStringLiteral("这一组") + (open ? QString() : QStringLiteral("（折叠的组不占加载时间）")));

    QPushButton* run = band.buttons.run;
    run->setText(q(captions.跑本组空格));
    run->setEnabled(captions.有空格 && idle);
    // Measured in the toolkit's button font, as a freshly made button would be.
    const int w = std::max(98, QFontMetrics(QApplication::font(run)).horizontalAdvance(run->text()) + 2);
    if (band.run_width != w) {
        run->setStyleSheet(QStringLiteral("QPushButton#groupRunButton{min-width:%1px;max-width:%1px;}").arg(w));
        band.run_width = w;
    }
    run->setToolTip(QStringLiteral("只跑「") + name + QStringLiteral("」组里没试过的格子"));

    QPushButton* rerun = band.buttons.rerun;
    rerun->setText(q(captions.重跑本组));
    rerun->setEnabled(idle);
    rerun->setToolTip(QStringLiteral("把「") + name + QStringLiteral("」组全部推倒重跑"));

    QPushButton* verify = band.buttons.verify;
    verify->setEnabled(idle);
    verify->setToolTip(QStringLiteral("对「") + name + QStringLiteral("」组里跑过的格子逐个做严苛压力检验"));

    group_bands_[row] = band.band;
    group_buttons_[row] = band.buttons;

    auto* item = new QTableWidgetItem(QString());
    item->setBackground(QColor(QString::fromLatin1(GROUP_BG)));
    item->setFlags(Qt::ItemIsEnabled);
    table_->setItem(row, 0, item);
}

void ResearchCenter::paint_strategy_row(int row, const research::矩阵行& line) {
    auto* first = new QTableWidgetItem(QStringLiteral("　") + q(line.策略名));
    first->setData(ROLE_STRATEGY_ID, q(line.策略id));
    first->setBackground(QColor(QString::fromLatin1(FIRST_COL_BG)));
    first->setToolTip(plain_tooltip(q(line.策略名) + QStringLiteral("　（") + QString::number(line.空格数()) +
                                    QStringLiteral(" 格没试过）　右键可跑这一行")));
    table_->setItem(row, 0, first);
    row_index_[row] = &line;
    const QString id = q(line.策略id);
    int col = 1;
    for (const auto& cell : line.格子们) {
        // The row's cells are in column order, so the symbol names made once per rebuild serve.
        const auto k = static_cast<std::size_t>(col - 1);
        const QString symbol =
            k < symbol_names_.size() && symbol_names_[k].first == cell.品种 ? symbol_names_[k].second : q(cell.品种);
        table_->setItem(row, col, make_cell_item(std::shared_ptr<const research::矩阵格>(m_, &cell), col, id, symbol));
        ++col;
    }
}

void ResearchCenter::repaint_cell(const std::string& strategy_id, const std::string& symbol) {
    const QString id = q(strategy_id);
    const QString sym = q(symbol);
    for (int r = 0; r < table_->rowCount(); ++r) {
        const QTableWidgetItem* first = table_->item(r, 0);
        if (first == nullptr || first->data(ROLE_STRATEGY_ID).toString() != id) continue;
        for (int c = 1; c < table_->columnCount(); ++c) {
            const QTableWidgetItem* item = table_->item(r, c);
            if (item == nullptr || item->data(ROLE_SYMBOL).toString() != sym) continue;
            const research::矩阵格 g{strategy_id, symbol, newest(strategy_id, symbol)};
            table_->setItem(r, c, make_cell_item(g, c));
            return;
        }
        return;
    }
}

void ResearchCenter::highlight(const std::string& strategy_id, const std::string& symbol) {
    const QString id = q(strategy_id);
    const QString sym = q(symbol);
    for (int r = 0; r < table_->rowCount(); ++r) {
        for (int c = 0; c < table_->columnCount(); ++c) {
            QTableWidgetItem* item = table_->item(r, c);
            if (item == nullptr) continue;
            if (item->data(ROLE_SYMBOL).toString() == sym && item->data(ROLE_STRATEGY_ID).toString() == id) {
                table_->setCurrentItem(item);
                table_->scrollToItem(item);
                return;
            }
        }
    }
}

void ResearchCenter::toggle_group(const std::string& name) {
    if (!expanded_) expanded_ = std::set<std::string>{};
    if (expanded_->count(name) != 0) {
        expanded_->erase(name);
    } else {
        expanded_->insert(name);
    }
    rebuild_table();
}

// ---- frozen first column and bands --------------------------------------------------------------------

void ResearchCenter::install_frozen_column() {
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    frozen_ = new QTableView(table_);
    frozen_->setModel(table_->model());
    frozen_->setSelectionModel(table_->selectionModel());
    frozen_->setFocusPolicy(Qt::NoFocus);
    frozen_->verticalHeader()->hide();
    frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frozen_->setSelectionMode(QAbstractItemView::SingleSelection);
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    frozen_->setItemDelegate(new SlashDelegate(frozen_));
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(), &QScrollBar::setValue);
    connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, table_->verticalScrollBar(), &QScrollBar::setValue);
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
        if (index != 0 || frozen_ == nullptr) return;
        frozen_->setColumnWidth(0, size);
        update_frozen_geometry();
    });
    connect(frozen_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { on_double_click(index.row(), 0); });
    frozen_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(frozen_, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) { on_frozen_context_menu(pos); });
    table_->viewport()->installEventFilter(this);
    frozen_->viewport()->installEventFilter(this);
    frozen_->show();
    frozen_->raise();
}

void ResearchCenter::update_frozen_geometry() {
    if (frozen_ == nullptr) return;
    const int fw = table_->frameWidth();
    frozen_->setGeometry(fw, fw, table_->columnWidth(0),
                         table_->viewport()->height() + table_->horizontalHeader()->height());
}

void ResearchCenter::sync_frozen_column() {
    if (frozen_ == nullptr) return;
    frozen_->setColumnHidden(0, false);
    for (int c = 1; c < table_->columnCount(); ++c) {
        if (!frozen_->isColumnHidden(c)) frozen_->setColumnHidden(c, true);
    }
    frozen_->setColumnWidth(0, table_->columnWidth(0));
    for (int r = 0; r < table_->rowCount(); ++r) {
        const int h = table_->rowHeight(r);
        if (frozen_->rowHeight(r) != h) frozen_->setRowHeight(r, h);
    }
    update_frozen_geometry();
    reposition_bands();
}

QWidget* ResearchCenter::band_overlay() {
    if (band_layer_ == nullptr) {
        band_layer_ = new QWidget(table_);
        band_layer_->setObjectName(QStringLiteral("groupBandOverlay"));
        band_layer_->setStyleSheet(QStringLiteral("QWidget#groupBandOverlay { background: transparent; }"));
        band_layer_->installEventFilter(this);
        connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reposition_bands(); });
        band_layer_->show();
    }
    return band_layer_;
}

void ResearchCenter::clear_bands() {
    // The bands stay for the next table; those it does not use are hidden in reposition_bands.
    group_bands_.clear();
}

void ResearchCenter::reposition_bands() {
    if (band_layer_ == nullptr) return;
    const int fw = table_->frameWidth();
    const int hh = table_->horizontalHeader()->height();
    band_layer_->setGeometry(fw, fw + hh, table_->viewport()->width(), table_->viewport()->height());
    QRegion region;
    for (std::size_t i = group_bands_.size(); i < band_pool_.size(); ++i) band_pool_[i]->band->hide();
    for (auto& [row, band] : group_bands_) {
        const int y = table_->rowViewportPosition(row);
        const int h = table_->rowHeight(row);
        band->setGeometry(0, y, band_layer_->width(), h);
        const bool visible = y + h > 0 && y < band_layer_->height();
        band->setVisible(visible);
        if (visible) region += band->geometry();
    }
    // An empty mask would mean "no mask": a 1 x 1 region outside the layer takes no input at all.
    band_layer_->setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
    band_layer_->raise();
}

bool ResearchCenter::eventFilter(QObject* watched, QEvent* event) {
    if (table_ != nullptr && watched == table_->viewport() && event->type() == QEvent::Resize) {
        update_frozen_geometry();
        reposition_bands();
    }
    if (event->type() == QEvent::Wheel &&
        ((frozen_ != nullptr && watched == frozen_->viewport()) || (band_layer_ != nullptr && watched == band_layer_))) {
        QApplication::sendEvent(table_->viewport(), event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ResearchCenter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reposition_bands();
}

// ---- pointer -------------------------------------------------------------------------------------------

void ResearchCenter::on_double_click(int row, int col) {
    const QTableWidgetItem* item = table_->item(row, col);
    if (item == nullptr) return;
    const QString symbol = item->data(ROLE_SYMBOL).toString();
    if (symbol.isEmpty()) return;
    open_detail(item->data(ROLE_STRATEGY_ID).toString().toStdString(), symbol.toStdString());
}

void ResearchCenter::instant_tooltip(int row, int col) {
    const QTableWidgetItem* item = table_->item(row, col);
    const QString tip = item != nullptr ? item->toolTip() : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(QCursor::pos(), tip, table_->viewport());
}

// ---- menus ---------------------------------------------------------------------------------------------

QMenu* ResearchCenter::build_menu(QTableWidgetItem* item) {
    if (item == nullptr) return nullptr;
    const std::string id = item->data(ROLE_STRATEGY_ID).toString().toStdString();
    const std::string symbol = item->data(ROLE_SYMBOL).toString().toStdString();
    const research::矩阵组* group = nullptr;
    if (const auto it = row_index_.find(item->row()); it != row_index_.end()) {
        if (const auto* g = std::get_if<const research::矩阵组*>(&it->second)) group = *g;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    style_context_menu(menu);
    if (!symbol.empty()) {
        menu->addAction(QStringLiteral("▶ 跑这一格"), this,
                        [this, id, symbol] { run_cells({id}, {symbol}, false, QStringLiteral("这一格")); });
        menu->addAction(QStringLiteral("⟳ 重跑这一格"), this,
                        [this, id, symbol] { run_cells({id}, {symbol}, true, QStringLiteral("这一格")); });
        menu->addSeparator();
        const std::optional<research::格子> cell = newest(id, symbol);
        QString verify_text = QStringLiteral("★ 验收这一格（严苛压力检验）");
        if (cell && cell->验过了()) {
            const Json& v = cell->验收;
            const QString verdict = v.is_object() && v.contains("判定") && v["判定"].is_string()
                                        ? q(v["判定"].get<std::string>())
                                        : QString();
            verify_text = QStringLiteral("★ 重新验收（上次：") + verdict + QStringLiteral("）");
        }
        QAction* verify = menu->addAction(verify_text, this, [this, id, symbol] { open_detail(id, symbol); });
        verify->setEnabled(cell && cell->状态 == research::跑过);
        menu->addAction(QStringLiteral("看详情（表现 / 验收 / 说明 / 病历）"), this,
                        [this, id, symbol] { open_detail(id, symbol); });
        menu->addAction(QStringLiteral("在主图打开"), this,
                        [this, id, symbol] { emit open_on_chart_requested(q(id), q(symbol)); });
        menu->addAction(QStringLiteral("⚒ 编辑/迭代(AI)：深挖此策略..."), this, [this, id] {
            if (!ctx_.open_ai_workshop) return;
            const Json* record = strategy_record(id);
            const std::string name = record != nullptr && record->contains("名字") && (*record)["名字"].is_string()
                                         ? (*record)["名字"].get<std::string>()
                                         : id;
            ctx_.open_ai_workshop(id, name);
        });
        menu->addSeparator();
        menu->addAction(QStringLiteral("▶ 跑这一行（该策略 × 全部品种）"), this,
                        [this, id] { run_cells({id}, ctx_.symbols, false, QStringLiteral("这一行")); });
        menu->addAction(QStringLiteral("▶ 跑这一列（全部策略 × 该品种）"), this, [this, symbol] {
            if (m_) run_cells(m_->策略ids(), {symbol}, false, QStringLiteral("这一列"));
        });
        menu->addSeparator();
        menu->addAction(QStringLiteral("✕ 标记为不用试"), this, [this, id, symbol] { mark_not_worth_trying(id, symbol); });
    } else if (group != nullptr) {
        const std::vector<std::string> ids = group->策略ids();
        const std::string name = group->名字;
        menu->addAction(QStringLiteral("▶ 跑本组空格（") + QString::number(group->空格数()) + QStringLiteral("）"), this,
                        [this, ids, name] { run_cells(ids, ctx_.symbols, false, group_range(name)); });
        menu->addAction(QStringLiteral("⟳ 重跑本组"), this,
                        [this, ids, name] { run_cells(ids, ctx_.symbols, true, group_range(name)); });
        menu->addAction(QStringLiteral("✓ 验证本组（严苛压力检验）"), this,
                        [this, ids, name] { verify_cells(ids, group_range(name)); });
    } else if (!id.empty()) {
        menu->addAction(QStringLiteral("▶ 跑这一行空格"), this,
                        [this, id] { run_cells({id}, ctx_.symbols, false, QStringLiteral("这一行")); });
        menu->addAction(QStringLiteral("⟳ 重跑这一行"), this,
                        [this, id] { run_cells({id}, ctx_.symbols, true, QStringLiteral("这一行")); });
    }
    return menu;
}

void ResearchCenter::on_context_menu(const QPoint& pos) {
    QMenu* menu = build_menu(table_->itemAt(pos));
    if (menu == nullptr) return;
    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->exec(table_->viewport()->mapToGlobal(pos));
}

void ResearchCenter::on_frozen_context_menu(const QPoint& pos) {
    const QModelIndex index = frozen_->indexAt(pos);
    if (!index.isValid()) return;
    QMenu* menu = build_menu(table_->item(index.row(), 0));
    if (menu == nullptr) return;
    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->exec(frozen_->viewport()->mapToGlobal(pos));
}

void ResearchCenter::mark_not_worth_trying(const std::string& strategy_id, const std::string& symbol) {
    std::pair<QString, bool> answer;
    if (ctx_.ask_reason) {
        answer = ctx_.ask_reason(this);
    } else {
        answer = TextInputDialog::get_text(
            this, QStringLiteral("标记为不用试"),
            QStringLiteral("为什么这个组合不用试？判断本身也是知识——会记进账本，以后跑空格自动跳过它。"),
            QStringLiteral("原因："));
    }
    if (!answer.second) return;
    const std::string reason = answer.first.trimmed().toStdString();
    if (reason.empty()) return;
    ledger_->标记不用试(strategy_id, symbol, period_, reason, "v1", slippage_, segment_, years_);
    refresh();
}

}  // namespace orrery::ui::research_center
