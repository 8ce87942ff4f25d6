#include "orrery/ui/kit/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orrery::ui {
namespace {

TEST(WheelTarget, MapsControlsAndTheirInnerLineEdits) {
    QWidget page;
    auto* spin = new QSpinBox(&page);
    auto* editable = new QComboBox(&page);
    editable->setEditable(true);
    auto* fixed = new QComboBox(&page);
    auto* label = new QLabel(&page);
    QObject plain;

    EXPECT_EQ(wheel_target(spin), spin);
    EXPECT_EQ(wheel_target(spin->findChild<QLineEdit*>()), spin);
    EXPECT_EQ(wheel_target(editable), editable);
    EXPECT_EQ(wheel_target(editable->lineEdit()), editable);
    EXPECT_EQ(wheel_target(fixed), fixed);
    EXPECT_EQ(wheel_target(label), nullptr);
    EXPECT_EQ(wheel_target(&page), nullptr);
    EXPECT_EQ(wheel_target(&plain), nullptr);
    EXPECT_EQ(wheel_target(nullptr), nullptr);
}

// A tall page in a scroll area with a spin box near the top.
class WheelGuardTest : public testing::Test {
protected:
    WheelGuardTest() {
        guard_ = install_wheel_guard(*qApp);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        spin_ = new QSpinBox;
        spin_->setRange(0, 100);
        spin_->setValue(50);
        layout->addWidget(spin_);
        layout->addSpacing(3000);
        area_.setWidget(page);
        area_.resize(300, 200);
        area_.show();
    }
    ~WheelGuardTest() override { delete guard_; }

    void turn_wheel_over(QWidget* receiver) {
        const QPointF pos(5, 5);
        QWheelEvent event(pos, receiver->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(receiver, &event);
    }

    WheelGuard* guard_ = nullptr;
    QScrollArea area_;
    QSpinBox* spin_ = nullptr;
};

TEST_F(WheelGuardTest, GuardIsOwnedByTheApplication) {
    EXPECT_EQ(guard_->parent(), qApp);
    EXPECT_EQ(guard_->objectName(), "wheel_guard");
}

TEST_F(WheelGuardTest, UnfocusedSpinBoxKeepsItsValueAndThePageScrolls) {
    ASSERT_FALSE(spin_->hasFocus());
    turn_wheel_over(spin_);
    turn_wheel_over(spin_->findChild<QLineEdit*>());
    EXPECT_EQ(spin_->value(), 50);
    EXPECT_GT(area_.verticalScrollBar()->value(), 0);
}

TEST_F(WheelGuardTest, WithoutAScrollAreaTheTurnHasNoEffect) {
    QSpinBox lone;
    lone.setValue(5);
    lone.show();
    ASSERT_FALSE(lone.hasFocus());
    turn_wheel_over(&lone);
    EXPECT_EQ(lone.value(), 5);
}

TEST_F(WheelGuardTest, FocusedSpinBoxTakesTheTurn) {
    area_.activateWindow();
    QApplication::setActiveWindow(&area_);
    spin_->setFocus();
    if (!spin_->hasFocus()) GTEST_SKIP() << "this platform gives no keyboard focus";
    turn_wheel_over(spin_);
    const int stepped = spin_->value();
    EXPECT_NE(stepped, 50);
    // Once focus has moved elsewhere the wheel no longer steps it.
    spin_->clearFocus();
    turn_wheel_over(spin_);
    EXPECT_EQ(spin_->value(), stepped);
}

TEST_F(WheelGuardTest, TheApplicationKeepsItsGuard) {
    EXPECT_EQ(qApp->property("wheel_guard").value<QObject*>(), guard_);
}

TEST_F(WheelGuardTest, UnfocusedComboBoxesKeepTheirChoice) {
    auto* layout = static_cast<QVBoxLayout*>(area_.widget()->layout());
    auto* fixed = new QComboBox;
    auto* editable = new QComboBox;
    editable->setEditable(true);
    for (QComboBox* combo : {fixed, editable}) {
        combo->addItems({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("15")});
        layout->insertWidget(0, combo);
    }
    for (QWidget* receiver : std::initializer_list<QWidget*>{fixed, editable, editable->lineEdit()}) {
        area_.verticalScrollBar()->setValue(0);
        turn_wheel_over(receiver);
        EXPECT_GT(area_.verticalScrollBar()->value(), 0);
    }
    EXPECT_EQ(fixed->currentIndex(), 0);
    EXPECT_EQ(editable->currentIndex(), 0);
}

TEST_F(WheelGuardTest, ASpinBoxInATableCellScrollsTheTable) {
    QTableWidget table(200, 2);
    auto* spin = new QSpinBox;
    spin->setValue(7);
    table.setCellWidget(0, 0, spin);
    table.resize(300, 200);
    table.show();
    turn_wheel_over(spin);
    EXPECT_EQ(spin->value(), 7);
    EXPECT_GT(table.verticalScrollBar()->value(), 0);
}

TEST_F(WheelGuardTest, TheInnermostScrollAreaScrolls) {
    auto* inner = new QScrollArea;
    auto* inner_page = new QWidget;
    auto* inner_layout = new QVBoxLayout(inner_page);
    auto* spin = new QSpinBox;
    spin->setValue(3);
    inner_layout->addWidget(spin);
    inner_layout->addSpacing(2000);
    inner->setWidget(inner_page);
    inner->setFixedHeight(120);
    static_cast<QVBoxLayout*>(area_.widget()->layout())->insertWidget(0, inner);
    QApplication::processEvents();

    turn_wheel_over(spin);
    EXPECT_EQ(spin->value(), 3);
    EXPECT_GT(inner->verticalScrollBar()->value(), 0);
    EXPECT_EQ(area_.verticalScrollBar()->value(), 0);
}

TEST_F(WheelGuardTest, OtherWidgetsAndOtherEventsAreUnaffected) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    static_cast<QVBoxLayout*>(area_.widget()->layout())->insertWidget(0, slider);
    ASSERT_FALSE(slider->hasFocus());
    turn_wheel_over(slider);
    EXPECT_NE(slider->value(), 50);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    EXPECT_FALSE(guard_->eventFilter(spin_, &key));
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_FALSE(guard_->eventFilter(spin_, &click));
}

}  // namespace
}  // namespace orrery::ui
