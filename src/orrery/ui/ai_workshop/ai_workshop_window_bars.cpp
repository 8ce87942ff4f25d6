#include "orrery/ui/ai_workshop/ai_workshop_window_bars.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/ai/workshop/texts.h"
#include "orrery/support/pytext.h"

namespace orrery::ui::ai_workshop {
namespace {

const char* const kSteps[5] = {"① 迭代建版", "② 说想法", "③ AI改码·入窗", "④ 自动回测", "⑤ 对比判决"};

double figure(const Json& score, const char* key) {
    if (!score.is_object() || !score.contains(key) || !score[key].is_number()) return 0.0;
    return score[key].get<double>();
}

QString row(const QString& name, const Json& score) {
    return QStringLiteral("%1  收益 %2  回撤 %3  %4笔")
        .arg(name,
             QString::fromStdString(support::py_format_percent(figure(score, "收益率"), 1, true)),
             QString::fromStdString(support::py_format_percent(figure(score, "最大回撤"), 1)))
        .arg(static_cast<long long>(figure(score, "笔数")));
}

}  // namespace

WorkshopFlowBar::WorkshopFlowBar(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setStyleSheet(QStringLiteral("QLabel { background:#0f171d; border:1px solid #223039; border-radius:4px; padding:4px 10px; }"));
    redraw();
}

void WorkshopFlowBar::mark(int step, bool doing, const QString& suffix) {
    if (step < 0 || step > 4) return;
    if (!suffix.isEmpty()) suffix_[step] = suffix;
    for (int s = 0; s < step; ++s) done_.insert(s);
    if (doing) {
        doing_ = step;
    } else {
        done_.insert(step);
        if (doing_ == step) doing_ = -1;
    }
    redraw();
}

void WorkshopFlowBar::reset(long long version) {
    done_.clear();
    doing_ = -1;
    for (QString& s : suffix_) s.clear();
    if (version != 0) suffix_[0] = QStringLiteral(" V%1").arg(version);
    redraw();
}

void WorkshopFlowBar::redraw() {
    QStringList parts;
    for (int s = 0; s < 5; ++s) {
        const QString label = QString::fromUtf8(kSteps[s]) + suffix_[s].toHtmlEscaped();
        if (s == doing_) parts << QStringLiteral("<span style='color:#ffd479;font-weight:bold;'>⟳ %1</span>").arg(label);
        else if (done_.contains(s)) parts << QStringLiteral("<span style='color:#5fd38d;'>✔ %1</span>").arg(label);
        else parts << QStringLiteral("<span style='color:#5b6b76;'>%1</span>").arg(label);
    }
    setText(parts.join(QStringLiteral(" <span style='color:#3a4a55;'>→</span> ")));
}

WorkshopVerifyBar::WorkshopVerifyBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* texts = new QVBoxLayout;
    table_ = new QLabel(this);
    table_->setTextFormat(Qt::PlainText);
    verdict_ = new QLabel(this);
    verdict_->setTextFormat(Qt::PlainText);
    verdict_->setWordWrap(true);
    texts->addWidget(table_);
    texts->addWidget(verdict_);
    layout->addLayout(texts, 1);
    big_button = new QPushButton(QStringLiteral("🔍 对比大图"), this);
    base_button = new QPushButton(QStringLiteral("基准：上一版 ▾"), this);
    verify_button = new QPushButton(QStringLiteral("▶ 跑验证段"), this);
    promote_button = new QPushButton(QStringLiteral("🌳 上血缘树"), this);
    rollback_button = new QPushButton(QStringLiteral("↩ 回滚"), this);
    for (QPushButton* b : {big_button, base_button, verify_button, promote_button, rollback_button}) layout->addWidget(b);
    connect(big_button, &QPushButton::clicked, this, [this] { emit compare_requested(); });
    connect(base_button, &QPushButton::clicked, this, [this] { emit base_requested(); });
    connect(verify_button, &QPushButton::clicked, this, [this] { emit verify_segment_requested(); });
    connect(promote_button, &QPushButton::clicked, this, [this] { emit promote_requested(); });
    connect(rollback_button, &QPushButton::clicked, this, [this] { emit rollback_requested(); });
    setStyleSheet(QStringLiteral("QLabel { color:#c8d6df; }"));
    clear();
}

void WorkshopVerifyBar::show_comparison(const ai::assistant::草稿版本* 本版, const ai::assistant::草稿版本* 基准,
                                        const ai::assistant::草稿版本* 原版, const Json* 持有, const std::string& 本版改动) {
    QStringList rows;
    if (本版) rows << row(QStringLiteral("本版"), 本版->成绩);
    if (基准) rows << row(QStringLiteral("基准"), 基准->成绩);
    if (原版) rows << row(QStringLiteral("原版"), 原版->成绩);
    has_baseline_ = 持有 != nullptr;
    if (持有) rows << QStringLiteral("买入持有  收益 %1").arg(QString::fromStdString(support::py_format_percent(figure(*持有, "收益率"), 1, true)));
    table_->setText(rows.join(QLatin1Char('\n')));
    QString verdict;
    if (本版 && 基准) {
        const double d = figure(本版->成绩, "收益率") - figure(基准->成绩, "收益率");
        verdict = d > 0 ? QStringLiteral("判决：本版收益高于基准") : QStringLiteral("判决：本版收益没超过基准");
    } else {
        verdict = QStringLiteral("判决：等下一版出成绩再比");
    }
    if (!本版改动.empty()) verdict += QStringLiteral("　改动：") + QString::fromStdString(本版改动);
    verdict_->setText(verdict);
}

void WorkshopVerifyBar::clear() {
    has_baseline_ = false;
    table_->setText(QStringLiteral("还没有可对比的成绩。"));
    verdict_->setText(QStringLiteral("等第一版回测出成绩…"));
}

QString WorkshopVerifyBar::table_text() const { return table_->text(); }
QString WorkshopVerifyBar::verdict_text() const { return verdict_->text(); }

}  // namespace orrery::ui::ai_workshop
