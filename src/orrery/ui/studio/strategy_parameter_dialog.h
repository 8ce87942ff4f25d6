#pragma once
// The dialog in which the user edits one strategy's runtime parameters: one titled section per
// parameter group, one row per parameter (name, a yellow "已修改" mark while the value differs from
// its default, an editor fitting the type, a hint with description, range and default), a button
// that puts every editor back to its default, and "应用", which accepts unless the values break
// the cross-parameter rule (normal_score below min_score). It edits only; the caller stores what
// `parameters()` hands out after an accepted run.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "orrery/backtest/strategy_params.h"
#include "orrery/support/json_fwd.h"
#include "orrery/ui/kit/styled_dialog.h"

class QLabel;

namespace orrery::ui::studio {

class StrategyParameterDialog : public StyledDialog {
    Q_OBJECT
public:
    // `current_parameters`: the strategy's stored values (key -> value); null or empty for none.
    StrategyParameterDialog(const QString& strategy_id, const QString& strategy_name, const Json& current_parameters,
                            QWidget* parent = nullptr);
    ~StrategyParameterDialog() override;

    // The editors' values by key in definition order (int, real rounded to the row's decimals, or
    // truth value); an empty object when the set is refused, after showing why.
    Json parameters();
    // Closes accepted unless the strategy has parameters and parameters() refused them.
    void accept() override;
    // Every editor back to its default; marks refreshed; nothing stored.
    void reset_to_defaults();

    const std::vector<backtest::ParameterDefinition>& definitions() const { return definitions_; }
    // The editor of a key (QCheckBox, QSpinBox or QDoubleSpinBox) and its state label; null when
    // the key has no row.
    QWidget* editor(std::string_view key) const;
    QLabel* state_label(std::string_view key) const;
    // The editor's current value; null when the key has no editor.
    Json editor_value(std::string_view key) const;

    QString strategy_id;
    QString strategy_name;

private:
    QWidget* build_param_row(const backtest::ParameterDefinition& definition, const Json& value);
    QWidget* create_editor(const backtest::ParameterDefinition& definition, const Json& value);
    void refresh_state(const std::string& key);
    void refresh_all_states();

    std::vector<backtest::ParameterDefinition> definitions_;
    std::unique_ptr<Json> defaults_;  // key -> default
    std::vector<std::pair<std::string, QWidget*>> editors_;
    std::vector<std::pair<std::string, QLabel*>> state_labels_;
};

// The hint text under a parameter row: its description followed by the range hint.
QString parameter_hint_text(const backtest::ParameterDefinition& definition);

}  // namespace orrery::ui::studio
