// The host card of the Remote Control page: this device's code and access password, the copies
// for sharing, and hosting on and off. It shows a HostCardModel and hands every press to the
// actions it is given; it keeps no state of its own.
#pragma once

#include "app/mainwindow/ThisDeviceHostCardPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QAction>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>

namespace quorvi::app {

struct HostCardActions {
    // The pill, the large start button and Stop.
    std::function<void()> toggleHost{};
    std::function<void()> copyCode{};
    // Copy Invite and Copy Code & PIN.
    std::function<void()> copyInvitation{};
    std::function<void()> copyTicket{};
    std::function<void()> toggleReveal{};
    std::function<void(const std::string&)> editPassword{};
    std::function<void(bool strong)> regeneratePassword{};
    std::function<void(bool startHostWhenReady)> openPermissionGuide{};
};

class ThisDeviceHostCardView final : public QFrame {
public:
    ThisDeviceHostCardView(HostCardActions actions, QWidget* parent);
    void apply(const HostCardModel& model);

    QPushButton* pill() const { return pill_; }
    QLabel* code() const { return code_; }
    QToolButton* copyCode() const { return copyCode_; }
    QLabel* mask() const { return mask_; }
    QLineEdit* passwordField() const { return field_; }
    QToolButton* reveal() const { return reveal_; }
    QToolButton* changeMenu() const { return change_; }
    QAction* sixDigits() const { return sixDigits_; }
    QAction* strong() const { return strong_; }
    QPushButton* startHost() const { return start_; }
    QPushButton* copyInvite() const { return copyInvite_; }
    QPushButton* copyCodePin() const { return copyCodePin_; }
    QPushButton* ticket() const { return ticket_; }
    QPushButton* stop() const { return stop_; }
    QLabel* statusText() const { return statusText_; }
    QLabel* statusIcon() const { return statusIcon_; }
    QLabel* badge() const { return badge_; }
    QPushButton* warning() const { return warning_; }
    // "green" or "neutral", as drawn.
    std::string_view borderTone() const { return border_; }
    std::string_view statusIconSymbol() const { return statusSymbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HostCardActions actions_;
    HostCardModel model_;
    std::string_view border_ = "neutral";
    std::string_view statusSymbol_{};
    std::string_view revealSymbol_{};
    QLabel* title_ = nullptr;
    QPushButton* pill_ = nullptr;
    QLabel* codeLabel_ = nullptr;
    QLabel* code_ = nullptr;
    QToolButton* copyCode_ = nullptr;
    QLabel* pinLabel_ = nullptr;
    QLabel* mask_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QToolButton* change_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* sixDigits_ = nullptr;
    QAction* strong_ = nullptr;
    QStackedWidget* controls_ = nullptr;
    QStackedWidget* lastRow_ = nullptr;
    QWidget* runningRow_ = nullptr;
    QWidget* idleRow_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* copyInvite_ = nullptr;
    QPushButton* copyCodePin_ = nullptr;
    QPushButton* ticket_ = nullptr;
    QPushButton* stop_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    ElidedLabel* statusText_ = nullptr;
    QLabel* badge_ = nullptr;
    QPushButton* warning_ = nullptr;
    QLabel* warningIcon_ = nullptr;
    ElidedLabel* warningText_ = nullptr;
};

}  // namespace quorvi::app
