// The connect-target field of the quick-connect card and the device editor: one line that groups a
// device code in threes while it is typed, keeps the caret on the digit (or character) the user
// was at, strips white space from other targets, keeps out of an input method's way, and turns
// Enter into at most one submit per 80 ms.
//
// The owner's value (the "bound text") is written by the field only after an edit by the user;
// a value the owner sets is shown in its formatted form and not written back.
#pragma once

#include "app/support/Clock.hpp"

#include <QLineEdit>
#include <QString>

#include <functional>
#include <optional>

class QInputMethodEvent;
class QKeyEvent;

namespace quorvi::app {

class SmartTargetTextField final : public QLineEdit {
    Q_OBJECT

public:
    // Presses of Enter closer together than this submit once.
    static constexpr Duration kSubmitDebounce = std::chrono::milliseconds(80);

    // `clock` (which must outlive the field) times the Enter debounce.
    SmartTargetTextField(const QString& placeholder, qreal fontPointSize, const SteadyClock& clock,
                         QWidget* parent = nullptr);

    // The owner's value: what the field last wrote after a user edit, or what the owner last set.
    const QString& boundText() const { return boundText_; }
    // The owner sets its value: the field shows it formatted (unless an input method is composing)
    // and does not write it back.
    void setBoundText(const QString& value);

    // Run on Enter (debounced). Without one Enter is left to the line edit and submits nothing.
    void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }

Q_SIGNALS:
    // The field wrote the owner's value after a user edit.
    void boundTextEdited(const QString& value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void formatAfterUserEdit();
    void submitDebounced();

    const SteadyClock& clock_;
    QString boundText_;
    QString lastFormattedText_;
    std::optional<SteadyTime> lastSubmitAt_;
    bool composing_ = false;
    std::function<void()> onSubmit_;
};

}  // namespace quorvi::app
