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
#include <ostream>

namespace {

using namespace quorvi::app;
using namespace std::chrono_literals;

// Sends real key, clipboard, input-method and focus events to a SmartTargetTextField and compares
// the text shown, the caret and the value kept for the owner. Each table row makes one edit on a
// prepared field, all through one parameterized test; the separate tests cover longer sequences,
// such as a composition or a value set by the owner. Time comes from a clock the tests move, so
// the gap between two Enter presses is exact. The spies on boundTextEdited are created after any
// preparatory typing, so they count only the step under test.
class SmartTargetTextFieldTest : public ::testing::Test {
protected:
    SmartTargetTextFieldTest() : field(std::make_unique<SmartTargetTextField>("Device code or address", 15, clock)) {}

    // Types `keys` at the caret, one key press each.
    void type(const QString& keys) { QTest::keyClicks(field.get(), keys); }
    void press(Qt::Key key) { QTest::keyClick(field.get(), key); }
    // The text shown, made by typing `keys` into the empty field.
    void typed(const QString& keys) {
        type(keys);
        // The formatter itself supplies the expected text, so this checks that the field agrees
        // with it, not what the grouping is. A failed ASSERT leaves only this helper; the calling
        // test runs on.
        ASSERT_EQ(field->text(), DeviceCodeFormatter::formatInput(keys));
    }

