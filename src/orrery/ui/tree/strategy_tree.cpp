#include "orrery/ui/tree/strategy_tree.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPolygonF>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_brief.h"
#include "orrery/backtest/strategy_tables.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/tree/strategy_filter.h"
#include "orrery/ui/tree/strategy_tree_delegate.h"
#include "orrery/ui/tree/tree_services.h"

namespace orrery::ui::tree {

namespace model = strategy_tree_model;
using support::from_qstring;
using support::to_qstring;

namespace {

constexpr const char* FAMILY_DOT = "·";

QString qs(const std::string& text) { return to_qstring(text); }
QString field(const Json& record, std::string_view key) { return qs(model::field_text(record, key)); }
bool truthy(const Json& record, std::string_view key) {
    return support::py_truthy_json(model::stored_value(record, key));
}

QString count_suffix(qsizetype n) { return QStringLiteral("  (%1)").arg(n); }

// The group or family key under which a container's closed state is remembered; "" for others.
QString container_state_key(const QVariantMap& data) {
    const QString type = data.value("type").toString();
    const QString name = data.value("name").toString();
    if (type == "group") return "group:" + name;
    if (type == "family") return "family:" + name;
    if (type == "tag_root") return QStringLiteral("tag_root");
    if (type == "tag") return "tag:" + name;
    return {};
}

template <class Fn>
void walk_items(QTreeWidgetItem* item, Fn&& fn) {
    fn(item);
    for (int i = 0; i < item->childCount(); ++i) walk_items(item->child(i), fn);
}

template <class Fn>
void walk_tree(const QTreeWidget* tree, Fn&& fn) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk_items(tree->topLevelItem(i), fn);
}

std::set<std::string> text_set(const Json& list) {
    std::set<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& item : list) out.insert(model::text_form(item));
    return out;
}

Json sorted_list(const std::set<std::string>& values) {
    Json list = Json::array();
    for (const std::string& v : values) list.push_back(v);
    return list;
}

QString escape(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
    return out;
}

// Notes holding any of these are stamped research records, kept out of the hover card.
const QStringList ARCHIVE_MARKERS = {"【本版】", "【系列】", "留痕", "等级：", "等级:", "【开多】"};

