// The placeholder panel's two host sheets, window-modal dialogs over the main panel that follow
// the store: the safety warning before hosting starts, and the permission guide, which re-checks
// the permissions once a second while it is shown.
#pragma once

#include "app/store/AppState.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

namespace quorvi::app {

class AntiFraudSheet final : public QDialog {
public:
    AntiFraudSheet(AppState& state, QWidget* parent);
    void retranslate();

private:
    AppState& state_;
    QLabel* title_ = nullptr;
    QLabel* banner_ = nullptr;
    QCheckBox* dontShow_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class PermissionGuideSheet final : public QDialog {
public:
    static constexpr int kPollMs = 1000;
    static constexpr int kWidth = 500;

    PermissionGuideSheet(AppState& state, QWidget* parent);
    void retranslate();
    void render();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppState& state_;
    QTimer poll_;
    QLabel* title_ = nullptr;
    QLabel* screen_ = nullptr;
    QLabel* accessibility_ = nullptr;
    QLabel* feedback_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QPushButton* recheck_ = nullptr;
    QPushButton* relaunch_ = nullptr;
};

}  // namespace quorvi::app