    // Declared before the field, which is built with it: members are destroyed in reverse order,
    // so the clock outlives the field.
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

// One user edit after the field was typed into: the text and caret shown, and the owner's value.
enum class Edit { Type, Backspace, Paste };
struct EditRow {
    const char* name;
    const char* typedBefore;  // typed into the empty field first
    // Counted in the text as shown, separators included: 5 in "601 550 599" lies after the first
    // digit of the second group.
    int caret;                // where the caret is put then; -1 leaves it at the end
    Edit edit;
    const char* input;  // the keys typed or the text pasted
    const char* shown;
    int shownCaret;
};

// The caret stays behind the same digit when the groups move. With 7 typed at 5 the digits become
// 6015750599; five of them precede the caret, which in "601 575 059 9" is position 6. Backspace at
// 4 has a separator before it and takes the 1 in front of that, so it ends like Backspace at 3:
// "605 50" with the caret at 2. Pasting "9 9" at 3 adds 99 after 601, and five digits again end at
// 6.
const EditRow kEditRows[] = {
    {"nine_digits_typed", "", -1, Edit::Type, "601550599", "601 550 599", 11},
    {"digit_inside_a_group_makes_a_fourth", "601550599", 5, Edit::Type, "7", "601 575 059 9", 6},
    {"backspace_over_a_separator", "601550", 4, Edit::Backspace, "", "605 50", 2},
    {"backspace_over_a_digit", "601550", 3, Edit::Backspace, "", "605 50", 2},
    {"blank_in_a_code_swallowed", "6015", -1, Edit::Type, " ", "601 5", 5},
    {"letter_ends_the_grouping", "6015", -1, Edit::Type, "a", "6015a", 5},
    {"pasted_code_with_blanks_around", "", -1, Edit::Paste, "  601550599 ", "601 550 599", 11},
    {"paste_inside_a_code", "601550", 3, Edit::Paste, "9 9", "601 995 50", 6},
    {"address_loses_a_typed_blank", "192.168.1.10", -1, Edit::Type, " ", "192.168.1.10", 12},
    {"hyphenated_code_not_regrouped", "", -1, Edit::Type, "601-550-599", "601-550-599", 11},
    {"blanks_only_leave_it_empty", "", -1, Edit::Type, "   ", "", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EditRow;
// without it a failing row is printed as raw bytes.
void PrintTo(const EditRow& row, std::ostream* out) { *out << row.name; }

class SmartTargetTextFieldEdits : public SmartTargetTextFieldTest, public ::testing::WithParamInterface<EditRow> {};

TEST_P(SmartTargetTextFieldEdits, Row) {
    const EditRow& row = GetParam();
    type(row.typedBefore);
    if (row.caret >= 0) field->setCursorPosition(row.caret);
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    switch (row.edit) {
        case Edit::Type: type(row.input); break;
        case Edit::Backspace: press(Qt::Key_Backspace); break;
        case Edit::Paste:
            QApplication::clipboard()->setText(row.input);
            field->paste();
            break;
    }
    EXPECT_EQ(field->text(), row.shown);
    EXPECT_EQ(field->cursorPosition(), row.shownCaret);
    EXPECT_EQ(field->boundText(), row.shown);
    // Rows whose edit leaves the text as it was, such as a blank typed after "601 5", make no
    // demand on the signal. The others need at least one, and the last must carry the final text,
    // so signals in between are allowed.
    if (QString(row.shown) != DeviceCodeFormatter::formatInput(row.typedBefore)) {
        ASSERT_GE(edited.count(), 1);
        EXPECT_EQ(edited.last().at(0).toString(), row.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SmartTargetTextFieldEdits, ::testing::ValuesIn(kEditRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmartTargetTextFieldTest, CompositionChangesNothingUntilItIsCommitted) {
    typed("6015");
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    // No commit string, so this is preedit only, which QLineEdit keeps out of text().
    QInputMethodEvent preedit("50", {});
    QApplication::sendEvent(field.get(), &preedit);
    QInputMethodEvent longer("50599", {});
    QApplication::sendEvent(field.get(), &longer);
    EXPECT_EQ(field->text(), "601 5");
    EXPECT_EQ(field->boundText(), "601 5");
    EXPECT_EQ(edited.count(), 0);
    // A value the owner sets meanwhile is kept, but the composition is not disturbed.
    field->setBoundText("999");
    EXPECT_EQ(field->text(), "601 5");
    EXPECT_EQ(field->boundText(), "999");

    // The commit joins 50599 to the 6015 on show, not to the owner's 999, which the user's edit
    // then replaces. The whole composition gives one signal.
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
    // One event commits the 5 and at once starts composing 9. While that composition is open the 5
    // shows ungrouped, as "601 5505", and the owner's value stays at "601 550".
    QInputMethodEvent partly("9", {});
    partly.setCommitString("5");
    QApplication::sendEvent(field.get(), &partly);
    EXPECT_EQ(field->text(), "601 5505");
    EXPECT_EQ(field->boundText(), "601 550");
    EXPECT_EQ(edited.count(), 0);

    QInputMethodEvent commit;
    commit.setCommitString("9");
    QApplication::sendEvent(field.get(), &commit);
    // Both commits are now grouped together: 601550, 5 and 9 make eight digits, ten characters
    // with the two separators.
    EXPECT_EQ(field->text(), "601 550 59");
    EXPECT_EQ(field->cursorPosition(), 10);
    EXPECT_EQ(field->boundText(), "601 550 59");
}

TEST_F(SmartTargetTextFieldTest, ValueSetByTheOwnerIsShownGroupedAndNotWrittenBack) {
    QSignalSpy edited(field.get(), &SmartTargetTextField::boundTextEdited);
    field->setBoundText("601550599");
    EXPECT_EQ(field->text(), "601 550 599");
    // Grouping is for display only here: the owner reads back exactly what it set, and no signal
    // echoes the value to it.
    EXPECT_EQ(field->boundText(), "601550599");
    EXPECT_EQ(edited.count(), 0);

    // The next user edit writes what the field shows.
    field->setCursorPosition(11);
    type("1");
    EXPECT_EQ(field->text(), "601 550 599 1");
    EXPECT_EQ(field->boundText(), "601 550 599 1");
    EXPECT_EQ(edited.count(), 1);
}

TEST_F(SmartTargetTextFieldTest, EditThatNeedsNoFormattingStillWritesTheOwnersValue) {
    field->setBoundText("Office Mac");
    ASSERT_EQ(field->text(), "OfficeMac");
    // "OfficeMac2" is already in its formatted form, so reformatting changes nothing. A field that
    // wrote the owner's value only after a reformat would still hold "Office Mac".
    type("2");
    EXPECT_EQ(field->text(), "OfficeMac2");
    EXPECT_EQ(field->boundText(), "OfficeMac2");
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
    // Now 80 ms after the accepted press. The press dropped at 79 ms must not restart the wait, or
    // the next one, 1 ms later, would be dropped too.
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
    // The time since the last submit is now minus one hour. A bare "less than 80 ms" test would
    // hold Enter back until the clock caught up.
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
    // QLineEdit emits editingFinished when it loses focus, so a submit tied to that signal would
    // be counted here.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field.get(), &out);
    EXPECT_EQ(submits, 0);
    EXPECT_EQ(field->boundText(), "601 550 599");
}

}  // namespace