bool code_file_missing(const Json& entry) {
    if (model::field_text(entry, "base_id") != "custom_code") return false;
    try {
        std::error_code ec;
        return !std::filesystem::exists(backtest::custom_strategy_path(model::field_text(entry, "instance_id")), ec);
    } catch (...) {
        return true;
    }
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------------

StrategyTree::StrategyTree(QWidget* parent, BadgeProvider badge_provider, bool show_draft_versions)
    : QTreeWidget(parent), state_(std::make_unique<Json>()), show_draft_versions_(show_draft_versions),
      dialogs_(std::make_unique<TreeDialogs>()) {
    model::TreeFileStatus status = model::TreeFileStatus::loaded;
    *state_ = model::load_tree_state(&status);
    if (status == model::TreeFileStatus::unreadable) {
        load_problem_ = QStringLiteral("策略树文件读不出来，先显示内置策略；原文件没有动过，改动保存时会把它另存为 .unreadable 备份。");
    }
    badge_loader_ = new BadgeLoader(badge_provider ? std::move(badge_provider) : BadgeProvider(latest_backtest_badges),
                                    this);
    connect(badge_loader_, &BadgeLoader::loaded, this, [this](const QVariant& value) {
        BadgeMap badges = value.value<BadgeMap>();
        const bool changed = badges != badge_cache_;
        badge_cache_ = std::move(badges);
        if (changed) apply_badges();
        emit badges_updated();
    });

    tooltip_timer_ = new QTimer(this);
    tooltip_timer_->setSingleShot(true);
    tooltip_timer_->setInterval(HOVER_BRIEF_DELAY_MS);
    connect(tooltip_timer_, &QTimer::timeout, this, &StrategyTree::show_pending_tooltip);

    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setItemDelegate(new StrategyTreeDelegate(this));
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::CustomContextMenu);

    connect(this, &QTreeWidget::customContextMenuRequested, this, &StrategyTree::open_context_menu);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { on_item_clicked(item); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { on_double_clicked(item); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { record_expansion(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { record_expansion(item, false); });

    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);

    search_edit_ = new QLineEdit(this);
    search_edit_->setObjectName("strategyTreeSearch");
    search_edit_->setPlaceholderText(QStringLiteral("搜索策略"));
    search_edit_->setClearButtonEnabled(true);
    connect(search_edit_, &QLineEdit::textChanged, this, [this] { apply_search_filter(); });

    view_mode_ = model::field_text(*state_, "tree_view_mode") == "tags" ? QStringLiteral("tags")
                                                                        : QStringLiteral("family");

    expand_all_btn_ = new QToolButton(this);
    expand_all_btn_->setObjectName("treeCornerBtn");
    expand_all_btn_->setText(QStringLiteral("⊞"));
    expand_all_btn_->setToolTip(QStringLiteral("全部展开"));
    connect(expand_all_btn_, &QToolButton::clicked, this, &QTreeWidget::expandAll);
    collapse_all_btn_ = new QToolButton(this);
    collapse_all_btn_->setObjectName("treeCornerBtn");
    collapse_all_btn_->setText(QStringLiteral("⊟"));
    collapse_all_btn_->setToolTip(QStringLiteral("全部收起"));
    connect(collapse_all_btn_, &QToolButton::clicked, this, &StrategyTree::collapse_all_and_scroll_top);

    problem_label_ = new QLabel(this);
    problem_label_->setObjectName("treeProblem");
    problem_label_->setWordWrap(true);
    problem_label_->setStyleSheet(
        "QLabel#treeProblem { background: #3a1d1d; color: #ffb4a8; border: 1px solid #7a3b35; padding: 4px; }");
    problem_label_->setText(load_problem_);
    problem_label_->setVisible(!load_problem_.isEmpty());

    apply_tree_style();
    populate();
    position_search_box();
}

StrategyTree::~StrategyTree() = default;

const Json& StrategyTree::state() const { return *state_; }
Json& StrategyTree::state_for_edit() { return *state_; }
QString StrategyTree::view_mode() const { return view_mode_; }
bool StrategyTree::show_draft_versions() const { return show_draft_versions_; }
QString StrategyTree::load_problem() const { return load_problem_; }
QString StrategyTree::active_strategy() const { return active_id_; }
QLineEdit* StrategyTree::search_edit() const { return search_edit_; }
const BadgeMap& StrategyTree::badges() const { return badge_cache_; }
bool StrategyTree::badges_loading() const { return badge_loader_->busy(); }

void StrategyTree::set_execution_settings_provider(ExecutionSettingsProvider provider) {
    execution_settings_provider_ = std::move(provider);
}

void StrategyTree::set_dialogs(std::unique_ptr<TreeDialogs> dialogs) {
    dialogs_ = dialogs ? std::move(dialogs) : std::make_unique<TreeDialogs>();
}

QVariantMap StrategyTree::node_data(const QTreeWidgetItem* item) {
    if (item == nullptr) return {};
    return item->data(0, Qt::UserRole).toMap();
}

void StrategyTree::apply_tree_style() {
    setStyleSheet(
        "QToolButton#treeCornerBtn { background: #16222c; color: #9ab4c4; border: 1px solid #2c3c48;"
        " border-radius: 3px; font-size: 13px; padding: 0; }"
        "QToolButton#treeCornerBtn:hover { border-color: #1f8fce; color: #dff1ff; }"
        "QToolButton#treeCornerBtn:pressed { background: #1f8fce; color: #ffffff; }"
        "QTreeWidget::item { min-height: 21px; padding: 2px 4px; }"
        "QTreeWidget::item:selected { background: transparent; color: #ffff00; }"
        "QTreeWidget::item:selected:!active { background: transparent; color: #ffff00; }"
        "QTreeWidget::item:hover { background: #1e3544; color: #ffff00; }"
        "QLineEdit#strategyTreeSearch { background: #070c0f; color: #ffffff; border: 1px solid #3a4a54;"
        " border-radius: 2px; padding: 2px 6px; }"
        "QLineEdit#strategyTreeSearch:focus { border-color: #1f8fce; }");
}

// ---- Search band ----------------------------------------------------------------------------------------

void StrategyTree::updateGeometries() {
    // The base update of a tree view sets the viewport margins itself (to the header's height), so
    // the nested update that setting our margins causes must not run it: it would undo the band.
    if (margin_guard_) return;
    QTreeWidget::updateGeometries();
    if (search_edit_ == nullptr) return;
    margin_guard_ = true;
    const int bottom = problem_label_ != nullptr && problem_label_->isVisibleTo(this) ? 48 : 0;
    setViewportMargins(0, SEARCH_BOX_HEIGHT + 6, 0, bottom);
    margin_guard_ = false;
}

void StrategyTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    position_search_box();
}

void StrategyTree::position_search_box() {
    if (search_edit_ == nullptr) return;
    const int frame = frameWidth();
    const int sb_w = verticalScrollBar() != nullptr && verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    const int btn_w = SEARCH_BOX_HEIGHT;
    const int btn_count = (expand_all_btn_ != nullptr) + (collapse_all_btn_ != nullptr);
    const int right_edge = width() - frame - 2 - sb_w;
    search_edit_->setGeometry(frame + 2, frame + 2,
                              std::max(60, right_edge - (frame + 2) - btn_count * (btn_w + 2)), SEARCH_BOX_HEIGHT);
    int x = right_edge - btn_count * (btn_w + 2);
    for (QToolButton* button : {expand_all_btn_, collapse_all_btn_}) {
        if (button == nullptr) continue;
        button->setGeometry(x + 2, frame + 2, btn_w, SEARCH_BOX_HEIGHT);
        x += btn_w + 2;
    }
    if (problem_label_ != nullptr) problem_label_->setGeometry(frame, height() - frame - 48, width() - 2 * frame, 48);
}

void StrategyTree::collapse_all_and_scroll_top() {
    collapseAll();
    scrollToTop();
}

void StrategyTree::switch_view_mode(const QString& mode) {
    const QString wanted = mode == "tags" ? QStringLiteral("tags") : QStringLiteral("family");
    if (wanted == view_mode_) return;
    view_mode_ = wanted;
    (*state_)["tree_view_mode"] = from_qstring(wanted);
    save_quietly();
    populate();
}

// ---- Population ---------------------------------------------------------------------------------------

// Working structures of one family-view rebuild.
struct StrategyTree::Build {
    std::vector<const Json*> visible;
    std::unordered_set<std::string> visible_ids;
    std::unordered_map<std::string, std::vector<const Json*>> children;
    std::unordered_set<std::string> rendered;
    QString default_id;
};

void StrategyTree::populate() {
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{building_};
    building_ = true;
    clear();

    std::vector<const Json*> visible;
    std::vector<std::string> visible_ids_in_order;
    for (const Json* entry : model::iter_entries(*state_)) {
        if (truthy(*entry, "hidden")) continue;
        visible.push_back(entry);
        visible_ids_in_order.push_back(model::field_text(*entry, "instance_id"));
    }
    badge_loader_->request(visible_ids_in_order);

    if (view_mode_ == "tags") {
        populate_tag_view(visible);
        restore_expansion();
        setDragDropMode(QAbstractItemView::NoDragDrop);
    } else {
        setDragDropMode(QAbstractItemView::InternalMove);
        Build b;
        b.visible = visible;
        for (const Json* entry : visible) b.visible_ids.insert(model::field_text(*entry, "instance_id"));
        for (const Json* entry : visible) {
            const std::string parent = model::parent_of(*entry);
            if (!parent.empty()) b.children[parent].push_back(entry);
        }
        b.default_id = default_strategy_id();
        append_favorites_root(visible);

        std::vector<std::pair<const Json*, QTreeWidgetItem*>> group_items;
        std::vector<std::pair<QString, QTreeWidgetItem*>> family_items;
        std::map<QString, qsizetype> family_counts;
        const bool show_empty = truthy(*state_, "show_empty_groups");

        std::function<void(QTreeWidgetItem*, const Json&)> add_subtree = [&](QTreeWidgetItem* parent_item,
                                                                             const Json& entry) {
            const std::string id = model::field_text(entry, "instance_id");
            if (!b.rendered.insert(id).second) return;
            QTreeWidgetItem* node = create_strategy_item(entry, b.default_id);
            parent_item->addChild(node);
            if (const auto found = b.children.find(id); found != b.children.end()) {
                for (const Json* child : found->second) add_subtree(node, *child);
            }
            append_draft_versions(node, entry);
        };
        auto family_node = [&](const QString& name) {
            for (auto& [family, node] : family_items) {
                if (family == name) return node;
            }
            auto* node = new QTreeWidgetItem(QStringList{name});
            node->setData(0, Qt::UserRole, QVariantMap{{"type", "family"}, {"name", name}});
            node->setFlags((node->flags() | Qt::ItemIsDropEnabled) & ~Qt::ItemIsDragEnabled);
            addTopLevelItem(node);
            family_items.emplace_back(name, node);
            return node;
        };

        const Json& groups = model::stored_value(*state_, "groups");
        if (groups.is_array()) {
            for (const Json& group : groups) {
                if (!group.is_object()) continue;
                std::vector<const Json*> shown;
                const Json& strategies = model::stored_value(group, "strategies");
                if (strategies.is_array()) {
                    for (const Json& entry : strategies) {
                        if (entry.is_object() && !truthy(entry, "hidden")) shown.push_back(&entry);
                    }
                }
                const QString full = field(group, "name");
                const qsizetype dot = full.indexOf(QString::fromUtf8(FAMILY_DOT));
                if (dot >= 0 && shown.empty() && !show_empty) continue;
                const QString display = dot >= 0 ? full.mid(dot + 1) : full;
                auto* node = new QTreeWidgetItem(
                    QStringList{shown.empty() ? display : display + count_suffix(static_cast<qsizetype>(shown.size()))});
                node->setData(0, Qt::UserRole, QVariantMap{{"type", "group"}, {"name", full}});
                node->setFlags(node->flags() | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
                if (truthy(group, "note")) node->setToolTip(0, field(group, "note"));
                if (dot >= 0) {
                    const QString family = full.left(dot);
                    family_node(family)->addChild(node);
                    family_counts[family] += static_cast<qsizetype>(shown.size());
                } else {
                    addTopLevelItem(node);
                }
                group_items.emplace_back(&group, node);
                for (const Json* entry : shown) {
                    const std::string parent = model::parent_of(*entry);
                    if (!parent.empty() && b.visible_ids.contains(parent)) continue;
                    add_subtree(node, *entry);
                }
            }
        }
        for (auto& [family, node] : family_items) {
            if (family_counts[family] > 0) node->setText(0, family + count_suffix(family_counts[family]));
        }
        for (auto& [group, node] : group_items) {
            const Json& strategies = model::stored_value(*group, "strategies");
            if (!strategies.is_array()) continue;
            for (const Json& entry : strategies) {
                if (!entry.is_object() || truthy(entry, "hidden")) continue;
                if (b.rendered.contains(model::field_text(entry, "instance_id"))) continue;
                add_subtree(node, entry);
            }
        }
        expandAll();
        restore_expansion();
    }
    apply_badges();
    building_ = false;
    apply_search_filter();
    if (!active_id_.isEmpty()) set_active_strategy(active_id_);
}

QTreeWidgetItem* StrategyTree::create_strategy_item(const Json& entry, const QString& default_id) {
    const QString id = field(entry, "instance_id");
    const QString base_id = entry.contains("base_id") ? field(entry, "base_id") : id;
    const QString name = field(entry, "name");
    auto* node = new QTreeWidgetItem(QStringList{id == default_id && !id.isEmpty() ? name + QStringLiteral("  ★") : name});
    node->setData(0, Qt::UserRole, QVariantMap{{"type", "strategy"}, {"id", id}, {"base_id", base_id}, {"name", name}});
    node->setFlags((node->flags() | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
    node->setToolTip(0, strategy_tooltip_html(entry, base_id));
    if (code_file_missing(entry)) node->setForeground(0, QColor("#8a8f94"));
    if (const auto badge = badge_cache_.find(from_qstring(id)); badge != badge_cache_.end()) {
        node->setData(0, BADGE_ROLE, qs(badge->second));
    }
    return node;
}

void StrategyTree::apply_badges() {
    walk_tree(this, [this](QTreeWidgetItem* item) {
        const QVariantMap data = node_data(item);
        if (data.value("type").toString() != "strategy") return;
        const auto badge = badge_cache_.find(from_qstring(data.value("id").toString()));
        item->setData(0, BADGE_ROLE, badge == badge_cache_.end() ? QVariant() : QVariant(qs(badge->second)));
    });
}

QString StrategyTree::default_strategy_id() const {
    const Json& value = model::stored_value(*state_, "default_strategy_id");
    return model::is_empty_like(value) ? QString() : qs(model::text_form(value));
}

const Json* StrategyTree::strategy_entry(const QString& instance_id) const {
    const auto found = model::find_strategy(*state_, from_qstring(instance_id));
    return found ? found->entry : nullptr;
}

// ---- Favourites root and tag view ------------------------------------------------------------------------

namespace {

std::vector<std::pair<QString, std::vector<const Json*>>> entries_by_tag(const Json& state,
                                                                         const std::vector<const Json*>& visible) {
    std::vector<std::pair<QString, std::vector<const Json*>>> by_tag;
    std::map<QString, size_t> slot;
    for (const std::string& tag : model::all_tags(state)) {
        slot[qs(tag)] = by_tag.size();
        by_tag.emplace_back(qs(tag), std::vector<const Json*>{});
    }
    for (const Json* entry : visible) {
        const Json& tags = model::stored_value(*entry, "tags");
        if (!tags.is_array()) continue;
        for (const Json& tag : tags) {
            const QString text = qs(model::text_form(tag));
            auto [it, inserted] = slot.emplace(text, by_tag.size());
            if (inserted) by_tag.emplace_back(text, std::vector<const Json*>{});
            by_tag[it->second].second.push_back(entry);
        }
    }
    return by_tag;
}

}  // namespace

void StrategyTree::append_favorites_root(const std::vector<const Json*>& visible) {
    if (model::all_tags(*state_).empty()) return;
    const QString default_id = default_strategy_id();
    const auto by_tag = entries_by_tag(*state_, visible);
    qsizetype total = 0;
    for (const auto& [tag, entries] : by_tag) total += static_cast<qsizetype>(entries.size());
    auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("🏷 收藏夹") + count_suffix(total)});
    root->setData(0, Qt::UserRole, QVariantMap{{"type", "tag_root"}});
    root->setFlags(Qt::ItemIsEnabled);
    root->setToolTip(0, QStringLiteral("经典/优质等策展身份都在这里（引用视图）。右键任一策略→标签(收藏夹) 可增删。"));
    addTopLevelItem(root);
    for (const auto& [tag, entries] : by_tag) {
        auto* tag_node = new QTreeWidgetItem(QStringList{tag + count_suffix(static_cast<qsizetype>(entries.size()))});
        tag_node->setData(0, Qt::UserRole, QVariantMap{{"type", "tag"}, {"name", tag}});
        tag_node->setFlags(Qt::ItemIsEnabled);
        root->addChild(tag_node);
        for (const Json* entry : entries) {
            QTreeWidgetItem* ref = create_strategy_item(*entry, default_id);
            QVariantMap data = node_data(ref);
            data["ref"] = true;
            ref->setData(0, Qt::UserRole, data);
            ref->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            tag_node->addChild(ref);
        }
    }
}

void StrategyTree::populate_tag_view(const std::vector<const Json*>& visible) {
    const QString default_id = default_strategy_id();
    const auto by_tag = entries_by_tag(*state_, visible);
    for (const auto& [tag, entries] : by_tag) {
        auto* tag_node =
            new QTreeWidgetItem(QStringList{QStringLiteral("🏷 ") + tag + count_suffix(static_cast<qsizetype>(entries.size()))});
        tag_node->setData(0, Qt::UserRole, QVariantMap{{"type", "tag"}, {"name", tag}});
        tag_node->setFlags(Qt::ItemIsEnabled);
        addTopLevelItem(tag_node);
        for (const Json* entry : entries) {
            QTreeWidgetItem* node = create_strategy_item(*entry, default_id);
            node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            tag_node->addChild(node);
        }
    }
    if (by_tag.empty()) {
        auto* hint = new QTreeWidgetItem(QStringList{QStringLiteral("（暂无标签——右键任一策略 → 标签，即可建收藏夹）")});
        hint->setData(0, Qt::UserRole, QVariantMap{{"type", "tag_hint"}});
        hint->setFlags(Qt::ItemIsEnabled);
        addTopLevelItem(hint);
    }
    expandAll();
}

// ---- Draft versions ---------------------------------------------------------------------------------------

void StrategyTree::append_draft_versions(QTreeWidgetItem* item, const Json& entry) {
    if (!show_draft_versions_) return;
    std::vector<DraftVersion> versions;
    try {
        versions = read_version_ledger(model::field_text(entry, "instance_id"));
    } catch (...) {
        return;  // a damaged ledger leaves the strategy without version nodes
    }
    if (versions.size() < 2) return;
    const size_t shown = std::min<size_t>(8, versions.size());
    const size_t left_out = versions.size() - shown;
    if (left_out > 0) {
        auto* more = new QTreeWidgetItem(QStringList{QStringLiteral("…（前 %1 版见版本历史）").arg(left_out)});
        more->setData(0, Qt::UserRole, QVariantMap{{"type", "draft_version_more"}});
        more->setForeground(0, QColor("#5c6b74"));
        more->setFlags(Qt::ItemIsEnabled);
        item->addChild(more);
    }
    const QString strategy_id = field(entry, "instance_id");
    const QString strategy_name = field(entry, "name");
    for (size_t i = 0; i < shown; ++i) {
        const DraftVersion& v = versions[left_out + i];
        const size_t n = left_out + i + 1;
        const bool scored = !model::is_empty_like(v.score);
        auto number = [&](std::string_view key) {
            const Json& value = model::stored_value(v.score, key);
            return value.is_number() ? value.get<double>() : 0.0;
        };
        QStringList parts{QStringLiteral("V%1").arg(n)};
        QString ret;
        QColor color("#7a8a94");
        if (scored) {
            const double r = number("收益率");
            ret = qs(support::py_format_percent(r, 1, true));
            parts << ret;
            color = QColor(r > 0 ? "#ff6e63" : r < 0 ? "#35d3c0" : "#8fa8b8");
        } else {
            parts << (v.source == "迭代" ? QStringLiteral("待改") : QStringLiteral("未测"));
        }
        if (!v.promoted_as.empty()) parts << QStringLiteral("✓已上树");
        auto* node = new QTreeWidgetItem(QStringList{parts.join(QStringLiteral("  "))});
        node->setData(0, Qt::UserRole,
                      QVariantMap{{"type", "draft_version"}, {"strategy_id", strategy_id},
                                  {"strategy_name", strategy_name}, {"draft_id", qs(v.draft_id)},
                                  {"n", static_cast<int>(n)}});
        node->setForeground(0, color);
        QStringList tip{QStringLiteral("V%1 · %2 · %3").arg(n).arg(qs(v.source), qs(v.created_at))};
        if (!v.summary.empty()) tip << qs(v.summary);
        if (scored) {
            tip << QStringLiteral("收益 %1　回撤 %2　%3笔")
                       .arg(ret, qs(support::py_format_percent(number("最大回撤"), 1)))
                       .arg(static_cast<long long>(number("笔数")));
        }
        if (!v.promoted_as.empty()) tip << QStringLiteral("已转正上树：") + qs(v.promoted_as);
        tip << QStringLiteral("点击＝工坊切到这一版");
        node->setToolTip(0, tip.join('\n'));
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->addChild(node);
    }
}

void StrategyTree::refresh_draft_versions(const QString& strategy_id) {
    if (!show_draft_versions_ || strategy_id.isEmpty()) return;
    QTreeWidgetItem* target = nullptr;
    walk_tree(this, [&](QTreeWidgetItem* item) {
        if (target != nullptr) return;
        const QVariantMap data = node_data(item);
        if (data.value("type") == "strategy" && data.value("id") == strategy_id && !data.value("ref").toBool()) {
            target = item;
        }
    });
    if (target == nullptr) return;
    const bool was_building = building_;
    building_ = true;
    for (int i = target->childCount() - 1; i >= 0; --i) {
        const QString type = node_data(target->child(i)).value("type").toString();
        if (type == "draft_version" || type == "draft_version_more") delete target->takeChild(i);
    }
    const Json* entry = strategy_entry(strategy_id);
    const Json fallback = {{"instance_id", from_qstring(strategy_id)}, {"name", ""}};
    append_draft_versions(target, entry != nullptr ? *entry : fallback);
    target->setExpanded(true);
    building_ = was_building;
}

// ---- Hover cards ---------------------------------------------------------------------------------------

QString StrategyTree::strategy_tooltip_html(const Json& entry, const QString& base_id) const {
    QStringList lines{"<b>" + escape(field(entry, "name")) + "</b>"};
    const QString instance_id = field(entry, "instance_id");
    const std::string card_id = from_qstring(instance_id.isEmpty() ? base_id : instance_id);
    std::optional<backtest::BriefCard> card;
    try {
        if (auto found = backtest::custom_strategy_brief_card(card_id)) card = *found;
    } catch (...) {
    }
    if (!card) {
        try {
            card = backtest::strategy_brief_card(from_qstring(base_id));
        } catch (...) {
        }
    }
    if (card && !card->empty()) {
        for (const auto& [label, text] : *card) lines << "<b>" + escape(qs(label)) + "</b>：" + escape(qs(text));
    } else {
        QString brief = qs(backtest::strategy_brief_text(from_qstring(base_id)));
        QString iteration = field(entry, "iteration_note").trimmed();
        if (brief.isEmpty()) std::swap(brief, iteration);
        if (!brief.isEmpty()) lines << escape(brief);
        if (!iteration.isEmpty()) lines << QStringLiteral("迭代说明：") + escape(iteration);
    }
    const Json& tags = model::stored_value(entry, "tags");
    if (tags.is_array() && !tags.empty()) {
        QStringList texts;
        for (const Json& tag : tags) texts << escape(qs(model::text_form(tag)));
        lines << QStringLiteral("🏷 ") + texts.join(QStringLiteral("、"));
    }
    const QString note = field(entry, "note");
    if (!note.isEmpty() && std::none_of(ARCHIVE_MARKERS.begin(), ARCHIVE_MARKERS.end(),
                                        [&](const QString& marker) { return note.contains(marker); })) {
        lines << QStringLiteral("备注：") + escape(note);
    }
    if (code_file_missing(entry)) {
        QString file;
        try {
            file = qs(backtest::custom_strategy_path(from_qstring(instance_id)).filename().string());
        } catch (...) {
            file = instance_id;
        }
        lines << QStringLiteral("<span style='color:#ff6e63'>⚠ 代码文件不存在：") + escape(file) +
                     QStringLiteral("，这个策略现在跑不了</span>");
    }
    return "<p style='white-space:normal'>" + lines.join("<br/>") + "</p>";
}

bool StrategyTree::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        tooltip_timer_->stop();
        const QString pending = pending_tooltip_ ? pending_tooltip_->second : QString();
        if (!text.isEmpty() && text != pending) QToolTip::hideText();
        if (!text.isEmpty()) {
            pending_tooltip_ = std::make_pair(help->globalPos(), text);
            tooltip_timer_->start();
        } else {
            pending_tooltip_.reset();
            QToolTip::hideText();
        }
        return true;
    }
    if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
        tooltip_timer_->stop();
        pending_tooltip_.reset();
    }
    return QTreeWidget::viewportEvent(event);
}

