#pragma once
// What a finished review shows in its overview row: whether its figures can be trusted, and the
// texts, colours and sort keys of the real-money, theory and deviation cells.
#include <optional>

#include <QColor>
#include <QString>

#include "orrery/combat/verdict.h"

namespace orrery::ui::combat_review {

// Unreliable: the real curve met bookkeeping anomalies, or the replay ran and fewer than 75% of its
// actions were paired (a pair rate of 0 included).
bool unreliable(const combat::ReviewResult& review);

// One cell of a review row. The overview sorts a cell without a figure after every figure.
struct ReviewCell {
    QString text;
    QColor foreground;               // invalid: the default colour
    std::optional<QColor> background;
    QString tooltip;
    std::optional<double> sort_key;  // the figure the cell shows
};

// Real money, signed; "⚠" in amber with a warning when unreliable.
ReviewCell real_cell(const combat::ReviewResult& review);
// Theory money in the muted colour, or "重放失败" when the replay failed.
ReviewCell theory_cell(const combat::ReviewResult& review);
// Real minus theory, in percentage points of the nominal value ("+2.5pp") or in money without one,
// followed by the verdict's word; "不可信" when unreliable; "—" without data or without theory.
ReviewCell deviation_cell(const combat::ReviewResult& review);

// The deviation figure's value and text (percentage points when the nominal value is above 0).
double deviation_value(const combat::ReviewResult& review);
QString deviation_text(const combat::ReviewResult& review);

}  // namespace orrery::ui::combat_review
