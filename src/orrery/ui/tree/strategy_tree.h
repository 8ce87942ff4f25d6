#pragma once
// StrategyTree: the tree through which the user picks, arranges and manages strategies.
//
// It shows the strategy tree state of the tree model (strategy_tree_model.h) in a family view
// (families of groups, groups, strategies nested under the strategy they were forked from, a
// favourites root of tags, grey draft-version nodes in the AI workshop) or a tag view, with a
// search box and two corner buttons over its top edge, delayed hover cards, remembered expansion,
// drag and drop within the family view, latest-backtest badges and a context menu carrying every
// operation on strategies, groups and tags. Each change goes through the tree model and is saved
// to the tree file before the nodes are built again; requests for other windows leave as signals.
//
// Everything runs on the user-interface thread except the badge lookup, which runs on the thread
// pool; until its answer arrives the tree shows the badges it last had.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <string>
#include <vector>

#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QTreeWidget>
#include <QVariantMap>

#include "orrery/support/json_fwd.h"
#include "orrery/ui/tree/badges.h"
#include "orrery/ui/tree/tree_dialogs.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace orrery::ui::tree {

// Item data role of the flag that marks the nodes of the active strategy.
inline constexpr int ACTIVE_STRATEGY_ROLE = Qt::UserRole + 100;
// Item data role of a strategy node's latest-backtest badge text.
inline constexpr int BADGE_ROLE = Qt::UserRole + 101;
inline constexpr int SEARCH_BOX_HEIGHT = 26;
inline constexpr int HOVER_BRIEF_DELAY_MS = 1500;

// (instance id, display name) of each strategy of a batch request.
using StrategyPairs = QList<QPair<QString, QString>>;
// Given an instance id, that strategy's execution settings (an empty or null value when none).
using ExecutionSettingsProvider = std::function<Json(const QString&)>;

class StrategyTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit StrategyTree(QWidget* parent = nullptr, BadgeProvider badge_provider = {},
                          bool show_draft_versions = false);
    ~StrategyTree() override;

    // ---- State and owner calls ----
    const Json& state() const;
    // The state for an owner that changes it in place and then calls commit() or populate().
    Json& state_for_edit();
    QString view_mode() const;
    bool show_draft_versions() const;
    // What was wrong with the tree file when it was loaded ("" when nothing).
    QString load_problem() const;
    void set_execution_settings_provider(ExecutionSettingsProvider provider);
    void set_dialogs(std::unique_ptr<TreeDialogs> dialogs);

    // Rebuilds every node from the state.
    void populate();
    // Saves the state to the tree file, then rebuilds; a failed save raises and nothing is rebuilt.
    void commit();
    void set_active_strategy(const QString& strategy_id);
    QString active_strategy() const;
    QString default_strategy_id() const;
    // The state's own entry of an id (hidden ones included), or null.
    const Json* strategy_entry(const QString& instance_id) const;
    void refresh_draft_versions(const QString& strategy_id);
    void switch_view_mode(const QString& mode);
    void collapse_all_and_scroll_top();
    QLineEdit* search_edit() const;
    // The badges the nodes show now, and whether a lookup is still under way.
    const BadgeMap& badges() const;
    bool badges_loading() const;
    // The TreeNodeData of a node (empty for none).
    static QVariantMap node_data(const QTreeWidgetItem* item);

    // ---- Context menu ----
    // The menu for a node (null item: the blank area); null for nodes without a menu.
    QMenu* build_context_menu(QTreeWidgetItem* item);

    // ---- Operations behind the menu ----
    void toggle_show_empty_groups(bool checked);
    void toggle_tag_and_refresh(const QString& instance_id, const QString& tag);
    void create_tag_interactive();
    void rename_tag_interactive(const QString& tag);
    void delete_tag_interactive(const QString& tag);
    void request_tag_batch(const QString& tag);
    void request_group_batch(QTreeWidgetItem* group_item);
    void set_entry_style(const QString& instance_id, const std::optional<QString>& code);
    void set_hold_period(const QString& instance_id, const std::optional<QString>& code,
                         std::optional<int> close_minutes = std::nullopt);
    void add_strategy(const QString& group_name);
    void promote_strategy(const QString& instance_id);
    void rename_strategy(const QString& instance_id);
    void copy_strategy(const QString& instance_id);
    void delete_strategy(const QString& instance_id);
    void edit_strategy_note(const QString& instance_id);
    void set_default_strategy(const QString& instance_id);
    void add_group();
    void rename_group(const QString& group_name);
    void edit_group_note(const QString& group_name);
    void copy_group(const QString& group_name);
    void delete_group(const QString& group_name);
    void unhide_group(const QString& group_name);
    // (template id, template name) of every catalogue strategy in catalogue order.
    static std::vector<std::pair<QString, QString>> builtin_choices();

    // Reads the arrangement the tree shows back into the state, saves and rebuilds (what a drop
    // does after the view has moved the node); false when it cannot be read back, in which case
    // the tree is rebuilt from the unchanged state and the user is told why.
    bool finish_drop();

