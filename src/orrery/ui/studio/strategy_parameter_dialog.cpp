#include "orrery/ui/studio/strategy_parameter_dialog.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::studio {

using backtest::ParameterDefinition;
using backtest::ParamValue;
using support::from_qstring;
using support::to_qstring;

namespace {

// A number or truth value as a real; nothing for any other value (text, null, lists).
std::optional<double> as_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

double param_number(const ParamValue& value) {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

// The plain text of a stored number: integers without a decimal point, reals in Python's form.
std::string param_text(const ParamValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return support::py_repr(*d);
    return std::get<bool>(value) ? "True" : "False";
}

Json param_json(const ParamValue& value) {
    return std::visit([](auto v) { return Json(v); }, value);
}

// Value equality as the marks need it: 65 equals 65.0 and true equals 1.
bool same_value(const Json& a, const Json& b) {
    const auto x = as_number(a);
    const auto y = as_number(b);
    if (x && y) return *x == *y;
    return a == b;
}

// The row value as an editor starts from it; a value that is not a number falls back to the
// parameter's default so that a hand-edited store never leaves an editor at a made-up value.
double row_number(const Json& value, const ParameterDefinition& definition) {
    if (const auto number = as_number(value); number && std::isfinite(*number)) return *number;
    return param_number(definition.default_value);
}

}  // namespace

QString parameter_hint_text(const ParameterDefinition& definition) {
    QString text = to_qstring(definition.description);
    if (definition.type == "int" || definition.type == "float") {
        const std::string low = definition.minimum ? param_text(*definition.minimum) : std::string("None");
        const std::string high = definition.maximum ? param_text(*definition.maximum) : std::string("None");
        text += QStringLiteral("（范围 ") + to_qstring(low) + QStringLiteral(" ~ ") + to_qstring(high) +
                QStringLiteral("，默认 ") + to_qstring(param_text(definition.default_value)) + QStringLiteral("）");
    } else if (definition.type == "bool") {
        text += QStringLiteral("（默认") +
                (param_number(definition.default_value) != 0 ? QStringLiteral("开启") : QStringLiteral("关闭")) +
                QStringLiteral("）");
    }
    return text;
}

StrategyParameterDialog::StrategyParameterDialog(const QString& id, const QString& name, const Json& current_parameters,
                                                 QWidget* parent)
    : StyledDialog(QStringLiteral("调节参数 · ") + name,
                   QStringLiteral("参数会直接影响下一次回测/运行；与默认值不同的参数会以黄色“已修改”标出。"), parent,
                   QStringLiteral("StrategyParameterDialog")),
      strategy_id(id),
      strategy_name(name) {
    const std::string sid = from_qstring(id);
    definitions_ = backtest::strategy_parameter_definitions(sid);
    defaults_ = std::make_unique<Json>(backtest::default_runtime_parameters(sid));

    if (definitions_.empty()) {
        auto* hint = new HintLabel(QStringLiteral("这个策略还没有接入可调参数。后续可以继续把核心参数接进来。"));
        hint->setTextFormat(Qt::PlainText);
        body_layout->addWidget(hint);
        body_layout->addStretch(1);
        add_buttons(QStringLiteral("确定"));
        resize(std::max(width(), 460), 220);
        return;
    }

    Json values = defaults_->is_object() ? *defaults_ : Json::object();
    if (current_parameters.is_object()) {
        for (const auto& [key, value] : current_parameters.items()) values[key] = value;
    }

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("scrollBody"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 6, 0);
    content_layout->setSpacing(10);

    std::map<std::string, FormSection*> sections;
    for (const ParameterDefinition& definition : definitions_) {
        const std::string group = backtest::parameter_group_name(sid, definition.key);
        FormSection*& section = sections[group];
        if (section == nullptr) {
            section = new FormSection(to_qstring(group));
            content_layout->addWidget(section);
        }
        const auto found = values.find(definition.key);
        const Json value = found != values.end() ? *found : param_json(definition.default_value);
        section->add_widget(build_param_row(definition, value));
    }
    content_layout->addStretch(1);
    scroll->setWidget(content);
    body_layout->addWidget(scroll, 1);

    QPushButton* reset = add_left_button(QStringLiteral("恢复全部默认"));
    connect(reset, &QPushButton::clicked, this, &StrategyParameterDialog::reset_to_defaults);
    add_buttons(QStringLiteral("应用"));
    resize(std::max(width(), 560), std::max(height(), 640));
    refresh_all_states();
}

StrategyParameterDialog::~StrategyParameterDialog() = default;

QWidget* StrategyParameterDialog::build_param_row(const ParameterDefinition& definition, const Json& value) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("paramRow"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(3);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new QLabel(to_qstring(definition.label)));
    auto* state = new QLabel;
    state->setStyleSheet(QStringLiteral("color:#ffff00;font-size:11px;"));
    head->addWidget(state);
    head->addStretch(1);
    QWidget* editor = create_editor(definition, value);
    editor->setFixedWidth(150);
    head->addWidget(editor);
    layout->addLayout(head);

