// Gives every top-level window of a proxy process its launch's identity before the window is
// mapped: _GTK_APPLICATION_ID and _KDE_NET_WM_DESKTOP_FILE name the launch's desktop entry (the
// window class comes from the application's name). An application-wide event filter; X11 only,
// nothing on other platforms.
#pragma once

#include <QObject>

#include <string>

namespace quorvi::app {

class ProxyWindowIdentity final : public QObject {
public:
    // Installs itself on the application; `identity` is the desktop id without ".desktop".
    explicit ProxyWindowIdentity(std::string identity);
    ~ProxyWindowIdentity() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string identity_;
};

}  // namespace quorvi::app
