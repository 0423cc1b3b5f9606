// The guide to the two permissions hosting needs (screen capture and remote input): a card per
// permission with its state and its settings opener, the last re-check's feedback, and the button
// that re-checks (or starts the waiting host). While shown it checks the permissions once a
// second; the store closes it once both are granted.
#pragma once

#include "app/support/CancelToken.hpp"
#include "app/support/MainTask.hpp"
#include "app/support/Timers.hpp"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

namespace quorvi::app {

class AppState;

// One permission: its symbol, title and state badge over its subtitle, and the button that opens
// its settings while it is missing (a checkmark once granted).
class PermissionCard final : public QFrame {
public:
    PermissionCard(const char* name, std::function<void()> openSettings, QWidget* parent);
    void apply(bool granted, std::string_view symbol, std::string_view title, std::string_view subtitle,
               std::string_view actionTitle);

    bool granted() const { return granted_; }
    QLabel* badge() const { return badge_; }
    QPushButton* openSettings() const { return open_; }
    QLabel* checkmark() const { return checkmark_; }

private:
    std::function<void()> openSettings_;
    bool granted_ = false;
    bool applied_ = false;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* checkmark_ = nullptr;
    QPushButton* open_ = nullptr;
};

class HostPermissionGuideSheet final : public QDialog {
public:
    static constexpr int kWidth = 500;
    static constexpr Duration kPollInterval = std::chrono::seconds(1);

    HostPermissionGuideSheet(AppState& state, Timers& timers, QWidget* parent);
    ~HostPermissionGuideSheet() override;
    // Texts in the current language and the permissions as the store holds them.
    void render();

    bool isChecking() const { return checking_; }
    PermissionCard* screenCard() const { return screen_; }
    PermissionCard* accessibilityCard() const { return accessibility_; }
    QLabel* feedback() const { return feedback_; }
    QLabel* tip() const { return tip_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* relaunchButton() const { return relaunch_; }
    QPushButton* openMissingButton() const { return openMissing_; }
    QPushButton* mainButton() const { return main_; }
    QWidget* spinner() const { return spinner_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    MainTask poll(TaskContext context);
    void recheck();

    AppState& state_;
    Timers& timers_;
    std::unique_ptr<CancelSource> polling_;
    bool checking_ = false;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    PermissionCard* screen_ = nullptr;
    PermissionCard* accessibility_ = nullptr;
    QFrame* feedbackBox_ = nullptr;
    QLabel* feedback_ = nullptr;
    QWidget* tipRow_ = nullptr;
    QLabel* tip_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* relaunch_ = nullptr;
    QPushButton* openMissing_ = nullptr;
    QPushButton* main_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* mainText_ = nullptr;
};

}  // namespace quorvi::app
