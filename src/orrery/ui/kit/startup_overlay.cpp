#include "orrery/ui/kit/startup_overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orrery::ui {
namespace {

constexpr int kHintMilliseconds = 1600;

QLabel* centred_label(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

StartupOverlay::StartupOverlay(QWidget* host) : QWidget(host), host_(host) {
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget{background:rgba(5,10,14,0.66);}"));
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(3);
    title_label = centred_label(QStringLiteral("正在启动…"),
                                QStringLiteral("QLabel{color:#dce7ee;font-size:22px;font-weight:bold;background:transparent;}"));
    layout->addWidget(title_label);
    station_label = centred_label(QString(), QStringLiteral("QLabel{color:#7fd7ff;font-size:14px;background:transparent;}"));
    layout->addWidget(station_label);

    bar = new QProgressBar;
    bar->setFixedWidth(340);
    bar->setFixedHeight(16);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar{background:#141c22;border:1px solid #3a4a54;border-radius:4px;}"
        "QProgressBar::chunk{background:#1f8fce;border-radius:3px;}"));
    auto* bar_box = new QVBoxLayout;
    bar_box->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addLayout(bar_box);

    hint_label = centred_label(QString(), QStringLiteral("QLabel{color:#ffb84d;font-size:13px;background:transparent;}"));
    layout->addWidget(hint_label);
    layout->addStretch(4);

    hint_timer_ = new QTimer(this);
    hint_timer_->setObjectName(QStringLiteral("hint_timer"));
    hint_timer_->setSingleShot(true);
    hint_timer_->setInterval(kHintMilliseconds);
    connect(hint_timer_, &QTimer::timeout, hint_label, [this] { hint_label->setText(QString()); });

    failsafe_ = new QTimer(this);
    failsafe_->setObjectName(QStringLiteral("failsafe"));
    failsafe_->setSingleShot(true);
    failsafe_->setInterval(FAILSAFE_SECONDS * 1000);
    connect(failsafe_, &QTimer::timeout, this, &StartupOverlay::finish);

    host_->installEventFilter(this);
    cover_host();
    show();
}

void StartupOverlay::begin(const QStringList& stations) {
    stations_.clear();
    for (const QString& name : stations) {
        if (!name.isEmpty()) stations_.append(name);
    }
    done_.clear();
    bar->setRange(0, std::max<int>(1, static_cast<int>(stations_.size())));
    bar->setValue(0);
    refresh_text();
    failsafe_->start();
}

void StartupOverlay::station_done(const QString& name) {
    if (finished_ || done_.contains(name)) return;
    done_.insert(name);
    bar->setValue(done_station_count());
    if (done_station_count() == stations_.size()) {
        finish();
    } else {
        refresh_text();
    }
}

void StartupOverlay::finish() {
    if (finished_) return;
    finished_ = true;
    failsafe_->stop();
    if (host_ != nullptr) host_->removeEventFilter(this);
    hide();
    deleteLater();
}

int StartupOverlay::done_station_count() const {
    int count = 0;
    for (const QString& name : stations_) {
        if (done_.contains(name)) ++count;
    }
    return count;
}

void StartupOverlay::refresh_text() {
    QString first_pending;
    int pending = 0;
    for (const QString& name : stations_) {
        if (done_.contains(name)) continue;
        if (pending == 0) first_pending = name;
        ++pending;
    }
    if (pending == 0) return;
    const auto total = static_cast<int>(stations_.size());
    const int done = total - pending;
    station_label->setText(QString::number(done + 1) + QLatin1Char('/') + QString::number(total) +
                           QStringLiteral(" · ") + first_pending);
}

void StartupOverlay::swallow_hint() {
    hint_label->setText(QStringLiteral("正在启动，马上就好——这一下没有排队，请稍候"));
    hint_timer_->start();
}

void StartupOverlay::cover_host() {
    setGeometry(host_->rect());
    raise();
}

bool StartupOverlay::eventFilter(QObject* obj, QEvent* event) {
    if (obj == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) cover_host();
    return false;
}

void StartupOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    swallow_hint();
}

void StartupOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void StartupOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    swallow_hint();
}

void StartupOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

void StartupOverlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
    swallow_hint();
}

}  // namespace orrery::ui