    auto* hint = new HintLabel(parameter_hint_text(definition));
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(hint);

    editors_.emplace_back(definition.key, editor);
    state_labels_.emplace_back(definition.key, state);
    const std::string key = definition.key;
    if (auto* check = qobject_cast<QCheckBox*>(editor)) {
        connect(check, &QCheckBox::toggled, this, [this, key] { refresh_state(key); });
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, key] { refresh_state(key); });
    } else if (auto* ispin = qobject_cast<QSpinBox*>(editor)) {
        connect(ispin, &QSpinBox::valueChanged, this, [this, key] { refresh_state(key); });
    }
    return row;
}

QWidget* StrategyParameterDialog::create_editor(const ParameterDefinition& definition, const Json& value) {
    if (definition.type == "bool") {
        auto* check = new QCheckBox(QStringLiteral("启用"));
        check->setChecked(row_number(value, definition) != 0);
        return check;
    }
    const double low = definition.minimum ? param_number(*definition.minimum) : 0.0;
    const double high = definition.maximum ? param_number(*definition.maximum) : 0.0;
    if (definition.type == "float") {
        auto* spin = new QDoubleSpinBox;
        spin->setDecimals(definition.decimals.value_or(2));
        spin->setSingleStep(definition.step ? param_number(*definition.step) : 0.1);
        spin->setRange(low, high);
        spin->setValue(row_number(value, definition));
        return spin;
    }
    auto* spin = new QSpinBox;
    spin->setSingleStep(definition.step ? static_cast<int>(param_number(*definition.step)) : 1);
    spin->setRange(static_cast<int>(std::clamp(low, -2147483647.0, 2147483647.0)),
                   static_cast<int>(std::clamp(high, -2147483647.0, 2147483647.0)));
    spin->setValue(static_cast<int>(std::clamp(std::trunc(row_number(value, definition)), -2147483647.0, 2147483647.0)));
    return spin;
}

QWidget* StrategyParameterDialog::editor(std::string_view key) const {
    for (const auto& [k, widget] : editors_) {
        if (k == key) return widget;
    }
    return nullptr;
}

QLabel* StrategyParameterDialog::state_label(std::string_view key) const {
    for (const auto& [k, label] : state_labels_) {
        if (k == key) return label;
    }
    return nullptr;
}

Json StrategyParameterDialog::editor_value(std::string_view key) const {
    QWidget* widget = editor(key);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) return check->isChecked();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) return spin->value();
    if (auto* ispin = qobject_cast<QSpinBox*>(widget)) return static_cast<int64_t>(ispin->value());
    return nullptr;
}

void StrategyParameterDialog::refresh_state(const std::string& key) {
    QLabel* label = state_label(key);
    if (label == nullptr) return;
    const auto found = defaults_->find(key);
    const bool modified = found == defaults_->end() || !same_value(editor_value(key), *found);
    label->setText(modified ? QStringLiteral("已修改") : QString());
}

void StrategyParameterDialog::refresh_all_states() {
    for (const auto& entry : editors_) refresh_state(entry.first);
}

void StrategyParameterDialog::reset_to_defaults() {
    for (const ParameterDefinition& definition : definitions_) {
        QWidget* widget = editor(definition.key);
        if (widget == nullptr) continue;
        const auto found = defaults_->find(definition.key);
        const Json value = found != defaults_->end() ? *found : param_json(definition.default_value);
        const double number = row_number(value, definition);
        if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            check->setChecked(number != 0);
        } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
            spin->setValue(number);
        } else if (auto* ispin = qobject_cast<QSpinBox*>(widget)) {
            ispin->setValue(static_cast<int>(number));
        }
    }
    refresh_all_states();
}

Json StrategyParameterDialog::parameters() {
    Json values = Json::object();
    for (const auto& entry : editors_) values[entry.first] = editor_value(entry.first);
    if (!values.empty()) {
        if (const auto refusal = backtest::parameter_set_refusal(values)) {
            QMessageBox box(QMessageBox::Warning, to_qstring(backtest::PARAMETER_SET_REFUSAL_TITLE), to_qstring(*refusal),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return Json::object();
        }
    }
    return values;
}

void StrategyParameterDialog::accept() {
    if (!definitions_.empty() && parameters().empty()) return;
    StyledDialog::accept();
}

}  // namespace orrery::ui::studio