void StrategyTree::show_pending_tooltip() {
    if (!pending_tooltip_) return;
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(pending_tooltip_->first));
    if (index.isValid() && index.data(Qt::ToolTipRole).toString() == pending_tooltip_->second) {
        QToolTip::showText(pending_tooltip_->first, pending_tooltip_->second, this);
    }
}

// ---- Expansion memory ---------------------------------------------------------------------------------------

void StrategyTree::restore_expansion() {
    const Json& expanded = model::stored_value(*state_, "expanded_ids");
    if (!expanded.is_array()) return;
    const std::set<std::string> open = text_set(expanded);
    const bool was_building = building_;
    building_ = true;
    walk_tree(this, [&](QTreeWidgetItem* item) {
        const QVariantMap data = node_data(item);
        if (data.value("type") == "strategy" && item->childCount() > 0) {
            item->setExpanded(open.contains(from_qstring(data.value("id").toString())));
        }
    });
    const std::set<std::string> closed = text_set(model::stored_value(*state_, "collapsed_keys"));
    if (!closed.empty()) {
        walk_tree(this, [&](QTreeWidgetItem* item) {
            const QString key = container_state_key(node_data(item));
            if (!key.isEmpty() && item->childCount() > 0 && closed.contains(from_qstring(key))) item->setExpanded(false);
        });
    }
    building_ = was_building;
}

