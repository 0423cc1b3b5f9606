// The sheet that adds a device to the book or edits a saved one. It edits its own copy of the
// values; Save hands them on (port read, target sanitised) and closes, Cancel only closes.
// Return is Save (while it is enabled), Escape is Cancel.
#pragma once

#include "app/devicebook/views/DeviceEditorPresenter.hpp"
#include "app/support/Clock.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <optional>

namespace quorvi::app {

class SmartTargetTextField;

class DeviceEditorSheet final : public QDialog {
public:
    static constexpr int kWidth = 460;
    using OnSave = std::function<void(const ManagedDeviceUpdate& values)>;

    DeviceEditorSheet(std::optional<ManagedRemoteDevice> existing, OnSave onSave, const SteadyClock& clock,
                      QWidget* parent);
    // Texts in the current language, Save's state, the eye button.
    void render();
    const DeviceEditorForm& form() const { return form_; }

    QLineEdit* aliasField() const { return alias_; }
    SmartTargetTextField* targetField() const { return target_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* passwordField() const { return password_; }
    QToolButton* eyeButton() const { return eye_; }
    QComboBox* groupPicker() const { return group_; }
    QLineEdit* notesField() const { return notes_; }
    QCheckBox* favoriteBox() const { return favorite_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void save();

    bool editing_;
    OnSave onSave_;
    DeviceEditorForm form_;
    QLabel* title_ = nullptr;
    QLabel* aliasLabel_ = nullptr;
    QLineEdit* alias_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    SmartTargetTextField* target_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QToolButton* eye_ = nullptr;
    QLabel* groupLabel_ = nullptr;
    QComboBox* group_ = nullptr;
    QLabel* notesLabel_ = nullptr;
    QLineEdit* notes_ = nullptr;
    QCheckBox* favorite_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace quorvi::app
