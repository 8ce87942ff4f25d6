#pragma once
// One module of the workshop panel's drawers: a check box, the module's name and, at the right
// end, one small numeric box per parameter. Ticking the row puts the module into the combo; the
// boxes hold its parameters. A period gate may block a minute-only row: it then keeps its check
// mark, greyed out, and counts as unchecked.
//
// The parameter boxes take the mouse wheel only once the user has clicked or tabbed into them, so
// scrolling through the drawers never changes a value in passing.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QWidget>

#include "orrery/support/json_fwd.h"

class QCheckBox;
class QLabel;

namespace orrery::workshop {
struct WorkshopModule;
}

namespace orrery::ui::workshop {

// Integer and decimal parameter boxes that ignore the wheel while they have no keyboard focus, so
// the turn reaches the enclosing scroll area.
class NoScrollSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class NoScrollDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class ModuleRow : public QWidget {
    Q_OBJECT
public:
    // `on_changed` runs after every change the user makes (check toggled, a value changed), never
    // during construction, set_minute_blocked or apply_state.
    ModuleRow(const orrery::workshop::WorkshopModule& module, std::function<void()> on_changed);

    const orrery::workshop::WorkshopModule& module() const { return *module_; }

    // Greys the whole row out (or restores it); the check mark stays as it is.
    void set_minute_blocked(bool blocked);
    bool minute_blocked() const { return minute_blocked_; }
    // Checked and not blocked.
    bool is_checked() const;
    // Every box's value by parameter key, in the module's order: integers from integer boxes, reals
    // from decimal boxes.
    Json params() const;
    // Sets the check and the values given in `params` (an object; keys it lacks keep their box's
    // value; values that do not convert are skipped) without calling back.
    void apply_state(bool checked, const Json& params);
    // Whether the module's name contains the keyword (case significant); the empty keyword matches.
    bool matches(const QString& keyword) const;

    QCheckBox* checkbox = nullptr;
    QLabel* name_label = nullptr;
    // Parameter key and its box (NoScrollSpinBox or NoScrollDoubleSpinBox), in the module's order.
    std::vector<std::pair<std::string, QAbstractSpinBox*>> spins;

private:
    void toggled(bool checked);
    void enable_spins();

    const orrery::workshop::WorkshopModule* module_;
    std::function<void()> on_changed_;
    bool minute_blocked_ = false;
};

}  // namespace orrery::ui::workshop
