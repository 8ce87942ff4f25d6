#include "orrery/ui/ai_workshop/verify_bar.h"

#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/assistant/version_score.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/curve_canvas.h"

namespace orrery::ui::ai_workshop {

namespace {

Json record_of(const ai::assistant::草稿版本* version) {
    if (version == nullptr || !version->成绩.is_object() || version->成绩.empty()) return Json::object();
    return version->成绩;
}

}  // namespace

VerifyBar::VerifyBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 8);
    layout->setSpacing(6);

    title = new QLabel(QStringLiteral("验证条 · 应用补丁后自动回测并与上一版对比（同段·同滑点·同一账房）"), this);
    title->setStyleSheet(QStringLiteral("color:#7fd7ff; font-weight:bold; background:transparent;"));
    layout->addWidget(title);

    auto* sections = new QHBoxLayout;
    sections->setSpacing(12);
    canvas = new CurveCanvas(this);
    table = new QLabel(this);
    table->setTextFormat(Qt::RichText);
    table->setAlignment(Qt::AlignTop);
    table->setStyleSheet(QStringLiteral("background:transparent;"));
    verdict = new QLabel(this);
    verdict->setTextFormat(Qt::RichText);
    verdict->setWordWrap(true);
    verdict->setAlignment(Qt::AlignTop);
    verdict->setStyleSheet(QStringLiteral(
        "QLabel { background:#0f1820; border:1px solid #223039; border-radius:5px; padding:6px 9px; }"));
    verdict->setMinimumWidth(210);
    sections->addWidget(canvas, 5);
    sections->addWidget(table, 5);
    sections->addWidget(verdict, 3);
    layout->addLayout(sections, 1);

    auto* buttons = new QHBoxLayout;
    big_button = new QPushButton(QStringLiteral("🔍 对比大图"), this);
    base_button = new QPushButton(QStringLiteral("基准：上一版 ▾"), this);
    segment_button = new QPushButton(QStringLiteral("▶ 跑验证段"), this);
    tree_button = new QPushButton(QStringLiteral("🌳 上血缘树"), this);
    rollback_button = new QPushButton(QStringLiteral("↩ 回滚"), this);
    for (QPushButton* b : {big_button, base_button, segment_button, tree_button, rollback_button}) buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(big_button, &QPushButton::clicked, this, [this] { emit big_compare_requested(); });
    connect(base_button, &QPushButton::clicked, this, [this] { emit base_change_requested(); });
    connect(segment_button, &QPushButton::clicked, this, [this] { emit validation_segment_requested(); });
    connect(tree_button, &QPushButton::clicked, this, [this] { emit tree_promotion_requested(); });
    connect(rollback_button, &QPushButton::clicked, this, [this] { emit rollback_requested(); });
    clear();
}

void VerifyBar::clear() {
    canvas->set_series({});
    table->setText(support::to_qstring(ai::assistant::空比较表HTML()));
    verdict->setText(support::to_qstring(ai::assistant::空判决HTML()));
}

void VerifyBar::show_comparison(const ai::assistant::草稿版本* 本版, const ai::assistant::草稿版本* 基准,
                                const ai::assistant::草稿版本* 原版, const Json* 持有, const std::string& 本版改动) {
    const Json 本 = record_of(本版);
    const Json 基 = record_of(基准);
    const Json 原 = record_of(原版);
    const Json hold = 持有 != nullptr && 持有->is_object() && !持有->empty() ? *持有 : Json::object();
    const auto& styles = 线样式();
    std::vector<CurveSeries> series;
    const Json* records[] = {&本, &基, &原, &hold};
    for (std::size_t i = 0; i < styles.size(); ++i) series.push_back(make_series(styles[i], *records[i]));
    canvas->set_series(std::move(series));
    table->setText(support::to_qstring(ai::assistant::比较表HTML(本, 基, hold)));
    verdict->setText(support::to_qstring(ai::assistant::判决HTML(本, 基, 本版改动)));
}

}  // namespace orrery::ui::ai_workshop
