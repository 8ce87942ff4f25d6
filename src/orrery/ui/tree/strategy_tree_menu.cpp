// The strategy tree's context menu and the operations behind its entries.
#include <algorithm>
#include <filesystem>
#include <set>

#include <QCursor>
#include <QMenu>
#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/entry_style.h"
#include "orrery/strategies_catalog.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/tree/strategy_tree.h"
#include "orrery/ui/tree/tree_services.h"

namespace orrery::ui::tree {

namespace model = strategy_tree_model;
using support::from_qstring;
using support::to_qstring;

namespace {

QString qs(const std::string& text) { return to_qstring(text); }
QString qs(std::string_view text) { return to_qstring(text); }
QString field(const Json& record, std::string_view key) { return qs(model::field_text(record, key)); }
bool truthy(const Json& record, std::string_view key) {
    return support::py_truthy_json(model::stored_value(record, key));
}

QMenu* add_submenu(QMenu* menu, const QString& title) {
    QMenu* sub = menu->addMenu(title);
    style_context_menu(sub);
    return sub;
}

QAction* add_check(QMenu* menu, const QString& text, bool checked) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// The entry with only the keys a copy keeps: new id, base id, name, not built in, shown, note.
Json copy_entry(const Json& source, const std::string& new_id, const std::string& name) {
    Json copy = Json::object();
    copy["instance_id"] = new_id;
    copy["base_id"] = source.contains("base_id") ? model::field_text(source, "base_id")
                                                 : model::field_text(source, "instance_id");
    copy["name"] = name;
    copy["builtin"] = false;
    copy["hidden"] = false;
    copy["note"] = model::field_text(source, "note");
    return copy;
}

// Strategy pairs under a node, a node before its children.
void collect_pairs(const QTreeWidgetItem* node, StrategyPairs& pairs) {
    for (int i = 0; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        const QVariantMap data = StrategyTree::node_data(child);
        if (data.value("type") == "strategy") {
            pairs.append({data.value("id").toString(),
                          data.contains("name") ? data.value("name").toString() : child->text(0)});
        }
        collect_pairs(child, pairs);
    }
}

}  // namespace

// ---- Menu -------------------------------------------------------------------------------------------------

void StrategyTree::open_context_menu(const QPoint& pos) {
    QMenu* menu = build_context_menu(itemAt(pos));
    if (menu == nullptr) return;
    menu->exec(viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

QMenu* StrategyTree::build_context_menu(QTreeWidgetItem* item) {
    const QVariantMap data = node_data(item);
    const QString type = data.value("type").toString();
    if (type == "tag_hint" || type == "draft_version_more") return nullptr;
    auto* menu = new QMenu(this);
    style_context_menu(menu);
    menu->setToolTipsVisible(true);
    auto on = [menu](const QString& text, auto&& fn) {
        QAction* action = menu->addAction(text);
        QObject::connect(action, &QAction::triggered, menu, [fn] { fn(); });
        return action;
    };

    if (type == "tag_root") {
        on(QStringLiteral("新建标签..."), [this] { create_tag_interactive(); });
        return menu;
    }
    if (type == "tag") {
        const QString tag = data.value("name").toString();
        on(QStringLiteral("重命名标签..."), [this, tag] { rename_tag_interactive(tag); });
        on(QStringLiteral("删除标签..."), [this, tag] { delete_tag_interactive(tag); });
        menu->addSeparator();
        on(QStringLiteral("批量回测此标签"), [this, tag] { request_tag_batch(tag); });
        return menu;
    }
    if (type == "draft_version") {
        const QString sid = data.value("strategy_id").toString();
        const QString sname = data.value("strategy_name").toString();
        const QString did = data.value("draft_id").toString();
        on(QStringLiteral("查看此版本"), [this, sid, sname, did] { emit draft_version_selected(sid, sname, did); });
        menu->addAction(QStringLiteral("回滚/删除/对比：在工坊版本条与版本历史里操作"))->setEnabled(false);
        return menu;
    }
    if (type == "strategy") {
        const QString id = data.value("id").toString();
        const QString name = data.value("name").toString();
        const Json* found = strategy_entry(id);
        const Json record = found != nullptr ? *found : Json::object();
        if (data.value("ref").toBool() && item->parent() != nullptr &&
            node_data(item->parent()).value("type") == "tag") {
            const QString tag = node_data(item->parent()).value("name").toString();
            on(QStringLiteral("从「") + tag + QStringLiteral("」移除"), [this, id, tag] { toggle_tag_and_refresh(id, tag); });
            menu->addSeparator();
        }
        on(QStringLiteral("运行回测"), [this, id, name] { emit strategy_requested(id, name); });
        on(QStringLiteral("调节参数"), [this, id, name] { emit strategy_parameters_requested(id, name); });
        on(QStringLiteral("执行参数..."), [this, id, name] { emit strategy_execution_settings_requested(id, name); });
        attach_price_mode_submenu(menu, id, name, QStringLiteral("open_price_mode"), QStringLiteral("开仓价"));
        attach_price_mode_submenu(menu, id, name, QStringLiteral("close_price_mode"), QStringLiteral("平仓价"));
        attach_open_wait_submenu(menu, id, name);
        attach_entry_style_submenu(menu, id);
        attach_hold_period_submenu(menu, id);
        on(QStringLiteral("⚒ 编辑/迭代(AI)..."), [this, id, name] { emit strategy_ai_manager_requested(id, name); });
        if (!truthy(record, "builtin")) {
            on(QStringLiteral("编辑代码..."), [this, id, name] { emit strategy_code_requested(id, name); });
        }
        menu->addSeparator();
        if (!model::parent_of(record).empty()) {
            on(QStringLiteral("升级为独立策略"), [this, id] { promote_strategy(id); });
        }
        menu->addSeparator();
        on(QStringLiteral("策略说明 / 备注..."), [this, id] { edit_strategy_note(id); });
        on(QStringLiteral("重命名策略"), [this, id] { rename_strategy(id); });
        on(QStringLiteral("复制策略"), [this, id] { copy_strategy(id); });
        on(truthy(record, "builtin") ? QStringLiteral("删除策略") : QStringLiteral("删除策略..."),
           [this, id] { delete_strategy(id); });
        QAction* def = add_check(menu, QStringLiteral("设为启动默认策略"), default_strategy_id() == id && !id.isEmpty());
        connect(def, &QAction::triggered, menu,
                [this, id](bool checked) { set_default_strategy(checked ? id : QString()); });
        menu->addSeparator();
        on(QStringLiteral("查看历史回测"), [this, id, name] { emit strategy_history_requested(id, name); });
        attach_tag_submenu(menu, id);
        if (!model::children_of(state(), from_qstring(id)).empty()) {
            on(QStringLiteral("对比本策略及全部子策略"), [this, id] { emit branch_compare_requested(id); });
        }
        return menu;
    }
    if (type == "group") {
        const QString group = data.value("name").toString();
        on(QStringLiteral("新增策略..."), [this, group] { add_strategy(group); });
        on(QStringLiteral("新增策略组..."), [this] { add_group(); });
        on(QStringLiteral("重命名策略组"), [this, group] { rename_group(group); });
        on(QStringLiteral("策略组说明 / 备注..."), [this, group] { edit_group_note(group); });
        on(QStringLiteral("复制策略组"), [this, group] { copy_group(group); });
        on(QStringLiteral("删除策略组"), [this, group] { delete_group(group); });
        int hidden = 0;
        if (const Json* g = model::find_group(state(), from_qstring(group))) {
            const Json& entries = model::stored_value(*g, "strategies");
            if (entries.is_array()) {
                for (const Json& e : entries) hidden += e.is_object() && truthy(e, "hidden") ? 1 : 0;
            }
        }
        if (hidden > 0) {
            on(QStringLiteral("恢复已隐藏策略(%1)").arg(hidden), [this, group] { unhide_group(group); });
        }
        menu->addSeparator();
        on(QStringLiteral("批量回测本组"), [this, item] { request_group_batch(item); });
        return menu;
    }
    on(QStringLiteral("新增策略组..."), [this] { add_group(); });
    QAction* empty = add_check(menu, QStringLiteral("显示空类目"), truthy(state(), "show_empty_groups"));
    connect(empty, &QAction::triggered, menu, [this](bool checked) { toggle_show_empty_groups(checked); });
    menu->addSeparator();
    if (view_mode() == "tags") {
        on(QStringLiteral("切回家族视图（可整理）"), [this] { switch_view_mode(QStringLiteral("family")); });
    } else {
        on(QStringLiteral("按标签·收藏夹查看（只看不搬）"), [this] { switch_view_mode(QStringLiteral("tags")); });
    }
    menu->addSeparator();
    on(QStringLiteral("批量回测全部策略"), [this] { request_group_batch(nullptr); });
    return menu;
}

// ---- Execution quick choices ------------------------------------------------------------------------------

Json StrategyTree::settings_for(const QString& id) const {
    if (!execution_settings_provider_) return Json::object();
    try {
        Json settings = execution_settings_provider_(id);
        return settings.is_object() ? settings : Json::object();
    } catch (...) {
        return Json::object();
    }
}

void StrategyTree::attach_price_mode_submenu(QMenu* menu, const QString& id, const QString& name,
                                             const QString& field_key, const QString& title) {
    QMenu* sub = add_submenu(menu, title + QStringLiteral("..."));
    QString current = field(settings_for(id), from_qstring(field_key));
    if (current.isEmpty()) current = QStringLiteral("对手价");
    static const std::pair<const char*, const char*> rows[] = {
        {"信号价", "信号价"}, {"对价", "对手价"}, {"超价", "超价"}, {"市价", "市价"}};
    for (const auto& [text, value] : rows) {
        const QString v = QString::fromUtf8(value);
        QAction* action = add_check(sub, QString::fromUtf8(text), v == current);
        connect(action, &QAction::triggered, sub,
                [this, id, name, field_key, v] { emit strategy_price_mode_requested(id, name, field_key, v); });
    }
}

void StrategyTree::attach_open_wait_submenu(QMenu* menu, const QString& id, const QString& name) {
    QMenu* sub = add_submenu(menu, QStringLiteral("开仓没成交..."));
    std::string action = "撤单追价";
    long long wait = 3;
    if (execution_settings_provider_) {
        const Json settings = settings_for(id);
        action = open_unfilled_action_of(settings);
        const Json& stored = model::stored_value(settings, "unfilled_wait_seconds");
        if (!model::is_empty_like(stored)) {
            std::optional<double> number;
            if (stored.is_number()) number = stored.get<double>();
            else if (stored.is_string()) number = support::py_float(stored.get<std::string>());
            if (number && std::isfinite(*number)) wait = static_cast<long long>(*number);
        }
    }
    auto add = [&](const QString& text, const QString& value, bool checked) {
        QAction* a = add_check(sub, text, checked);
        connect(a, &QAction::triggered, sub, [this, id, name, value] {
            emit strategy_price_mode_requested(id, name, QStringLiteral("open_unfilled_quick"), value);
        });
    };
    add(QStringLiteral("一直等（到策略有效期）"), QStringLiteral("一直等"), action == "一直等");
    add(QStringLiteral("撤单追价（秒数跟面板）"), QStringLiteral("追价"), action == "撤单追价");
    for (const int n : {3, 5, 10, 15, 30}) {
        add(QStringLiteral("%1秒撤单放弃").arg(n), QString::number(n), action == "撤单放弃" && wait == n);
    }
}

// ---- Entry style and hold period ---------------------------------------------------------------------------

void StrategyTree::attach_entry_style_submenu(QMenu* menu, const QString& id) {
    QMenu* sub = add_submenu(menu, QStringLiteral("入场方式..."));
    const std::optional<std::string> current = entry_style::style_in_state(state(), from_qstring(id));
    for (const auto& [code, record] : entry_style::STYLES) {
        QAction* a = add_check(sub, qs(record.menu_label), current && *current == code);
        const QString c = qs(code);
        connect(a, &QAction::triggered, sub, [this, id, c] { set_entry_style(id, c); });
    }
    sub->addSeparator();
    QAction* clear = add_check(sub, QStringLiteral("清除设定（回到未定）"), !current);
    connect(clear, &QAction::triggered, sub, [this, id] { set_entry_style(id, std::nullopt); });
}

void StrategyTree::set_entry_style(const QString& instance_id, const std::optional<QString>& code) {
    const std::string value = code ? from_qstring(*code) : std::string();
    if (entry_style::set_style_in_state(state_for_edit(), from_qstring(instance_id), value)) save_quietly();
}

void StrategyTree::attach_hold_period_submenu(QMenu* menu, const QString& id) {
    QMenu* sub = add_submenu(menu, QStringLiteral("持仓周期..."));
    const std::optional<std::string> current = entry_style::hold_in_state(state(), from_qstring(id));
    const Json* entry = strategy_entry(id);
    const int minutes = entry_style::normalize_hold_close_minutes(
        entry != nullptr ? model::stored_value(*entry, "hold_close_minutes") : Json());
    QMenu* intraday = add_submenu(sub, QStringLiteral("日内 —— 当天了结·收盘前清仓不过夜"));
    for (const int n : entry_style::HOLD_CLOSE_MINUTES_CHOICES) {
        QAction* a = add_check(intraday, QStringLiteral("收盘前 %1 分钟（停开仓+撤挂单+强平）").arg(n),
                               current == std::optional<std::string>("intraday") && n == minutes);
        connect(a, &QAction::triggered, intraday,
                [this, id, n] { set_hold_period(id, QStringLiteral("intraday"), n); });
    }
    QAction* overnight = add_check(sub, qs(entry_style::HOLD_PERIODS[1].second.menu_label),
                                   current == std::optional<std::string>("overnight"));
    connect(overnight, &QAction::triggered, sub, [this, id] { set_hold_period(id, QStringLiteral("overnight")); });
    sub->addSeparator();
    QAction* clear = add_check(sub, QStringLiteral("清除设定（默认隔夜）"), !current);
    connect(clear, &QAction::triggered, sub, [this, id] { set_hold_period(id, std::nullopt); });
}

void StrategyTree::set_hold_period(const QString& instance_id, const std::optional<QString>& code,
                                   std::optional<int> close_minutes) {
    const std::string value = code ? from_qstring(*code) : std::string();
    const Json minutes = close_minutes ? Json(*close_minutes) : Json();
    if (entry_style::set_hold_in_state(state_for_edit(), from_qstring(instance_id), value, minutes)) {
        save_quietly();
    }
}

// ---- Tags -------------------------------------------------------------------------------------------------

void StrategyTree::toggle_show_empty_groups(bool checked) {
    state_for_edit()["show_empty_groups"] = checked;
    save_and_rebuild();
}

void StrategyTree::toggle_tag_and_refresh(const QString& instance_id, const QString& tag) {
    const bool carries = model::toggle_entry_tag(state_for_edit(), from_qstring(instance_id), from_qstring(tag));
    save_and_rebuild();
    dialogs_->tip(this, carries ? QStringLiteral("已贴标签「") + tag + QStringLiteral("」——树顶「🏷 收藏夹」里可见")
                                : QStringLiteral("已从「") + tag + QStringLiteral("」移除"));
}

void StrategyTree::create_tag_interactive() {
    const auto [text, ok] = dialogs_->get_text(this, QStringLiteral("新建标签"),
                                               QStringLiteral("标签是收藏夹分支：建好后右键策略勾选即可收进来。"),
                                               QStringLiteral("标签名："), QString(), {});
    if (!ok || text.trimmed().isEmpty()) return;
    model::register_tag(state_for_edit(), from_qstring(text.trimmed()));
    save_and_rebuild();
}

void StrategyTree::rename_tag_interactive(const QString& tag) {
    const auto [text, ok] = dialogs_->get_text(
        this, QStringLiteral("重命名标签"), QStringLiteral("把「") + tag + QStringLiteral("」全库改名（策略身上的也一起改）。"),
        QStringLiteral("新名："), tag, {});
    const QString clean = text.trimmed();
    if (!ok || clean.isEmpty() || clean == tag) return;
    model::rename_tag(state_for_edit(), from_qstring(tag), from_qstring(clean));
    save_and_rebuild();
}

void StrategyTree::delete_tag_interactive(const QString& tag) {
    int count = 0;
    const std::string wanted = from_qstring(tag);
    for (const Json* entry : model::iter_entries(state())) {
        const Json& tags = model::stored_value(*entry, "tags");
        if (!tags.is_array()) continue;
        count += std::any_of(tags.begin(), tags.end(), [&](const Json& t) { return model::text_form(t) == wanted; });
    }
    const QString message = QStringLiteral("删除收藏夹分支「%1」？将从 %2 个策略身上撕掉该标签。\n策略本体不受影响，可随时重建。")
                                .arg(tag)
                                .arg(count);
    if (!dialogs_->ask(this, QStringLiteral("删除标签"), message, QStringLiteral("确认"), false)) return;
    model::delete_tag(state_for_edit(), wanted);
    save_and_rebuild();
}

void StrategyTree::request_tag_batch(const QString& tag) {
    StrategyPairs pairs;
    const std::string wanted = from_qstring(tag);
    for (const Json* entry : model::iter_entries(state())) {
        if (truthy(*entry, "hidden")) continue;
        const Json& tags = model::stored_value(*entry, "tags");
        if (!tags.is_array() ||
            std::none_of(tags.begin(), tags.end(), [&](const Json& t) { return model::text_form(t) == wanted; })) {
            continue;
        }
        const QString id = field(*entry, "instance_id");
        const QString name = field(*entry, "name");
        pairs.append({id, name.isEmpty() ? id : name});
    }
    if (pairs.isEmpty()) {
        dialogs_->information(this, QStringLiteral("批量回测"), QStringLiteral("标签「") + tag + QStringLiteral("」下没有策略。"));
        return;
    }
    emit group_batch_requested(QStringLiteral("标签·") + tag, pairs);
}

void StrategyTree::attach_tag_submenu(QMenu* menu, const QString& id) {
    QMenu* sub = add_submenu(menu, QStringLiteral("标签（收藏夹）"));
    std::set<std::string> current;
    if (const Json* entry = strategy_entry(id)) {
        const Json& tags = model::stored_value(*entry, "tags");
        if (tags.is_array()) {
            for (const Json& t : tags) current.insert(model::text_form(t));
        }
    }
    const std::vector<std::string> tags = model::all_tags(state());
    for (const std::string& tag : tags) {
        QAction* a = add_check(sub, qs(tag), current.contains(tag));
        const QString t = qs(tag);
        connect(a, &QAction::triggered, sub, [this, id, t] { toggle_tag_and_refresh(id, t); });
    }
    if (!tags.empty()) sub->addSeparator();
    QAction* create = sub->addAction(QStringLiteral("新建标签..."));
    connect(create, &QAction::triggered, sub, [this, id] {
        const auto [text, ok] = dialogs_->get_text(this, QStringLiteral("新建标签"),
                                                   QStringLiteral("标签是收藏夹：一个策略可贴多个标签，🏷视图按标签浏览。"),
                                                   QStringLiteral("标签名："), QString(), {});
        if (ok && !text.trimmed().isEmpty()) toggle_tag_and_refresh(id, text.trimmed());
    });
}

// ---- Batch requests ----------------------------------------------------------------------------------------

void StrategyTree::request_group_batch(QTreeWidgetItem* group_item) {
    StrategyPairs pairs;
    QString title;
    if (group_item == nullptr) {
        title = QStringLiteral("全部策略");
        StrategyPairs all;
        for (int i = 0; i < topLevelItemCount(); ++i) {
            const QVariantMap data = node_data(topLevelItem(i));
            if (data.value("type") == "strategy") all.append({data.value("id").toString(), data.value("name").toString()});
            collect_pairs(topLevelItem(i), all);
        }
        // Every strategy once, however many tags show it: the first node in tree order names it.
        QSet<QString> seen;
        for (const auto& pair : all) {
            if (!seen.contains(pair.first)) {
                seen.insert(pair.first);
                pairs.append(pair);
            }
        }
    } else {
        const QVariantMap data = node_data(group_item);
        title = data.contains("name") ? data.value("name").toString() : group_item->text(0);
        collect_pairs(group_item, pairs);
    }
    if (pairs.isEmpty()) {
        dialogs_->information(this, QStringLiteral("批量回测"), QStringLiteral("该策略组下没有策略。"));
        return;
    }
    emit group_batch_requested(title, pairs);
}

// ---- Add and promote ---------------------------------------------------------------------------------------

std::vector<std::pair<QString, QString>> StrategyTree::builtin_choices() {
    std::vector<std::pair<QString, QString>> choices;
    for (const strategies_catalog::CatalogGroup& group : strategies_catalog::STRATEGY_GROUPS) {
        for (const strategies_catalog::CatalogChild& child : group.children) choices.emplace_back(qs(child.id), qs(child.name));
    }
    return choices;
}

std::string StrategyTree::fresh_instance_id(std::string_view base_id, const std::unordered_set<std::string>& taken) const {
    return model::new_instance_id(state(), base_id, instance_id_has_residue, taken);
}

void StrategyTree::add_strategy(const QString& group_name) {
    Json* group = model::find_group(state_for_edit(), from_qstring(group_name));
    if (group == nullptr) return;
    const std::optional<NewStrategyChoice> choice = dialogs_->new_strategy(this);
    if (!choice) return;
    QString template_name = choice->template_id;
    for (const auto& [id, name] : builtin_choices()) {
        if (id == choice->template_id) {
            template_name = name;
            break;
        }
    }
    Json entry = Json::object();
    entry["instance_id"] = fresh_instance_id(from_qstring(choice->template_id));
    entry["base_id"] = from_qstring(choice->template_id);
    entry["name"] = from_qstring(choice->name);
    entry["builtin"] = false;
    entry["hidden"] = false;
    entry["note"] = from_qstring(choice->note.isEmpty() ? QStringLiteral("基于模板：") + template_name : choice->note);
    entry["note_updated"] = from_qstring(now_text());
    (*group)["strategies"].push_back(std::move(entry));
    commit();
}

void StrategyTree::promote_strategy(const QString& instance_id) {
    const auto found = model::find_strategy(state_for_edit(), from_qstring(instance_id));
    if (!found || model::parent_of(*found->entry).empty()) return;
    (*found->entry)["parent_instance_id"] = "";
    commit();
}

// ---- Rename, copy, delete -----------------------------------------------------------------------------------

void StrategyTree::rename_strategy(const QString& instance_id) {
    const auto found = model::find_strategy(state_for_edit(), from_qstring(instance_id));
    if (!found) return;
    const auto [text, ok] = dialogs_->get_text(this, QStringLiteral("重命名策略"), QString(), QStringLiteral("新名称："),
                                               field(*found->entry, "name"), {});
    if (!ok || text.trimmed().isEmpty()) return;
    (*found->entry)["name"] = from_qstring(text.trimmed());
    commit();
}

void StrategyTree::copy_code_file(const std::string& source_id, const std::string& new_id) const {
    try {
        const std::filesystem::path from = backtest::custom_strategy_path(source_id);
        const std::filesystem::path to = backtest::custom_strategy_path(new_id);
        std::error_code ec;
        if (!std::filesystem::exists(from, ec) || std::filesystem::exists(to, ec)) return;
        std::filesystem::copy_file(from, to, ec);
        if (ec) qWarning("复制策略代码文件失败：%s（%s）", from.string().c_str(), ec.message().c_str());
    } catch (const std::exception& e) {
        qWarning("复制策略代码文件失败：%s", e.what());
    }
}

void StrategyTree::copy_strategy(const QString& instance_id) {
    Json& s = state_for_edit();
    const auto found = model::find_strategy(s, from_qstring(instance_id));
    if (!found) return;
    const Json& source = *found->entry;
    const std::string base = source.contains("base_id") ? model::field_text(source, "base_id")
                                                        : model::field_text(source, "instance_id");
    const std::string new_id = fresh_instance_id(base);
    Json copy = copy_entry(source, new_id, model::field_text(source, "name") + " - 副本");
    Json& strategies = (*found->group)["strategies"];
    const auto at = std::find_if(strategies.begin(), strategies.end(), [&](const Json& e) { return &e == &source; });
    strategies.insert(at == strategies.end() ? strategies.end() : std::next(at), std::move(copy));
    copy_code_file(from_qstring(instance_id), new_id);
    commit();
    emit strategy_copied(instance_id, qs(new_id));
}

void StrategyTree::delete_strategy(const QString& instance_id) {
    Json& s = state_for_edit();
    const std::string id = from_qstring(instance_id);
    const auto found = model::find_strategy(s, id);
    if (!found) return;
    Json& entry = *found->entry;
    if (truthy(entry, "builtin")) {
        const QString message = field(entry, "name") + QStringLiteral(" 是内置策略，不会被删除，只会从树上隐藏。\n"
                                                                      "之后可在所在组右键选择“恢复已隐藏策略”找回。");
        if (!dialogs_->ask(this, QStringLiteral("隐藏内置策略"), message, QStringLiteral("隐藏"), false)) return;
        entry["hidden"] = true;
        commit();
        return;
    }
    std::vector<const Json*> doomed{&entry};
    for (const Json* d : model::descendants_of(std::as_const(s), id)) doomed.push_back(d);
    QStringList lines{QStringLiteral("确认删除自建策略：") + field(entry, "name") + QStringLiteral("？")};
    if (doomed.size() > 1) {
        lines << QStringLiteral("将一并删除其 %1 个子孙策略，共删除 %2 个节点。").arg(doomed.size() - 1).arg(doomed.size());
    } else {
        lines << QStringLiteral("共删除 1 个节点。");
    }
    lines << QStringLiteral("对应代码文件会移入 trash/ 回收目录；树上条目与独立参数设置不可恢复。");
    if (!dialogs_->ask(this, QStringLiteral("删除策略"), lines.join('\n'), QStringLiteral("删除"), true)) return;

    std::set<std::string> doomed_ids;
    for (const Json* d : doomed) doomed_ids.insert(model::field_text(*d, "instance_id"));
    for (const Json* d : doomed) {
        if (truthy(*d, "builtin")) continue;
        try {
            model::move_code_to_trash(backtest::custom_strategy_path(model::field_text(*d, "instance_id")));
        } catch (...) {
            // an id that names no code file has none to move
        }
    }
    for (Json& group : s["groups"]) {
        if (!group.is_object() || !group["strategies"].is_array()) continue;
        Json kept = Json::array();
        for (Json& e : group["strategies"]) {
            const bool gone = doomed_ids.contains(model::field_text(e, "instance_id"));
            if (gone && truthy(e, "builtin")) {
                e["hidden"] = true;
                e["parent_instance_id"] = "";
            }
            if (!gone || truthy(e, "builtin")) kept.push_back(std::move(e));
        }
        group["strategies"] = std::move(kept);
    }
    if (doomed_ids.contains(from_qstring(default_strategy_id()))) s["default_strategy_id"] = "";
    if (s.contains("expanded_ids") && s["expanded_ids"].is_array()) {
        std::set<std::string> left;
        for (const Json& v : s["expanded_ids"]) {
            if (!doomed_ids.contains(model::text_form(v))) left.insert(model::text_form(v));
        }
        Json list = Json::array();
        for (const std::string& v : left) list.push_back(v);
        s["expanded_ids"] = std::move(list);
    }
    model::lift_orphans(s);
    commit();
}

// ---- Notes, default strategy, groups -------------------------------------------------------------------------

namespace {

QString meta_line(const Json& record) {
    const QString stamp = field(record, "note_updated");
    return stamp.isEmpty() ? QString() : QStringLiteral("上次编辑：") + stamp;
}

}  // namespace

void StrategyTree::edit_strategy_note(const QString& instance_id) {
    const auto found = model::find_strategy(state_for_edit(), from_qstring(instance_id));
    if (!found) return;
    Json& entry = *found->entry;
    const auto [text, ok] = dialogs_->get_multiline(this, QStringLiteral("策略说明 / 备注 · ") + field(entry, "name"),
                                                    field(entry, "note"), meta_line(entry));
    if (!ok) return;
    entry["note"] = from_qstring(text.trimmed());
    entry["note_updated"] = from_qstring(now_text());
    commit();
}

void StrategyTree::edit_group_note(const QString& group_name) {
    Json* group = model::find_group(state_for_edit(), from_qstring(group_name));
    if (group == nullptr) return;
    const auto [text, ok] = dialogs_->get_multiline(this, QStringLiteral("策略组说明 / 备注 · ") + field(*group, "name"),
                                                    field(*group, "note"), meta_line(*group));
    if (!ok) return;
    (*group)["note"] = from_qstring(text.trimmed());
    (*group)["note_updated"] = from_qstring(now_text());
    commit();
}

void StrategyTree::set_default_strategy(const QString& instance_id) {
    state_for_edit()["default_strategy_id"] = from_qstring(instance_id);
    commit();
}

void StrategyTree::add_group() {
    const auto [text, ok] = dialogs_->get_text(this, QStringLiteral("新增策略组"),
                                               QStringLiteral("策略组用于归类策略；重名会自动加序号。"),
                                               QStringLiteral("策略组名称："), QString(), {});
    if (!ok || text.trimmed().isEmpty()) return;
    Json& s = state_for_edit();
    Json group = Json::object();
    group["name"] = model::unique_group_name(s, from_qstring(text.trimmed()));
    group["builtin"] = false;
    group["note"] = "";
    group["strategies"] = Json::array();
    if (!s.contains("groups") || !s["groups"].is_array()) s["groups"] = Json::array();
    s["groups"].push_back(std::move(group));
    commit();
}

void StrategyTree::rename_group(const QString& group_name) {
    Json* group = model::find_group(state_for_edit(), from_qstring(group_name));
    if (group == nullptr) return;
    const QString current = field(*group, "name");
    auto validator = [this, current](const QString& text) {
        return text != current && model::find_group(state(), from_qstring(text)) != nullptr
                   ? QStringLiteral("已有同名策略组")
                   : QString();
    };
    const auto [text, ok] = dialogs_->get_text(this, QStringLiteral("重命名策略组"), QString(), QStringLiteral("新名称："),
                                               current, validator);
    const QString clean = text.trimmed();
    if (!ok || clean.isEmpty() || clean == current || !validator(clean).isEmpty()) return;
    (*group)["name"] = model::unique_group_name(state(), from_qstring(clean));
    commit();
}

void StrategyTree::copy_group(const QString& group_name) {
    Json& s = state_for_edit();
    const Json* source = model::find_group(s, from_qstring(group_name));
    if (source == nullptr) return;
    Json group = Json::object();
    group["name"] = model::unique_group_name(s, model::field_text(*source, "name") + " - 副本");
    group["builtin"] = false;
    group["note"] = model::field_text(*source, "note");
    group["strategies"] = Json::array();
    std::unordered_set<std::string> taken;
    std::vector<std::pair<std::string, std::string>> copied;
    const Json& entries = model::stored_value(*source, "strategies");
    if (entries.is_array()) {
        for (const Json& entry : entries) {
            if (!entry.is_object() || truthy(entry, "hidden")) continue;
            const std::string base = entry.contains("base_id") ? model::field_text(entry, "base_id")
                                                               : model::field_text(entry, "instance_id");
            const std::string new_id = fresh_instance_id(base, taken);
            taken.insert(new_id);
            group["strategies"].push_back(copy_entry(entry, new_id, model::field_text(entry, "name")));
            copied.emplace_back(model::field_text(entry, "instance_id"), new_id);
        }
    }
    Json& groups = s["groups"];
    const auto at = std::find_if(groups.begin(), groups.end(), [&](const Json& g) { return &g == source; });
    groups.insert(at == groups.end() ? groups.end() : std::next(at), std::move(group));
    for (const auto& [from, to] : copied) copy_code_file(from, to);
    commit();
    for (const auto& [from, to] : copied) emit strategy_copied(qs(from), qs(to));
}

void StrategyTree::delete_group(const QString& group_name) {
    Json& s = state_for_edit();
    const Json* group = model::find_group(s, from_qstring(group_name));
    if (group == nullptr) return;
    const Json& entries = model::stored_value(*group, "strategies");
    int user_count = 0;
    bool visible_builtin = false;
    std::vector<std::string> user_ids;
    if (entries.is_array()) {
        for (const Json& e : entries) {
            if (!e.is_object()) continue;
            if (truthy(e, "builtin")) {
                visible_builtin = visible_builtin || !truthy(e, "hidden");
            } else {
                ++user_count;
                user_ids.push_back(model::field_text(e, "instance_id"));
            }
        }
    }
    if (visible_builtin) {
        dialogs_->information(this, QStringLiteral("删除策略组"),
                              QStringLiteral("该组内还有内置策略，请先把内置策略拖到其他组（或逐个隐藏）后再删除。"));
        return;
    }
    const QString message = QStringLiteral("确认删除策略组：") + field(*group, "name") +
                            QStringLiteral("？\n组内 %1 个自建策略将一并删除，不可恢复。").arg(user_count);
    if (!dialogs_->ask(this, QStringLiteral("删除策略组"), message, QStringLiteral("删除"), true)) return;
    for (const std::string& id : user_ids) {
        try {
            model::move_code_to_trash(backtest::custom_strategy_path(id));
        } catch (...) {
            // an id that names no code file has none to move
        }
    }
    Json& groups = s["groups"];
    groups.erase(std::find_if(groups.begin(), groups.end(), [&](const Json& g) { return &g == group; }));
    const QString def = default_strategy_id();
    if (!def.isEmpty() && !model::find_strategy(s, from_qstring(def))) s["default_strategy_id"] = "";
    model::lift_orphans(s);
    commit();
}

void StrategyTree::unhide_group(const QString& group_name) {
    Json* group = model::find_group(state_for_edit(), from_qstring(group_name));
    if (group == nullptr) return;
    if ((*group)["strategies"].is_array()) {
        for (Json& e : (*group)["strategies"]) {
            if (e.is_object()) e["hidden"] = false;
        }
    }
    commit();
}

}  // namespace orrery::ui::tree
