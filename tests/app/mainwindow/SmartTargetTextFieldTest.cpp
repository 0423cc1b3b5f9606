// The connect-target field on Qt's offscreen platform: typed keys, Backspace, a paste and an input
// method's composition as the user makes them (QTest, QInputMethodEvent), the owner's value, and
// Enter on a manual clock.
#include "app/mainwindow/SmartTargetTextField.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

using namespace quorvi::app;
using namespace std::chrono_literals;

class SmartTargetTextFieldTest : public ::testing::Test {
protected:
    SmartTargetTextFieldTest() : field(std::make_unique<SmartTargetTextField>("Device code or address", 15, clock)) {}

    // Types `keys` at the caret, one key press each.
    void type(const QString& keys) { QTest::keyClicks(field.get(), keys); }
    void press(Qt::Key key) { QTest::keyClick(field.get(), key); }
    // The text shown, made by typing `keys` into the empty field.
    void typed(const QString& keys) {
        type(keys);
        ASSERT_EQ(field->text(), DeviceCodeFormatter::formatInput(keys));
    }

    ManualTimers clock;
    std::unique_ptr<SmartTargetTextField> field;
};

TEST_F(SmartTargetTextFieldTest, ShowsItsPlaceholderInTheFixedPitchFontAtItsSize) {
    EXPECT_EQ(field->placeholderText(), "Device code or address");
    EXPECT_EQ(field->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(field->font().pointSizeF(), 15.0);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->boundText(), "");
}

TEST_F(SmartTargetTextFieldTest, TypedDigitsAreGroupedAndTheOwnerHoldsTheGroupedForm) {
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    type("601550599");
    EXPECT_EQ(field->text(), "601 550 599");
    EXPECT_EQ(field->cursorPosition(), 11);
    EXPECT_EQ(field->boundText(), "601 550 599");
    EXPECT_EQ(edited.count(), 9);
    EXPECT_EQ(edited.last().at(0).toString(), "601 550 599");
}

TEST_F(SmartTargetTextFieldTest, DigitTypedInsideAGroupKeepsTheCaretAfterIt) {
    typed("601550599");
    field->setCursorPosition(5);
    type("7");
    EXPECT_EQ(field->text(), "601 575 059 9");
    EXPECT_EQ(field->cursorPosition(), 6);
    EXPECT_EQ(field->boundText(), "601 575 059 9");
}

TEST_F(SmartTargetTextFieldTest, BackspaceOverASeparatorRemovesTheDigitBeforeIt) {
    typed("601550");
    ASSERT_EQ(field->text(), "601 550");
    field->setCursorPosition(4);
    press(Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "605 50");
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(field->boundText(), "605 50");
}

TEST_F(SmartTargetTextFieldTest, BlankTypedInACodeIsSwallowed) {
    typed("6015");
    type(" ");
    EXPECT_EQ(field->text(), "601 5");
    EXPECT_EQ(field->cursorPosition(), 5);
    EXPECT_EQ(field->boundText(), "601 5");
}

TEST_F(SmartTargetTextFieldTest, PastedCodeWithBlanksAroundIsGrouped) {
    QApplication::clipboard()->setText("  601550599 ");
    field->paste();
    EXPECT_EQ(field->text(), "601 550 599");
    EXPECT_EQ(field->cursorPosition(), 11);
    EXPECT_EQ(field->boundText(), "601 550 599");
}

TEST_F(SmartTargetTextFieldTest, OtherTargetsLoseOnlyTheirBlanks) {
    typed("192.168.1.10");
    type(" ");
    EXPECT_EQ(field->text(), "192.168.1.10");
    EXPECT_EQ(field->cursorPosition(), 12);
    EXPECT_EQ(field->boundText(), "192.168.1.10");

    field->clear();
    type("601-550-599");
    EXPECT_EQ(field->text(), "601-550-599");
    EXPECT_EQ(field->boundText(), "601-550-599");

    field->clear();
    type("   ");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->boundText(), "");
}

