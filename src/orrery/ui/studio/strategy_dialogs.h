#pragma once
// The two small dialogs through which strategies are added to the strategy tree: a new user
// strategy from a built-in template, and a child strategy iterated from an existing one. They only
// collect and check input; the caller creates and stores. Each enables its primary button only
// while its input is complete.
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "orrery/ui/kit/styled_dialog.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace orrery::ui::studio {

// One line describing each catalogue template, in catalogue order.
extern const std::array<std::pair<std::string_view, std::string_view>, 11> TEMPLATE_BLURBS;
// The description of a template id; empty when it has none.
QString template_blurb(std::string_view base_id);

// What an accepted iterate dialog hands back, trimmed.
struct IterateResult {
    QString name;
    QString note;
};

class IterateStrategyDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit IterateStrategyDialog(const QString& parent_name, QWidget* parent = nullptr);

    IterateResult result_tuple() const;

    QLineEdit* name_edit = nullptr;
    QPlainTextEdit* note_edit = nullptr;
    HintLabel* error_label = nullptr;

private:
    void validate();
};

// What an accepted new-strategy dialog hands back: the template's base id (never an instance id),
// the trimmed name and the trimmed note (possibly empty).
struct NewStrategyResult {
    QString base_id;
    QString name;
    QString note;
};

class NewStrategyDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit NewStrategyDialog(QWidget* parent = nullptr);

    NewStrategyResult result_tuple() const;

    // (base id, display name) of every catalogue strategy, in catalogue order; row i of the selector.
    std::vector<std::pair<QString, QString>> choices;
    QComboBox* template_combo = nullptr;
    HintLabel* blurb_label = nullptr;
    QTableWidget* preview_table = nullptr;
    QLineEdit* name_edit = nullptr;
    QPlainTextEdit* note_edit = nullptr;

private:
    void on_template_changed();
    void validate();
};

}  // namespace orrery::ui::studio
