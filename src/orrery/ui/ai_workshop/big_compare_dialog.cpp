#include "orrery/ui/ai_workshop/big_compare_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/curve_canvas.h"
#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

namespace orrery::ui::ai_workshop {

namespace {

bool has_equity(const Json& record) {
    if (!record.is_object()) return false;
    auto it = record.find("equity");
    return it != record.end() && it->is_array() && !it->empty();
}

}  // namespace

BigCompareDialog::BigCompareDialog(const QString& strategy_id, const QString& strategy_name, const Json& 持有,
                                   QWidget* parent)
    : QDialog(parent), 持有_(持有.is_object() && !持有.empty() ? 持有 : Json::object()) {
    setWindowTitle(QStringLiteral("对比大图 · ") + (strategy_name.isEmpty() ? strategy_id : strategy_name));
    resize(1080, 640);
    setStyleSheet(workshop_dialog_qss());
    auto* layout = new QVBoxLayout(this);
    checks_row = new QHBoxLayout;
    layout->addLayout(checks_row);
    canvas = new CurveCanvas(this);
    canvas->setMinimumHeight(460);
    layout->addWidget(canvas, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    std::vector<ai::assistant::草稿版本> scored;
    for (auto& v : ai::assistant::读版本账(support::from_qstring(strategy_id))) {
        if (v.成绩.is_object() && !v.成绩.empty()) scored.push_back(std::move(v));
    }
    const std::size_t n = scored.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto* box = new QCheckBox(QStringLiteral("V") + QString::number(i + 1), this);
        box->setChecked(i + 2 >= n);
        connect(box, &QCheckBox::toggled, this, [this] { redraw(); });
        checks_row->addWidget(box);
        checks_.emplace_back(box, std::move(scored[i]));
    }
    hold_check = new QCheckBox(QStringLiteral("买入持有"), this);
    hold_check->setChecked(has_equity(持有_));
    connect(hold_check, &QCheckBox::toggled, this, [this] { redraw(); });
    checks_row->addWidget(hold_check);
    checks_row->addStretch(1);
    redraw();
}

void BigCompareDialog::redraw() {
    static const char* const palette[] = {"#ff6e63", "#7fd7ff", "#8fa8b8", "#b48ce8"};
    std::vector<const std::pair<QCheckBox*, ai::assistant::草稿版本>*> picked;
    for (const auto& pair : checks_) {
        if (pair.first->isChecked()) picked.push_back(&pair);
    }
    if (picked.size() > 4) picked.erase(picked.begin(), picked.end() - 4);
    std::vector<CurveSeries> series;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        const LineStyle style{picked[k]->first->text(), QColor(palette[k]), Qt::SolidLine, 1.8};
        series.push_back(make_series(style, picked[k]->second.成绩));
    }
    if (hold_check->isChecked() && has_equity(持有_)) {
        series.push_back(make_series({QStringLiteral("买入持有"), QColor("#d8c088"), Qt::DashLine, 1.3}, 持有_));
    }
    canvas->set_series(std::move(series));
}

}  // namespace orrery::ui::ai_workshop
