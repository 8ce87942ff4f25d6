#include "orrery/ui/result_viewer/cost_info_overlay.h"

#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orrery::ui::result_viewer {

CostInfoOverlay::CostInfoOverlay(QWidget* parent) : QFrame(parent) {
    setAttribute(Qt::WA_StyledBackground, true);
    // Style sheets name a class inside a namespace with "--" for "::". The first rule keeps the host
    // window's opaque widget background off the inner widgets of the list.
    setStyleSheet(
        "QWidget{background:transparent;}"
        "orrery--ui--result_viewer--CostInfoOverlay{background:rgba(9,11,15,0.5);border:1px solid rgba(47,58,68,0.6);"
        "border-radius:4px;}"
        "QLabel{background:transparent;color:#d6dde5;font-size:12px;}"
        "QScrollArea{background:transparent;border:none;}"
        "QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
        "QScrollBar::handle:vertical{background:#3a4a54;border-radius:3px;min-height:20px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 6, 9, 6);
    layout->setSpacing(2);
    head_label_ = new QLabel(this);
    head_label_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(head_label_);
    body_label_ = new QLabel;
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(body_label_);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    body_label_->setAutoFillBackground(false);
    layout->addWidget(scroll_);
    scroll_->hide();
}

void CostInfoOverlay::set_content(const QString& text) {
    QStringList head;
    QStringList body;
    for (const QString& line : text.split(QRegularExpression("\r\n|\r|\n"))) {
        if (line.trimmed().isEmpty()) continue;
        (line.contains(QStringLiteral("一手手续费")) ? body : head).append(line);
    }
    head_label_->setText(head.join('\n'));
    body_label_->setText(body.join('\n'));
    body_label_->resize(body_label_->sizeHint());
    if (!body.isEmpty()) {
        scroll_->show();
        const QSize hint = body_label_->sizeHint();
        scroll_->setFixedHeight(std::min(hint.height() + 4, LIST_MAX_HEIGHT));
        scroll_->setFixedWidth(hint.width() + 12);
    } else {
        scroll_->hide();
    }
    if (layout() != nullptr) layout()->activate();
    resize(sizeHint());
}

QString CostInfoOverlay::head_text() const { return head_label_->text(); }
QString CostInfoOverlay::body_text() const { return body_label_->text(); }
bool CostInfoOverlay::list_shown() const { return !scroll_->isHidden(); }

}  // namespace orrery::ui::result_viewer
