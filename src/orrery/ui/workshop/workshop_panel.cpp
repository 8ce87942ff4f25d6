#include "orrery/ui/workshop/workshop_panel.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/backtest/spare_backtest_child.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/workshop/drawer_section.h"
#include "orrery/ui/workshop/library_dialog.h"
#include "orrery/ui/workshop/module_row.h"
#include "orrery/ui/workshop/save_combo_dialog.h"
#include "orrery/workshop/actions.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "orrery/workshop/modules.h"

namespace orrery::ui::workshop {

namespace ws = orrery::workshop;
using support::from_qstring;
using support::to_qstring;

namespace {

const char kPanelQss[] = R"QSS(
QWidget#workshopPanel { background: #10161b; }
QScrollArea#workshopScroll, QWidget#workshopBody { background: #10161b; border: 0; }
QCheckBox { spacing: 7px; }
QCheckBox::indicator { width: 15px; height: 15px; border: 1px solid #46545e; border-radius: 3px; background: #0a1015; }
QCheckBox::indicator:hover { border-color: #1f8fce; }
QCheckBox::indicator:checked { background: #1f8fce; border: 1px solid #1f8fce; image: url(__CHECK_URI__); }
QCheckBox::indicator:disabled { border-color: #232d34; background: #0d1216; }
QPushButton#libBar { background: #14283e; color: #9fc4f5; border: 1px solid #24486e; border-radius: 4px; padding: 6px 10px; font-size: 12px; text-align: left; }
QPushButton#libBar:hover { border-color: #1f8fce; }
QLineEdit#moduleSearch { background: #070c0f; color: #dce7ee; border: 1px solid #3a4a54; border-radius: 4px; padding: 4px 8px; font-size: 11px; }
QToolButton#sectionHeader { background: #182027; color: #cfd9e1; border: 0; padding: 6px 8px; font-size: 12px; text-align: left; }
QToolButton#sectionHeader:hover { color: #ffffff; }
QPushButton#dirButton { background: #0d1319; color: #7ab8ff; border: 1px solid #2e3f4a; border-radius: 4px; padding: 2px 10px; font-size: 11px; min-width: 0; }
QPushButton#dirButton:checked { background: #1f8fce; color: #ffffff; border-color: #1f8fce; }
QLabel#rowName { color: #dce7ee; font-size: 12px; }
QLabel#rowName[disabled="true"] { color: #566572; }
QLabel#paramLabel { color: #9aacb8; font-size: 11px; }
QLabel#warnLabel { color: #e8a33d; font-size: 11px; }
QLabel#errorLabel { color: #ff6b61; font-size: 11px; }
QLabel#summaryLine { color: #93a7b3; font-size: 11px; padding: 3px 2px; }
QLabel#priorityNote { color: #63707c; font-size: 10px; padding: 1px 8px; }
QLabel#groupCaption { color: #6f8391; font-size: 10px; padding: 5px 4px 2px 16px; }
QFrame#groupDivider { background: #1c262d; max-height: 1px; border: 0; margin: 0 8px 0 12px; }
QPushButton#runButton { background: #1f8fce; color: #ffffff; border: 1px solid #1f8fce; border-radius: 4px; padding: 6px 22px; font-size: 12px; font-weight: bold; }
QPushButton#runButton:hover { background: #2a9adf; }
QPushButton#saveButton { background: #24313c; color: #dce7ee; border: 1px solid #435663; border-radius: 4px; padding: 6px 18px; font-size: 12px; }
QPushButton#saveButton:hover { border-color: #7fd7ff; }
QSpinBox#paramSpin, QDoubleSpinBox#paramSpin { background: #070c0f; color: #e8a33d; border: 1px solid #3a4a54; border-radius: 3px; padding: 1px 3px; font-size: 11px; }
)QSS";

QString join_texts(const std::vector<std::string>& texts, const QString& separator) {
    QStringList out;
    for (const std::string& text : texts) out << to_qstring(text);
    return out.join(separator);
}

QString json_text(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? to_qstring(value.get<std::string>()) : to_qstring(value.dump());
}

std::string item_name(const Json& item) {
    const auto name = item.find("name");
    if (name != item.end() && name->is_string() && !name->get<std::string>().empty()) return name->get<std::string>();
    const auto id = item.find("id");
    return id != item.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

QString panel_qss(const QString& check_uri) {
    QString qss = QString::fromUtf8(kPanelQss);
    if (check_uri.isEmpty()) {
        qss.remove(QRegularExpression(QStringLiteral(" ?image: url\\(__CHECK_URI__\\);")));
    } else {
        qss.replace(QStringLiteral("__CHECK_URI__"), check_uri);
    }
    return qss;
}

WorkshopPanel::WorkshopPanel(PeriodSupplier period_supplier, QWidget* parent)
    : QWidget(parent),
      period_supplier_(period_supplier ? std::move(period_supplier) : PeriodSupplier([] { return QStringLiteral("1d"); })),
      library_(std::make_unique<ws::ComboLibrary>(ws::ComboLibrary::standard())),
      previews_(std::make_unique<ws::PreviewRuns>()) {
    setObjectName(QStringLiteral("workshopPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(panel_qss(dialog_style().CHECK_URI));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    lib_button = new QPushButton;
    lib_button->setObjectName(QStringLiteral("libBar"));
    connect(lib_button, &QPushButton::clicked, this, &WorkshopPanel::open_library);
    outer->addWidget(lib_button);

    search_edit = new QLineEdit;
    search_edit->setObjectName(QStringLiteral("moduleSearch"));
    search_edit->setPlaceholderText(QStringLiteral("🔍 搜模块名，如：金叉 / 突破 / 止损"));
    connect(search_edit, &QLineEdit::textChanged, this, &WorkshopPanel::apply_search);
    outer->addWidget(search_edit);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumWidth(180);
    scroll->setObjectName(QStringLiteral("workshopScroll"));
    // The drawers sit on the panel's own dark ground whatever the application's palette is.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("workshopBody"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    sections_layout_ = new QVBoxLayout(body);
    sections_layout_->setContentsMargins(0, 0, 0, 0);
    sections_layout_->setSpacing(0);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Direction buttons in the header of a drawer that never folds.
    auto* direction_row = new QWidget;
    auto* direction_layout = new QHBoxLayout(direction_row);
    direction_layout->setContentsMargins(0, 0, 0, 0);
    direction_layout->setSpacing(4);
    direction_group_ = new QButtonGroup(this);
    direction_group_->setExclusive(true);
    for (const auto& [key, label] : ws::DIRECTIONS) {
        auto* button = new QPushButton(to_qstring(label));
        button->setObjectName(QStringLiteral("dirButton"));
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, &WorkshopPanel::on_changed);
        direction_group_->addButton(button);
        direction_buttons[to_qstring(key)] = button;
        direction_layout->addWidget(button);
    }
    direction_buttons[QStringLiteral("both")]->setChecked(true);
    direction_section = new DrawerSection(QStringLiteral("方向"), direction_row, false);
    direction_section->content->hide();
    sections_layout_->addWidget(direction_section);

    auto* mode_row = new QWidget;
    auto* mode_layout = new QHBoxLayout(mode_row);
    mode_layout->setContentsMargins(0, 0, 0, 0);
    mode_layout->setSpacing(4);
    mode_group_ = new QButtonGroup(this);
    mode_group_->setExclusive(true);
    for (const auto& [key, label] : {std::pair{QStringLiteral("and"), QStringLiteral("全部满足")},
                                     std::pair{QStringLiteral("or"), QStringLiteral("任一满足")}}) {
        auto* button = new QPushButton(label);
        button->setObjectName(QStringLiteral("dirButton"));
        button->setCheckable(true);
        button->setToolTip(QStringLiteral("多个进场条件：全部满足=都成立才进场 / 任一满足=有一个成立就进场"));
        const QString mode = key;
        connect(button, &QPushButton::clicked, this, [this, mode] { set_mode(mode); });
        mode_group_->addButton(button);
        mode_buttons[key] = button;
        mode_layout->addWidget(button);
    }
    mode_buttons[QStringLiteral("and")]->setChecked(true);

    entry_section = new DrawerSection(QStringLiteral("进场条件"), mode_row);
    entry_section->cat = QStringLiteral("entry");
    filter_section = new DrawerSection(QStringLiteral("过滤条件（可不选）"));
    filter_section->cat = QStringLiteral("filter");
    exit_section = new DrawerSection(QStringLiteral("出场条件"));
    exit_section->cat = QStringLiteral("exit");
    for (DrawerSection* section : {entry_section, filter_section, exit_section}) sections_layout_->addWidget(section);

    const std::pair<ws::ModuleCategory, DrawerSection*> drawers[] = {{ws::ModuleCategory::entry, entry_section},
                                                                     {ws::ModuleCategory::filter, filter_section},
                                                                     {ws::ModuleCategory::exit, exit_section}};
    for (const auto& [cat, section] : drawers) {
        int position = 0;
        for (const auto& [group_name, modules] : ws::grouped_modules(cat)) {
            Group group;
            if (position++ > 0) {
                group.divider = new QFrame;
                group.divider->setObjectName(QStringLiteral("groupDivider"));
                group.divider->setFixedHeight(1);
                section->content_layout->addWidget(group.divider);
            }
            group.caption = new QLabel(to_qstring(group_name));
            group.caption->setObjectName(QStringLiteral("groupCaption"));
            section->content_layout->addWidget(group.caption);
            for (const ws::WorkshopModule* module : modules) {
                auto* module_row = new ModuleRow(*module, [this] { on_changed(); });
                rows_.push_back(module_row);
                group.rows.push_back(module_row);
                section->content_layout->addWidget(module_row);
            }
            groups_.push_back(std::move(group));
        }
    }
    auto* note = new QLabel(to_qstring(ws::EXIT_PRIORITY_NOTE));
    note->setObjectName(QStringLiteral("priorityNote"));
    exit_section->content_layout->addWidget(note);
    sections_layout_->addStretch(1);

    warn_label = new QLabel;
    warn_label->setObjectName(QStringLiteral("warnLabel"));
    warn_label->setWordWrap(true);
    warn_label->setTextFormat(Qt::PlainText);
    warn_label->hide();
    outer->addWidget(warn_label);
    error_label = new QLabel;
    error_label->setObjectName(QStringLiteral("errorLabel"));
    error_label->setWordWrap(true);
    error_label->setTextFormat(Qt::PlainText);
    error_label->hide();
    outer->addWidget(error_label);
    summary_label = new QLabel;
    summary_label->setObjectName(QStringLiteral("summaryLine"));
    summary_label->setTextFormat(Qt::PlainText);
    outer->addWidget(summary_label);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    save_button = new QPushButton(QStringLiteral("存储"));
    save_button->setObjectName(QStringLiteral("saveButton"));
    connect(save_button, &QPushButton::clicked, this, &WorkshopPanel::save_current);
    run_button = new QPushButton(QStringLiteral("▶ 运行"));
    run_button->setObjectName(QStringLiteral("runButton"));
    connect(run_button, &QPushButton::clicked, this, &WorkshopPanel::run_current);
    buttons->addWidget(save_button);
    buttons->addWidget(run_button);
    outer->addLayout(buttons);

    load_into_rows(ws::default_combo(), false);
    refresh_lib_count();
    refresh_summary();
}

WorkshopPanel::~WorkshopPanel() = default;

ModuleRow* WorkshopPanel::row(std::string_view module_id) const {
    for (ModuleRow* r : rows_) {
        if (r->module().id == module_id) return r;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Combo state

QString WorkshopPanel::direction() const {
    for (const auto& [key, label] : ws::DIRECTIONS) {
        const auto it = direction_buttons.find(to_qstring(key));
        if (it != direction_buttons.end() && it->second->isChecked()) return it->first;
    }
    return QStringLiteral("both");
}

Json WorkshopPanel::current_combo() const {
    Json modules = Json::array();
    for (const ModuleRow* r : rows_) {
        if (r->is_checked()) modules.push_back(Json{{"id", r->module().id}, {"params", r->params()}});
    }
    return Json{{"name", ""},
                {"direction", from_qstring(direction())},
                {"entry_mode", from_qstring(entry_mode_)},
                {"modules", std::move(modules)}};
}

void WorkshopPanel::load_combo(const Json& item) {
    load_into_rows(item, true);
    // A loaded combo is usually previewed next: its child gets ready meanwhile.
    orrery::backtest::prepare_spare_backtest_child();
}

void WorkshopPanel::load_into_rows(const Json& item, bool keep_link) {
    const Json record = item.is_object() ? item : Json::object();
    const auto direction_it = record.find("direction");
    QString wanted_direction = QStringLiteral("both");
    if (direction_it != record.end() && !direction_it->is_null() && !(direction_it->is_string() && direction_it->get<std::string>().empty()))
        wanted_direction = json_text(*direction_it);
    if (const auto it = direction_buttons.find(wanted_direction); it != direction_buttons.end()) it->second->setChecked(true);

    const auto mode_it = record.find("entry_mode");
    entry_mode_ = mode_it != record.end() && mode_it->is_string() && mode_it->get<std::string>() == "or"
                      ? QStringLiteral("or")
                      : QStringLiteral("and");
    mode_buttons[entry_mode_]->setChecked(true);

    // A stored record of an unexpected shape (modules not a list, entries not records) loads what
    // it can and skips the rest.
    std::map<std::string, Json> wanted;
    if (const auto modules = record.find("modules"); modules != record.end() && modules->is_array()) {
        for (const Json& entry : *modules) {
            if (!entry.is_object() || !entry.contains("id")) continue;
            const Json params = entry.value("params", Json::object());
            wanted[from_qstring(json_text(entry["id"]))] = params.is_object() ? params : Json::object();
        }
    }
    for (ModuleRow* r : rows_) {
        const auto it = wanted.find(r->module().id);
        r->apply_state(it != wanted.end(), it != wanted.end() ? it->second : Json());
    }

    apply_period_gate();  // blocked rows do not count for the drawers below
    for (DrawerSection* section : {entry_section, filter_section, exit_section}) {
        bool any = false;
        for (const ModuleRow* r : rows_) {
            any |= r->is_checked() && to_qstring(ws::category_key(r->module().cat)) == section->cat;
        }
        section->set_expanded(any || section == entry_section);
    }

    active_item_id_.reset();
    if (keep_link) {
        if (const auto id = record.find("id"); id != record.end() && !id->is_null()) {
            const std::string text = from_qstring(json_text(*id));
            if (!text.empty()) active_item_id_ = text;
        }
    }
    refresh_summary();
}

void WorkshopPanel::set_mode(const QString& mode) {
    entry_mode_ = mode == QStringLiteral("or") ? QStringLiteral("or") : QStringLiteral("and");
    mode_buttons[entry_mode_]->setChecked(true);
    on_changed();
}

void WorkshopPanel::on_changed() {
    active_item_id_.reset();
    refresh_summary();
}

// ---------------------------------------------------------------------------------------------
// Summary, period gate, search

void WorkshopPanel::refresh_summary() {
    int entries = 0, filters = 0, exits = 0;
    for (const ModuleRow* r : rows_) {
        if (!r->is_checked()) continue;
        switch (r->module().cat) {
            case ws::ModuleCategory::entry: ++entries; break;
            case ws::ModuleCategory::filter: ++filters; break;
            case ws::ModuleCategory::exit: ++exits; break;
        }
    }
    entry_section->set_count(entries);
    filter_section->set_count(filters);
    exit_section->set_count(exits);
    const auto caption = ws::direction_caption(from_qstring(direction()));
    summary_label->setText(QStringLiteral("已选：进%1 · 滤%2 · 出%3　·　").arg(entries).arg(filters).arg(exits) +
                           to_qstring(caption.value_or("")));
    const std::vector<std::string> warnings = ws::combo_warnings(current_combo());
    warn_label->setText(warnings.empty() ? QString() : QStringLiteral("⚠ ") + join_texts(warnings, QStringLiteral("；")));
    warn_label->setVisible(!warnings.empty());
    error_label->hide();
}

void WorkshopPanel::apply_period_gate() {
    const bool minute = ws::is_minute_period(from_qstring(period_supplier_()));
    for (ModuleRow* r : rows_) {
        if (r->module().minute_only) r->set_minute_blocked(!minute);
    }
}

void WorkshopPanel::refresh_period_gate() {
    apply_period_gate();
    refresh_summary();
}

void WorkshopPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    apply_period_gate();
    // The preview runs in a child that loads the interpreter and its libraries first: one is
    // started now, while the user puts the combo together.
    orrery::backtest::prepare_spare_backtest_child();
}

void WorkshopPanel::apply_search(const QString& text) {
    const QString keyword = text.trimmed();
    for (ModuleRow* r : rows_) r->setVisible(keyword.isEmpty() || r->matches(keyword));
    for (const Group& group : groups_) {
        bool visible = keyword.isEmpty();
        for (const ModuleRow* r : group.rows) visible |= r->matches(keyword);
        group.caption->setVisible(visible);
        if (group.divider) group.divider->setVisible(visible);
    }
    if (keyword.isEmpty()) return;
    for (DrawerSection* section : {entry_section, filter_section, exit_section}) {
        bool any = false;
        for (const ModuleRow* r : rows_) {
            any |= to_qstring(ws::category_key(r->module().cat)) == section->cat && r->matches(keyword);
        }
        section->set_expanded(any);
    }
}

void WorkshopPanel::refresh_lib_count() {
    lib_button->setText(QStringLiteral("📁 已有策略（%1）　　打开策略库 ›").arg(library_->all_items().size()));
}

void WorkshopPanel::show_error(const QString& message) {
    error_label->setText(message);
    error_label->show();
}

// ---------------------------------------------------------------------------------------------
// Preview run

void WorkshopPanel::run_current() { run_combo(current_combo(), active_item_id_); }

void WorkshopPanel::run_combo(const Json& combo, const std::optional<std::string>& item_id) {
    start_preview([&] { return previews_->run(combo, item_id); });
}

void WorkshopPanel::run_library_item(const Json& item) {
    start_preview([&] { return previews_->run_item(item); });
}

void WorkshopPanel::start_preview(const std::function<orrery::workshop::PreviewStart()>& write) {
    ws::PreviewStart start;
    try {
        start = write();
    } catch (const ws::ComboError& error) {
        show_error(to_qstring(error.what()));
        return;
    } catch (const std::exception& error) {
        // A preview file that cannot be written: told in the panel; nothing else changed.
        show_error(QStringLiteral("预览策略没能写出：") + to_qstring(error.what()));
        return;
    }
    error_label->hide();
    emit preview_ready(to_qstring(start.instance_id), to_qstring(start.display_name));
}

std::optional<std::string> WorkshopPanel::pending_run_item_id() const { return previews_->pending_item_id(); }

bool WorkshopPanel::notify_backtest_finished(const QString& strategy_id, const QString& symbol, const QString& period,
                                             double return_rate) {
    bool recorded = false;
    try {
        recorded = previews_->backtest_finished(*library_, from_qstring(strategy_id), from_qstring(symbol),
                                                from_qstring(period), return_rate);
    } catch (const std::exception& error) {
        // The backtest itself stands; only its note in the library is missing.
        show_error(QStringLiteral("上次运行没能记进策略库：") + to_qstring(error.what()));
        return false;
    }
    if (recorded) reload_visible_library();
    return recorded;
}

// ---------------------------------------------------------------------------------------------
// Store

std::optional<Json> WorkshopPanel::ask_save_item(const Json& combo) {
    SaveComboDialog dialog(combo, *library_, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.result_item();
}

bool WorkshopPanel::confirm_overwrite(const QString& name) {
    return ConfirmDialog::ask(this, QStringLiteral("同名策略"), QStringLiteral("库里已有「") + name + QStringLiteral("」，覆盖它？"),
                              QStringLiteral("覆盖"));
}

void WorkshopPanel::save_current() {
    const Json combo = current_combo();
    const std::vector<std::string> problems = ws::validate_combo(combo);
    if (!problems.empty()) {
        show_error(join_texts(problems, QStringLiteral("；")));
        return;
    }
    error_label->hide();
    std::optional<Json> item = ask_save_item(combo);
    if (!item) return;
    try {
        const std::string name = item->value("name", std::string());
        if (const auto existing = library_->find_by_name(name)) {
            if (existing->value("source", std::string()) == "system") {
                show_error(QStringLiteral("与系统模板重名，请换个名称"));
                return;
            }
            if (!confirm_overwrite(to_qstring(name))) return;
            (*item)["id"] = existing->at("id");
        }
        const ws::StoreOutcome outcome = ws::store_combo(*library_, *item);
        if (!outcome.stored) {
            // A replacement that does not compile changes nothing, so library and tree still agree.
            show_error(to_qstring(outcome.message));
            return;
        }
        active_item_id_ = outcome.item.value("id", std::string());
        refresh_lib_count();
        if (outcome.instance_id) {
            emit formal_created(to_qstring(*outcome.instance_id), to_qstring(item_name(outcome.item)));
        }
        summary_label->setText(to_qstring(outcome.message));
        reload_visible_library();
    } catch (const std::exception& error) {
        show_error(QStringLiteral("存储失败：") + to_qstring(error.what()));
    }
}

void WorkshopPanel::make_formal(const Json& item) {
    try {
        const std::string id = item.is_object() ? from_qstring(json_text(item.value("id", Json()))) : std::string();
        const std::string instance_id = ws::write_formal(id, item);
        emit formal_created(to_qstring(instance_id), to_qstring(item_name(item)));
    } catch (const std::exception& error) {
        show_error(QStringLiteral("转正式失败：") + to_qstring(error.what()));
    }
}

void WorkshopPanel::open_library() {
    if (library_dialog_ == nullptr) {
        library_dialog_ = new LibraryDialog(this);
        connect(library_dialog_, &LibraryDialog::load_requested, this, [this](const Json& item) {
            load_combo(item);
            library_dialog_->close();
        });
        connect(library_dialog_, &LibraryDialog::run_requested, this, &WorkshopPanel::run_library_item);
        connect(library_dialog_, &LibraryDialog::formal_requested, this, &WorkshopPanel::make_formal);
    } else {
        library_dialog_->reload();
    }
    library_dialog_->show();
    library_dialog_->raise();
    library_dialog_->activateWindow();
}

void WorkshopPanel::reload_visible_library() {
    if (library_dialog_ != nullptr && library_dialog_->isVisible()) library_dialog_->reload();
}

}  // namespace orrery::ui::workshop
