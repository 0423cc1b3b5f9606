#include "app/mainwindow/SmartTargetTextField.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"

#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QThread>

#include <algorithm>

namespace quorvi::app {

SmartTargetTextField::SmartTargetTextField(const QString& placeholder, qreal fontPointSize, const SteadyClock& clock,
                                           QWidget* parent)
    : QLineEdit(parent), clock_(clock) {
    setPlaceholderText(placeholder);
    setFrame(true);
    // Fixed pitch, so the groups of a device code line up.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(fontPointSize);
    setFont(font);
    // textEdited comes from the user's edits only, never from setText.
    connect(this, &QLineEdit::textEdited, this, [this] { formatAfterUserEdit(); });
}

void SmartTargetTextField::setBoundText(const QString& value) {
    Q_ASSERT(QThread::currentThread() == thread());
    boundText_ = value;
    if (composing_) return;
    const QString shown = DeviceCodeFormatter::formatInput(value);
    if (shown != text()) {
        setText(shown);
        lastFormattedText_ = shown;
    }
}

void SmartTargetTextField::formatAfterUserEdit() {
    Q_ASSERT(QThread::currentThread() == thread());
    // An input method's composition is left alone; the edit that commits it is formatted.
    if (composing_) return;
    const QString raw = text();
    const DeviceCodeFormatter::FormattedInput shown =
        DeviceCodeFormatter::formatInputWithCursor(raw, cursorPosition(), lastFormattedText_);
    lastFormattedText_ = shown.text;
    if (shown.text != raw) {
        setText(shown.text);
        setCursorPosition(int(std::clamp<qsizetype>(shown.cursor, 0, shown.text.size())));
    }
    // Also when the text was already formatted: after every user edit the owner holds what is shown.
    if (boundText_ != shown.text) {
        boundText_ = shown.text;
        Q_EMIT boundTextEdited(boundText_);
    }
}

void SmartTargetTextField::keyPressEvent(QKeyEvent* event) {
    if (onSubmit_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        submitDebounced();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SmartTargetTextField::inputMethodEvent(QInputMethodEvent* event) {
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void SmartTargetTextField::submitDebounced() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!onSubmit_) return;
    const SteadyTime now = clock_.now();
    // Dropped only inside the window after the last accepted press: a clock that reads earlier
    // than that press never holds Enter back.
    if (lastSubmitAt_ && now >= *lastSubmitAt_ && now - *lastSubmitAt_ < kSubmitDebounce) return;
    lastSubmitAt_ = now;
    onSubmit_();
}

}  // namespace quorvi::app