std::vector<std::string> StrategyTree::current_expanded_ids() const {
    std::vector<std::string> ids;
    walk_tree(this, [&](QTreeWidgetItem* item) {
        const QVariantMap data = node_data(item);
        if (data.value("type") == "strategy" && item->childCount() > 0 && item->isExpanded()) {
            ids.push_back(from_qstring(data.value("id").toString()));
        }
    });
    return ids;
}

void StrategyTree::record_expansion(QTreeWidgetItem* item, bool expanded) {
    if (building_ || !search_edit_->text().trimmed().isEmpty()) return;
    const QVariantMap data = node_data(item);
    const QString key = container_state_key(data);
    if (!key.isEmpty()) {
        std::set<std::string> closed = text_set(model::stored_value(*state_, "collapsed_keys"));
        if (expanded) closed.erase(from_qstring(key));
        else closed.insert(from_qstring(key));
        (*state_)["collapsed_keys"] = sorted_list(closed);
        save_quietly();
        return;
    }
    if (data.value("type") != "strategy" || item->childCount() == 0) return;
    const Json& stored = model::stored_value(*state_, "expanded_ids");
    std::set<std::string> open;
    if (stored.is_array()) {
        open = text_set(stored);
    } else {
        for (std::string& id : current_expanded_ids()) open.insert(std::move(id));
    }
    const std::string id = from_qstring(data.value("id").toString());
    if (expanded) open.insert(id);
    else open.erase(id);
    (*state_)["expanded_ids"] = sorted_list(open);
    save_quietly();
}

