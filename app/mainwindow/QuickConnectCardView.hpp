// The quick-connect card of the Remote Control page: the target and password fields bound to the
// store, the saved-devices menu, the two connect buttons, the step banner of the followed session
// and the auto-save note. It shows a QuickConnectCardModel and hands every edit and press to the
// actions it is given; it keeps no state of its own.
#pragma once

#include "app/mainwindow/QuickConnectCardPresenter.hpp"
#include "app/mainwindow/QuickConnectStepBanner.hpp"
#include "app/mainwindow/SmartTargetTextField.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>

namespace quorvi::app {

struct QuickConnectCardActions {
    std::function<void(const std::string&)> editTarget{};
    std::function<void(const std::string&)> editPassword{};
    std::function<void()> toggleReveal{};
    // Both fields' Enter and the first button connect with false, the second button with true.
    std::function<void(bool autoOpenDesktop)> connect{};
    // A saved device chosen from the menu: the two values to fill in.
    std::function<void(const std::string& target, const std::string& password)> fill{};
    std::function<void()> cancelFollowed{};
    std::function<void()> dismissFollowedError{};
};

// The two fields' values as the store holds them.
struct QuickConnectFieldValues {
    std::string target{};
    std::string password{};
};

class QuickConnectCardView final : public QFrame {
public:
    QuickConnectCardView(QuickConnectCardActions actions, Timers& timers, QWidget* parent);
    void apply(const QuickConnectCardModel& model, const QuickConnectFieldValues& values,
               std::shared_ptr<RemotePeerSessionApi> followed);

    SmartTargetTextField* targetField() const { return target_; }
    QLineEdit* passwordField() const { return password_; }
    QToolButton* reveal() const { return reveal_; }
    QToolButton* savedDevices() const { return saved_; }
    QMenu* savedMenu() const { return menu_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* desktopButton() const { return desktop_; }
    QuickConnectStepBanner* banner() const { return banner_; }
    QLabel* note() const { return note_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildMenu(const std::optional<QuickConnectMenuModel>& menu);

    QuickConnectCardActions actions_;
    std::optional<QuickConnectMenuModel> menuModel_;
    std::string_view eyeSymbol_{};
    QLabel* title_ = nullptr;
    QToolButton* saved_ = nullptr;
    QMenu* menu_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    SmartTargetTextField* target_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* desktop_ = nullptr;
    QuickConnectStepBanner* banner_ = nullptr;
    QLabel* note_ = nullptr;
};

}  // namespace quorvi::app
