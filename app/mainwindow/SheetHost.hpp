// The window's sheets: one window-modal dialog per trigger, made when the trigger holds and shown
// while it holds; closing the dialog resets the trigger, and a trigger that stops holding closes
// its dialog. One sheet at a time: a trigger raised while another sheet is up waits for it to
// close, and the sheets are tried in the order they were added. A sheet may refuse Escape and
// the window manager's close.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace quorvi::app {

struct SheetSlot {
    std::string name{};
    std::function<bool()> holds{};
    std::function<QDialog*(QWidget* parent)> make{};
    // Puts the trigger back when the sheet closed while it held.
    std::function<void()> reset{};
    // Re-renders an open sheet (texts in the current language, state).
    std::function<void(QDialog*)> refresh = {};
    bool refusesDismiss = false;
};

class SheetHost final : public QObject {
public:
    // The sheets are window-modal over `window`; the host lives as long as `owner`.
    SheetHost(QWidget* window, QObject* owner);
    void add(SheetSlot slot) { slots_.push_back(std::move(slot)); }
    // Follows the triggers: closes a sheet whose trigger went, opens the first one that holds.
    void sync();
    QDialog* current() const { return current_; }
    // The name of the sheet shown; empty when none is.
    std::string currentName() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finished(std::size_t index, QDialog* dialog);

    QWidget* window_;
    std::vector<SheetSlot> slots_;
    QPointer<QDialog> current_;
    std::size_t currentIndex_ = 0;
    bool closingByTrigger_ = false;
};

}  // namespace quorvi::app