// ---- Search ------------------------------------------------------------------------------------------------

void StrategyTree::apply_search_filter() {
    if (building_) return;
    const std::string keyword = support::strip(from_qstring(search_edit_->text()));
    if (keyword.empty()) {
        walk_tree(this, [](QTreeWidgetItem* item) { item->setHidden(false); });
        restore_expansion();
        return;
    }
    FilterResult found;
    try {
        found = filter_strategy_ids(*state_, keyword);
    } catch (...) {
        // an entry without id cannot be searched; the loader never gives one
    }
    std::function<bool(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* item) {
        const QVariantMap data = node_data(item);
        bool any_child = false;
        for (int i = 0; i < item->childCount(); ++i) any_child = apply(item->child(i)) || any_child;
        bool visible = any_child;
        if (data.value("type") == "strategy") {
            const std::string id = from_qstring(data.value("id").toString());
            visible = visible || found.hits.contains(id) || found.ancestors.contains(id);
        }
        item->setHidden(!visible);
        if (visible) item->setExpanded(true);
        return visible;
    };
    for (int i = 0; i < topLevelItemCount(); ++i) apply(topLevelItem(i));
}

// ---- Clicks and the active strategy ---------------------------------------------------------------------------

void StrategyTree::on_item_clicked(QTreeWidgetItem* item) {
    const QVariantMap data = node_data(item);
    const QString type = data.value("type").toString();
    if (type == "strategy") {
        setCurrentItem(item);
        emit strategy_selected(data.value("id").toString(), data.value("name").toString());
    } else if (type == "draft_version") {
        setCurrentItem(item);
        emit draft_version_selected(data.value("strategy_id").toString(), data.value("strategy_name").toString(),
                                    data.value("draft_id").toString());
    }
}

