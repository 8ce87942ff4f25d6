#include "orrery/ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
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
    EXPECT_NE(spin_->value(), 50);
}

}  // namespace
}  // namespace orrery::ui
