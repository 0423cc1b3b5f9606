// The proxy's application-wide commands with their keys (Ctrl stands for the command key): open
// the main panel (Ctrl+0), hide the proxy's windows (Ctrl+H), hide the other applications'
// windows (Ctrl+Alt+H), show all again, quit (Ctrl+Q), minimise the active window (Ctrl+M). Each
// top-level widget of the process but popups gets the actions when it is first shown, so the keys work in
// whichever proxy window has the focus; the menu (there is no menu bar) is opened from a window's
// hover bar. Main thread.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>

#include <functional>
#include <string>

namespace quorvi::app {

class ProxyShortcuts final : public QObject {
public:
    struct Handlers {
        std::function<void()> openMainPanel;
        std::function<void()> quit;
        std::function<void()> hideOthers;
        std::function<void()> showAll;
    };

    // `title`: the remote application's name, in the texts of hide and quit.
    ProxyShortcuts(const std::string& title, Handlers handlers);
    ~ProxyShortcuts() override;
    // The texts again, in the current language.
    void refreshTexts();
    // The commands as a menu.
    QMenu& menu() { return menu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string title_;
    Handlers handlers_;
    QAction openMainPanel_;
    QAction hide_;
    QAction hideOthers_;
    QAction showAll_;
    QAction quit_;
    QAction minimize_;
    QMenu menu_;
};

}  // namespace quorvi::app
