#include "orrery/ui/kit/startup_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace orrery::ui {
namespace {

const QString kChart = QStringLiteral("载入主图与策略");
const QString kWorkbench = QStringLiteral("恢复交易工作台");
const QString kHint = QStringLiteral("正在启动，马上就好——这一下没有排队，请稍候");

// A main-window stand-in that counts the input reaching it.
class Host : public QWidget {
public:
    Host() {
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit;
        layout->addWidget(edit);
        resize(800, 500);
    }
    QLineEdit* edit;
    int presses = 0;
    int releases = 0;
    int wheels = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++presses; }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
};

// Lets a single-shot timer run out now instead of after its interval.
void run_out(QTimer* timer) {
    const int interval = timer->interval();
    timer->start(0);
    for (int turn = 0; turn < 100 && timer->isActive(); ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(timer->isActive());
    timer->setInterval(interval);
}

class StartupOverlayTest : public testing::Test {
protected:
    StartupOverlayTest() : overlay_(new StartupOverlay(&host_)) {}

    QTimer* failsafe() const { return overlay_->findChild<QTimer*>(QStringLiteral("failsafe")); }
    QTimer* hint_timer() const { return overlay_->findChild<QTimer*>(QStringLiteral("hint_timer")); }
    // Runs the deferred deletion that finish() scheduled.
    void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void expect_bar(int maximum, int value, const QString& line) const {
        EXPECT_EQ(overlay_->bar->minimum(), 0);
        EXPECT_EQ(overlay_->bar->maximum(), maximum);
        EXPECT_EQ(overlay_->bar->value(), value);
        EXPECT_EQ(overlay_->station_label->text(), line);
    }

    Host host_;
    QPointer<StartupOverlay> overlay_;
};

TEST_F(StartupOverlayTest, CoversTheHostAtOnceWithoutCounting) {
    EXPECT_EQ(overlay_->parentWidget(), &host_);
    EXPECT_EQ(overlay_->geometry(), host_.rect());
    EXPECT_FALSE(overlay_->isHidden());
    EXPECT_EQ(overlay_->title_label->text(), QStringLiteral("正在启动…"));
    EXPECT_TRUE(overlay_->station_label->text().isEmpty());
    EXPECT_TRUE(overlay_->hint_label->text().isEmpty());
    EXPECT_FALSE(overlay_->bar->isTextVisible());
    EXPECT_EQ(overlay_->bar->size(), QSize(340, 16));
    EXPECT_EQ(overlay_->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(failsafe()->interval(), FAILSAFE_SECONDS * 1000);
    EXPECT_EQ(failsafe()->interval(), 25000);
    EXPECT_FALSE(failsafe()->isActive());
    EXPECT_FALSE(overlay_->finished());
    EXPECT_FALSE(overlay_->hasFocus());
}

TEST_F(StartupOverlayTest, StationsReportInOrder) {
    overlay_->begin({kChart, kWorkbench});
    expect_bar(2, 0, QStringLiteral("1/2 · 载入主图与策略"));
    EXPECT_TRUE(failsafe()->isActive());

    overlay_->station_done(kChart);
    expect_bar(2, 1, QStringLiteral("2/2 · 恢复交易工作台"));
    EXPECT_FALSE(overlay_->finished());

    overlay_->station_done(kWorkbench);
    EXPECT_TRUE(overlay_->finished());
    EXPECT_TRUE(overlay_->isHidden());
    EXPECT_FALSE(failsafe()->isActive());
    // The mask no longer follows the host...
    host_.resize(900, 600);
    EXPECT_NE(overlay_->geometry(), host_.rect());
    // ...and is gone at the next event-loop turn.
    ASSERT_FALSE(overlay_.isNull());
    flush_deletes();
    EXPECT_TRUE(overlay_.isNull());
}

TEST_F(StartupOverlayTest, StationsReportInTheOtherOrder) {
    overlay_->begin({kChart, kWorkbench});
    overlay_->station_done(kWorkbench);
    expect_bar(2, 1, QStringLiteral("2/2 · 载入主图与策略"));
}

TEST_F(StartupOverlayTest, RepeatedUnknownAndLateReportsChangeNothing) {
    overlay_->begin({kChart, kWorkbench});
    overlay_->station_done(kChart);
    overlay_->station_done(kChart);
    expect_bar(2, 1, QStringLiteral("2/2 · 恢复交易工作台"));
    overlay_->station_done(QStringLiteral("别的事"));
    expect_bar(2, 1, QStringLiteral("2/2 · 恢复交易工作台"));

    overlay_->finish();
    overlay_->station_done(kWorkbench);
    overlay_->finish();
    EXPECT_TRUE(overlay_->finished());
    expect_bar(2, 1, QStringLiteral("2/2 · 恢复交易工作台"));
}

TEST_F(StartupOverlayTest, DuplicateStationsCountEachEntry) {
    overlay_->begin({kChart, kChart, kWorkbench});
    expect_bar(3, 0, QStringLiteral("1/3 · 载入主图与策略"));
    overlay_->station_done(kChart);
    expect_bar(3, 2, QStringLiteral("3/3 · 恢复交易工作台"));
}

TEST_F(StartupOverlayTest, EmptyStationNamesAreDropped) {
    overlay_->begin({QString(), QString()});
    expect_bar(1, 0, QString());
    EXPECT_FALSE(overlay_->finished());
    overlay_->station_done(QStringLiteral("任何名字"));
    EXPECT_TRUE(overlay_->finished());

    StartupOverlay* second = new StartupOverlay(&host_);
    second->begin({QString(), kChart});
    EXPECT_EQ(second->bar->maximum(), 1);
    EXPECT_EQ(second->station_label->text(), QStringLiteral("1/1 · 载入主图与策略"));
}

TEST_F(StartupOverlayTest, AReportBeforeBeginFinishesAtOnce) {
    overlay_->station_done(kChart);
    EXPECT_TRUE(overlay_->finished());
}

TEST_F(StartupOverlayTest, WithoutBeginTheMaskStaysUntilFinish) {
    EXPECT_FALSE(failsafe()->isActive());
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay_->finished());
    overlay_->finish();
    EXPECT_TRUE(overlay_->finished());
}

TEST_F(StartupOverlayTest, BeginAgainForgetsReportsAndRestartsTheCount) {
    overlay_->begin({kChart, kWorkbench});
    overlay_->station_done(kChart);
    failsafe()->stop();
    overlay_->begin({kChart, kWorkbench});
    expect_bar(2, 0, QStringLiteral("1/2 · 载入主图与策略"));
    EXPECT_TRUE(failsafe()->isActive());
    EXPECT_GT(failsafe()->remainingTime(), 20000);
}

TEST_F(StartupOverlayTest, TheFailSafeRemovesTheMask) {
    overlay_->begin({kChart, kWorkbench});
    run_out(failsafe());
    EXPECT_TRUE(overlay_.isNull() || overlay_->finished());
}

TEST_F(StartupOverlayTest, FollowsTheHostWhenShownAndResized) {
    host_.show();
    EXPECT_EQ(overlay_->geometry(), host_.rect());
    host_.resize(1000, 700);
    EXPECT_EQ(host_.size(), QSize(1000, 700));
    EXPECT_EQ(overlay_->geometry(), host_.rect());
    // A sibling added later is covered again at the next resize.
    auto* late = new QLabel(QStringLiteral("late"), &host_);
    late->show();
    host_.resize(1010, 700);
    EXPECT_EQ(host_.children().last(), overlay_.data());
}

TEST_F(StartupOverlayTest, PressesAreSwallowedWithAHintAndReleasesAndWheelsWithout) {
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    // Input goes through the window, which hands it to the widget under the pointer.
    QWindow* window = host_.windowHandle();
    const QPoint middle = host_.rect().center();

    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, middle);
    QWheelEvent wheel(middle, host_.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Delivered as the window system delivers it, so an ignored turn would travel on to the host.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(overlay_, &wheel);
    EXPECT_TRUE(overlay_->hint_label->text().isEmpty());

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(overlay_->hint_label->text(), kHint);
    EXPECT_TRUE(hint_timer()->isActive());
    EXPECT_EQ(hint_timer()->interval(), 1600);
    run_out(hint_timer());
    EXPECT_TRUE(overlay_->hint_label->text().isEmpty());

    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(overlay_->hint_label->text(), kHint);

    EXPECT_EQ(host_.presses, 0);
    EXPECT_EQ(host_.releases, 0);
    EXPECT_EQ(host_.wheels, 0);
}

TEST_F(StartupOverlayTest, KeysReachTheHostUntilTheMaskIsClicked) {
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
    host_.edit->setFocus();
    if (!host_.edit->hasFocus()) GTEST_SKIP() << "this platform gives no keyboard focus";

    QWindow* window = host_.windowHandle();
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_EQ(host_.edit->text(), QStringLiteral("a"));
    EXPECT_TRUE(overlay_->hint_label->text().isEmpty());

    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, host_.rect().center());
    ASSERT_TRUE(overlay_->hasFocus());
    run_out(hint_timer());
    QTest::keyClick(window, Qt::Key_B);
    EXPECT_EQ(host_.edit->text(), QStringLiteral("a"));
    EXPECT_EQ(overlay_->hint_label->text(), kHint);
}

}  // namespace
}  // namespace orrery::ui