TEST_F(SmartTargetTextFieldTest, CompositionChangesNothingUntilItIsCommitted) {
    typed("6015");
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    QInputMethodEvent preedit("50", {});
    QApplication::sendEvent(field.get(), &preedit);
    QInputMethodEvent longer("50599", {});
    QApplication::sendEvent(field.get(), &longer);
    EXPECT_EQ(field->text(), "601 5");
    EXPECT_EQ(field->boundText(), "601 5");
    EXPECT_EQ(edited.count(), 0);
    // The owner's value set during the composition is kept, but the field is not rewritten.
    field->setBoundText("601 5");

    QInputMethodEvent commit;
    commit.setCommitString("50599");
    QApplication::sendEvent(field.get(), &commit);
    EXPECT_EQ(field->text(), "601 550 599");
    EXPECT_EQ(field->cursorPosition(), 11);
    EXPECT_EQ(field->boundText(), "601 550 599");
    EXPECT_EQ(edited.count(), 1);
}

TEST_F(SmartTargetTextFieldTest, TextCommittedWhileAnotherCompositionStartsWaitsForItsEnd) {
    typed("601550");
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    QInputMethodEvent partly("9", {});
    partly.setCommitString("5");
    QApplication::sendEvent(field.get(), &partly);
    EXPECT_EQ(field->text(), "601 5505");
    EXPECT_EQ(field->boundText(), "601 550");
    EXPECT_EQ(edited.count(), 0);

    QInputMethodEvent commit;
    commit.setCommitString("9");
    QApplication::sendEvent(field.get(), &commit);
    EXPECT_EQ(field->text(), "601 550 59");
    EXPECT_EQ(field->cursorPosition(), 10);
    EXPECT_EQ(field->boundText(), "601 550 59");
}

TEST_F(SmartTargetTextFieldTest, ValueSetByTheOwnerIsShownGroupedAndNotWrittenBack) {
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    field->setBoundText("601550599");
    EXPECT_EQ(field->text(), "601 550 599");
    EXPECT_EQ(field->boundText(), "601550599");
    EXPECT_EQ(edited.count(), 0);

    // The next user edit writes what the field shows.
    field->setCursorPosition(11);
    type("1");
    EXPECT_EQ(field->text(), "601 550 599 1");
    EXPECT_EQ(field->boundText(), "601 550 599 1");
    EXPECT_EQ(edited.count(), 1);
}

TEST_F(SmartTargetTextFieldTest, EnterSubmitsAtMostOncePerEightyMilliseconds) {
    int submits = 0;
    field->setOnSubmit([&] { ++submits; });
    QSignalSpy returned(field.get(), &QLineEdit::returnPressed);
    press(Qt::Key_Return);
    EXPECT_EQ(submits, 1);
    clock.advance(79ms);
    press(Qt::Key_Enter);
    EXPECT_EQ(submits, 1);
    clock.advance(1ms);
    press(Qt::Key_Return);
    EXPECT_EQ(submits, 2);
    // Enter is taken over: the line edit's own signal does not fire.
    EXPECT_EQ(returned.count(), 0);
}

// A clock the test sets anywhere, earlier included.
class SetClock final : public SteadyClock {
public:
    SteadyTime now() const override { return now_; }
    SteadyTime now_ = SteadyTime{} + 10h;
};

TEST(SmartTargetTextFieldClock, EnterAfterTheClockReadsAnHourEarlierSubmits) {
    SetClock clock;
    SmartTargetTextField field("", 15, clock);
    int submits = 0;
    field.setOnSubmit([&] { ++submits; });
    QTest::keyClick(&field, Qt::Key_Return);
    clock.now_ -= 1h;
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(submits, 2);
}

TEST_F(SmartTargetTextFieldTest, WithoutASubmitActionEnterIsTheLineEditsOwn) {
    QSignalSpy returned(field.get(), &QLineEdit::returnPressed);
    typed("601550599");
    press(Qt::Key_Return);
    EXPECT_EQ(returned.count(), 1);
    EXPECT_EQ(field->text(), "601 550 599");
}

TEST_F(SmartTargetTextFieldTest, LeavingTheFieldNeverSubmits) {
    int submits = 0;
    field->setOnSubmit([&] { ++submits; });
    typed("601550599");
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(field.get(), &in);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field.get(), &out);
    EXPECT_EQ(submits, 0);
    EXPECT_EQ(field->boundText(), "601 550 599");
}

}  // namespace
