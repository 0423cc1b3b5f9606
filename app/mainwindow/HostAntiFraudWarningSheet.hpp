// The warning shown before this device starts hosting: three points against remote-support scams,
// a confirm button that waits three seconds, and a box that turns the warning off for later starts.
// Each showing counts down afresh from 3 with the box cleared; the countdown ends with the sheet.
#pragma once

#include "app/support/Timers.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace quorvi::app {

class AppState;

class HostAntiFraudWarningSheet final : public QDialog {
public:
    static constexpr int kWidth = 500;
    static constexpr int kCountdownSeconds = 3;
    static constexpr int kConfirmMinimumWidth = 96;

    HostAntiFraudWarningSheet(AppState& state, Timers& timers, QWidget* parent);
    // Texts in the current language.
    void render();

    int remainingSeconds() const { return remaining_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QCheckBox* dontShowAgain() const { return dontShow_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void scheduleTick();

    AppState& state_;
    Timers& timers_;
    TimerHandle countdown_;
    int remaining_ = kCountdownSeconds;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* banner_ = nullptr;
    QLabel* rowTitles_[3] = {};
    QLabel* rowDetails_[3] = {};
    QCheckBox* dontShow_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace quorvi::app
