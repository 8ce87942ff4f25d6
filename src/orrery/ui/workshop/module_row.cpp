#include "orrery/ui/workshop/module_row.h"

#include <cmath>
#include <optional>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"
#include "orrery/workshop/modules.h"

namespace orrery::ui::workshop {

using support::to_qstring;

namespace {

// A stored value as a finite number: numbers as they are, texts that spell a number; nothing else.
std::optional<double> stored_number(const Json& value) {
    double number = NAN;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = to_qstring(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// A stored value for an integer box: a number cut toward zero, or a text that spells a whole number.
std::optional<int> stored_integer(const Json& value) {
    if (value.is_string()) {
        bool ok = false;
        const int whole = to_qstring(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok) return whole;
        return std::nullopt;
    }
    const auto number = stored_number(value);
    if (!number || std::fabs(*number) > 2147483647.0) return std::nullopt;
    return static_cast<int>(std::trunc(*number));
}

}  // namespace

void NoScrollSpinBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus()) {
        QSpinBox::wheelEvent(event);
    } else {
        event->ignore();
    }
}

void NoScrollDoubleSpinBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus()) {
        QDoubleSpinBox::wheelEvent(event);
    } else {
        event->ignore();
    }
}

ModuleRow::ModuleRow(const orrery::workshop::WorkshopModule& module, std::function<void()> on_changed)
    : module_(&module), on_changed_(std::move(on_changed)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 3, 12, 3);
    layout->setSpacing(4);
    checkbox = new QCheckBox;
    connect(checkbox, &QCheckBox::toggled, this, &ModuleRow::toggled);
    layout->addWidget(checkbox);
    name_label = new QLabel(to_qstring(module.name));
    name_label->setObjectName(QStringLiteral("rowName"));
    name_label->setToolTip(to_qstring(module.name));
    layout->addWidget(name_label);
    layout->addStretch(1);

    for (size_t i = 0; i < module.params.size(); ++i) {
        const auto& spec = module.params[i];
        if (i > 0) layout->addSpacing(10);
        auto* label = new QLabel(to_qstring(spec.label));
        label->setObjectName(QStringLiteral("paramLabel"));
        layout->addWidget(label);
        QAbstractSpinBox* box = nullptr;
        if (spec.decimals > 0) {
            auto* spin = new NoScrollDoubleSpinBox;
            spin->setRange(spec.min, spec.max);
            spin->setDecimals(spec.decimals);
            spin->setSingleStep(spec.step > 0 ? spec.step : 0.1);
            spin->setValue(spec.default_value);
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { on_changed_(); });
            box = spin;
        } else {
            auto* spin = new NoScrollSpinBox;
            spin->setRange(static_cast<int>(spec.min), static_cast<int>(spec.max));
            spin->setSingleStep(spec.step > 0 ? static_cast<int>(spec.step) : 1);
            spin->setValue(static_cast<int>(spec.default_value));
            connect(spin, &QSpinBox::valueChanged, this, [this] { on_changed_(); });
            box = spin;
        }
        box->setObjectName(QStringLiteral("paramSpin"));
        box->setFocusPolicy(Qt::StrongFocus);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFixedWidth(52);
        box->setEnabled(false);
        layout->addWidget(box);
        spins.emplace_back(spec.key, box);
    }
}

void ModuleRow::enable_spins() {
    const bool enabled = checkbox->isChecked() && !minute_blocked_;
    for (auto& entry : spins) entry.second->setEnabled(enabled);
}

void ModuleRow::toggled(bool) {
    enable_spins();
    on_changed_();
}

void ModuleRow::set_minute_blocked(bool blocked) {
    minute_blocked_ = blocked;
    checkbox->setEnabled(!blocked);
    name_label->setProperty("disabled", blocked ? QStringLiteral("true") : QStringLiteral("false"));
    name_label->style()->unpolish(name_label);
    name_label->style()->polish(name_label);
    name_label->setText(to_qstring(module_->name) + (blocked ? QStringLiteral("（仅分钟周期）") : QString()));
    enable_spins();
}

bool ModuleRow::is_checked() const { return checkbox->isChecked() && !minute_blocked_; }

Json ModuleRow::params() const {
    Json out = Json::object();
    for (const auto& [key, box] : spins) {
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(box)) {
            out[key] = spin->value();
        } else if (auto* ispin = qobject_cast<QSpinBox*>(box)) {
            out[key] = ispin->value();
        }
    }
    return out;
}

void ModuleRow::apply_state(bool checked, const Json& params) {
    {
        const QSignalBlocker blocker(checkbox);
        checkbox->setChecked(checked);
    }
    const bool given = params.is_object() && !params.empty();
    for (const auto& [key, box] : spins) {
        if (given && params.contains(key)) {
            const QSignalBlocker blocker(box);
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(box)) {
                if (const auto number = stored_number(params[key])) spin->setValue(*number);
            } else if (auto* ispin = qobject_cast<QSpinBox*>(box)) {
                if (const auto whole = stored_integer(params[key])) ispin->setValue(*whole);
            }
        }
    }
    enable_spins();
}

bool ModuleRow::matches(const QString& keyword) const {
    return keyword.isEmpty() || to_qstring(module_->name).contains(keyword, Qt::CaseSensitive);
}

}  // namespace orrery::ui::workshop