signals:
    void strategy_requested(const QString& id, const QString& name);
    void strategy_selected(const QString& id, const QString& name);
    void strategy_parameters_requested(const QString& id, const QString& name);
    void strategy_execution_settings_requested(const QString& id, const QString& name);
    void strategy_price_mode_requested(const QString& id, const QString& name, const QString& field,
                                       const QString& value);
    void strategy_history_requested(const QString& id, const QString& name);
    void group_batch_requested(const QString& title, const orrery::ui::tree::StrategyPairs& strategies);
    void strategy_copied(const QString& source_id, const QString& new_id);
    void strategy_ai_edit_requested(const QString& id, const QString& name);
    void strategy_ai_manager_requested(const QString& id, const QString& name);
    void strategy_ai_iterate_requested(const QString& id, const QString& name);
    void studio_backtest_requested(const QString& id);
    // "编辑代码..." on a user strategy: its owner opens the strategy's code in the studio.
    void strategy_code_requested(const QString& id, const QString& name);
    void branch_compare_requested(const QString& id);
    void draft_version_selected(const QString& strategy_id, const QString& strategy_name, const QString& draft_id);
    // The badges changed (a lookup finished).
    void badges_updated();

protected:
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    struct Build;
    void apply_tree_style();
    void position_search_box();
    QTreeWidgetItem* create_strategy_item(const Json& entry, const QString& default_id);
    void append_favorites_root(const std::vector<const Json*>& visible);
    void populate_tag_view(const std::vector<const Json*>& visible);
    void append_draft_versions(QTreeWidgetItem* item, const Json& entry);
    QString strategy_tooltip_html(const Json& entry, const QString& base_id) const;
    void restore_expansion();
    std::vector<std::string> current_expanded_ids() const;
    void record_expansion(QTreeWidgetItem* item, bool expanded);
    void apply_search_filter();
    void on_item_clicked(QTreeWidgetItem* item);
    void on_double_clicked(QTreeWidgetItem* item);
    void open_context_menu(const QPoint& pos);
    void show_pending_tooltip();
    void apply_badges();
    void save_quietly();
    void save_and_rebuild();
    void attach_price_mode_submenu(QMenu* menu, const QString& id, const QString& name, const QString& field,
                                   const QString& title);
    void attach_open_wait_submenu(QMenu* menu, const QString& id, const QString& name);
    void attach_entry_style_submenu(QMenu* menu, const QString& id);
    void attach_hold_period_submenu(QMenu* menu, const QString& id);
    void attach_tag_submenu(QMenu* menu, const QString& id);
    std::optional<Json> rebuild_state_from_widget() const;
    std::string fresh_instance_id(std::string_view base_id, const std::unordered_set<std::string>& taken = {}) const;
    void copy_code_file(const std::string& source_id, const std::string& new_id) const;
    Json settings_for(const QString& id) const;

    std::unique_ptr<Json> state_;
    QString active_id_;
    bool show_draft_versions_ = false;
    ExecutionSettingsProvider execution_settings_provider_;
    std::unique_ptr<TreeDialogs> dialogs_;
    BadgeLoader* badge_loader_ = nullptr;
    BadgeMap badge_cache_;
    bool building_ = false;
    bool margin_guard_ = false;
    std::optional<std::pair<QPoint, QString>> pending_tooltip_;
    QTimer* tooltip_timer_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    QString view_mode_ = QStringLiteral("family");
    QToolButton* expand_all_btn_ = nullptr;
    QToolButton* collapse_all_btn_ = nullptr;
    QLabel* problem_label_ = nullptr;
    QString load_problem_;
};

}  // namespace orrery::ui::tree

Q_DECLARE_METATYPE(orrery::ui::tree::StrategyPairs)
