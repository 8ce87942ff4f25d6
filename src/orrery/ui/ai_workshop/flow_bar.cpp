#include "orrery/ui/ai_workshop/flow_bar.h"

namespace orrery::ui::ai_workshop {

const std::array<QString, 5>& 步骤名() {
    static const std::array<QString, 5> names{
        QStringLiteral("① 迭代建版"), QStringLiteral("② 说想法"), QStringLiteral("③ AI改码·入窗"),
        QStringLiteral("④ 自动回测"), QStringLiteral("⑤ 对比判决"),
    };
    return names;
}

FlowBar::FlowBar(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setStyleSheet(QStringLiteral(
        "QLabel { background:#0d151c; border:1px solid #223039; border-radius:5px; padding:6px 10px; }"));
    reset();
}

void FlowBar::reset(std::optional<int> version) {
    done_.clear();
    doing_.reset();
    suffix_.clear();
    if (version && *version != 0) suffix_[0] = QStringLiteral(" V") + QString::number(*version);
    render();
}

void FlowBar::mark(int step, bool doing, const QString& suffix) {
    if (step < 0 || step >= static_cast<int>(步骤名().size())) return;
    if (!suffix.isEmpty()) suffix_[step] = suffix;
    if (doing) {
        doing_ = step;
        for (int i = 0; i < step; ++i) done_.insert(i);
    } else {
        for (int i = 0; i <= step; ++i) done_.insert(i);
        if (doing_ == step) doing_.reset();
    }
    render();
}

void FlowBar::render() {
    QStringList pieces;
    for (int i = 0; i < static_cast<int>(步骤名().size()); ++i) {
        auto it = suffix_.find(i);
        // Suffixes are the window's own words, escaped all the same so they never become markup.
        const QString text = (步骤名()[i] + (it == suffix_.end() ? QString() : it->second)).toHtmlEscaped();
        if (doing_ == i) {
            pieces << QStringLiteral(
                          "<b style='color:#7fd7ff; background:#125d96; border-radius:3px; padding:1px 7px;'>⟳ ") +
                          text + QStringLiteral("</b>");
        } else if (done_.contains(i)) {
            pieces << QStringLiteral("<span style='color:#4db87a;'>✔ ") + text + QStringLiteral("</span>");
        } else {
            pieces << QStringLiteral("<span style='color:#5c6b74;'>") + text + QStringLiteral("</span>");
        }
    }
    setText(pieces.join(QStringLiteral("<span style='color:#3a4a54;'> ─▶ </span>")));
}

}  // namespace orrery::ui::ai_workshop
