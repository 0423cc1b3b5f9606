// The proxy's application-wide commands with their keys (Ctrl stands for the command key): open
// the main panel (Ctrl+0), hide the proxy's windows (Ctrl+H), quit (Ctrl+Q), minimise the active
// window (Ctrl+M). Each top-level widget of the process gets the actions when it is first shown,
// so the keys work in whichever proxy window has the focus. Main thread.
#pragma once

#include <QAction>
#include <QObject>

#include <functional>
#include <string>

namespace quorvi::app {

class ProxyShortcuts final : public QObject {
public:
    struct Handlers {
        std::function<void()> openMainPanel;
        std::function<void()> quit;
    };

    // `title`: the remote application's name, in the texts of hide and quit.
    ProxyShortcuts(const std::string& title, Handlers handlers);
    ~ProxyShortcuts() override;
    // The texts again, in the current language.
    void refreshTexts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string title_;
    Handlers handlers_;
    QAction openMainPanel_;
    QAction hide_;
    QAction quit_;
    QAction minimize_;
};

}  // namespace quorvi::app