void StrategyTree::on_double_clicked(QTreeWidgetItem* item) {
    const QVariantMap data = node_data(item);
    const QString type = data.value("type").toString();
    if (type == "strategy") {
        setCurrentItem(item);
        emit strategy_selected(data.value("id").toString(), data.value("name").toString());
        emit strategy_requested(data.value("id").toString(), data.value("name").toString());
    } else if (type == "draft_version") {
        on_item_clicked(item);
    } else if (item != nullptr && item->childCount() > 0) {
        item->setExpanded(!item->isExpanded());
    }
}

void StrategyTree::set_active_strategy(const QString& strategy_id) {
    active_id_ = strategy_id;
    QTreeWidgetItem* last = nullptr;
    walk_tree(this, [&](QTreeWidgetItem* item) {
        const QVariantMap data = node_data(item);
        const bool active = data.value("type") == "strategy" && data.value("id").toString() == strategy_id;
        item->setData(0, ACTIVE_STRATEGY_ROLE, active);
        if (active) last = item;
    });
    if (last != nullptr) scrollToItem(last);
    viewport()->update();
}

void StrategyTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    if (!model()->hasChildren(index)) return;
    const double cx = rect.right() - indentation() / 2.0;
    const double cy = rect.center().y() + 0.5;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor("#b8c4cd"));
    QPolygonF triangle;
    if (isExpanded(index)) {
        triangle << QPointF(cx - 4.5, cy - 2.5) << QPointF(cx + 4.5, cy - 2.5) << QPointF(cx, cy + 3.5);
    } else {
        triangle << QPointF(cx - 2.5, cy - 4.5) << QPointF(cx - 2.5, cy + 4.5) << QPointF(cx + 3.5, cy);
    }
    painter->drawPolygon(triangle);
    painter->restore();
}

// ---- Saving -----------------------------------------------------------------------------------------------

void StrategyTree::commit() {
    model::save_tree_state(*state_);
    populate();
}

void StrategyTree::save_quietly() {
    try {
        model::save_tree_state(*state_);
    } catch (const std::exception& e) {
        qWarning("策略树保存失败（改动留在内存里，下次保存时再写）：%s", e.what());
    }
}

void StrategyTree::save_and_rebuild() {
    save_quietly();
    populate();
}

// ---- Drag and drop ------------------------------------------------------------------------------------------

void StrategyTree::dropEvent(QDropEvent* event) {
    QTreeWidget::dropEvent(event);
    // Rebuilding clears every node, so it waits until the view has finished its own drop work.
    QTimer::singleShot(0, this, [this] { finish_drop(); });
}

bool StrategyTree::finish_drop() {
    std::optional<Json> rebuilt = rebuild_state_from_widget();
    if (!rebuilt) {
        populate();
        dialogs_->tip(this, QStringLiteral("这里放不下：策略只能放进策略组，策略组只能放在顶层或家族里。已恢复原样。"));
        return false;
    }
    *state_ = std::move(*rebuilt);
    commit();
    return true;
}

std::optional<Json> StrategyTree::rebuild_state_from_widget() const {
    if (topLevelItemCount() == 0) return std::nullopt;
    Json groups = Json::array();
    std::set<std::string> read_names;

    std::function<bool(QTreeWidgetItem*, std::vector<const Json*>&)> collect = [&](QTreeWidgetItem* node,
                                                                                  std::vector<const Json*>& shown) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            const QVariantMap data = node_data(child);
            const QString type = data.value("type").toString();
            if (type == "draft_version" || type == "draft_version_more") continue;
            if (type != "strategy") return false;
            const auto found = model::find_strategy(*state_, from_qstring(data.value("id").toString()));
            if (!found) return false;
            shown.push_back(found->entry);
            if (!collect(child, shown)) return false;
        }
        return true;
    };
    auto read_group = [&](QTreeWidgetItem* node, const QVariantMap& data) {
        const QString name = data.contains("name") ? data.value("name").toString() : node->text(0);
        const std::string name_text = from_qstring(name);
        const Json* old = model::find_group(*state_, name_text);
        std::vector<const Json*> shown;
        if (!collect(node, shown)) return false;
        // Keys of the old group other than the four a drop sets (note_updated, ...) come through.
        Json group = Json::object();
        group["name"] = name_text;
        group["builtin"] = old != nullptr && truthy(*old, "builtin");
        group["note"] = old != nullptr ? model::field_text(*old, "note") : std::string();
        Json strategies = Json::array();
        for (const Json* entry : shown) strategies.push_back(*entry);
        if (old != nullptr) {
            const Json& old_entries = model::stored_value(*old, "strategies");
            if (old_entries.is_array()) {
                for (const Json& entry : old_entries) {
                    if (entry.is_object() && truthy(entry, "hidden")) strategies.push_back(entry);
                }
            }
            for (const auto& [key, value] : old->items()) {
                if (key != "name" && key != "builtin" && key != "note" && key != "strategies") group[key] = value;
            }
        }
        group["strategies"] = std::move(strategies);
        groups.push_back(std::move(group));
        read_names.insert(name_text);
        return true;
    };

    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        const QVariantMap data = node_data(top);
        const QString type = data.value("type").toString();
        if (type == "tag_root") continue;
        if (type == "family") {
            for (int j = 0; j < top->childCount(); ++j) {
                QTreeWidgetItem* child = top->child(j);
                const QVariantMap child_data = node_data(child);
                if (child_data.value("type") != "group" || !read_group(child, child_data)) return std::nullopt;
            }
        } else if (type == "group") {
            if (!read_group(top, data)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }

    // Groups without a node (an empty family member while empty groups are not shown) come through
    // unchanged, each after the group that stood before it.
    const Json& old_groups = model::stored_value(*state_, "groups");
    if (old_groups.is_array()) {
        std::string previous;
        for (const Json& group : old_groups) {
            if (!group.is_object()) continue;
            const std::string name = model::field_text(group, "name");
            if (read_names.contains(name)) {
                previous = name;
                continue;
            }
            auto at = groups.begin();
            if (!previous.empty()) {
                at = std::find_if(groups.begin(), groups.end(),
                                  [&](const Json& g) { return model::field_text(g, "name") == previous; });
                at = at == groups.end() ? groups.end() : std::next(at);
            }
            // keep the unshown groups in their old order after the same predecessor
            while (at != groups.end() && !read_names.contains(model::field_text(*at, "name"))) ++at;
            groups.insert(at, group);
        }
    }

    Json rebuilt = *state_;
    rebuilt["groups"] = std::move(groups);
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (const Json* e : model::iter_entries(*state_)) before.push_back(model::field_text(*e, "instance_id"));
    for (const Json* e : model::iter_entries(rebuilt)) after.push_back(model::field_text(*e, "instance_id"));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    before.erase(std::unique(before.begin(), before.end()), before.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    if (before != after) return std::nullopt;
    return rebuilt;
}

}  // namespace orrery::ui::tree
