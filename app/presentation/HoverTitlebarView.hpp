// A proxy window's title bar: the window's title (a click opens the proxy's menu) between the
// buttons its window and host call for (HoverTitlebarModel), on a translucent fill. It never acts
// by itself: each button calls its callback. One lives in every interactive view; the detached
// one in a panel above the window. Main thread.
#pragma once

#include "app/capture/StreamQualityMode.hpp"
#include "app/presentation/HoverTitlebarModel.hpp"
#include "app/proxy/ParentToProxyControl.hpp"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string>

namespace quorvi::app {

class HoverTitlebarView final : public QWidget {
public:
    explicit HoverTitlebarView(QWidget* parent = nullptr);

    std::function<void()> onCloseClicked;
    std::function<void()> onCloseRemoteClicked;
    std::function<void()> onMuteClicked;
    std::function<void(StreamQualityMode)> onSelectQualityMode;
    std::function<void(bool)> onRequestHostScreenOff;  // true: screen off
    std::function<void()> onToggleDockClicked;
    std::function<void()> onToggleShortcutCaptureClicked;
    std::function<void(proxy_titlebar::WindowsQuickKeyAction)> onSendWindowsQuickKey;

    void setTitle(const std::string& title);
    // The proxy's menu, opened by a click on the title; none: the title does nothing.
    void setMenu(QMenu* menu) { menu_ = menu; }
    QMenu* menu() const { return menu_; }
    void setDetached(bool detached);
    void setAudioMuted(bool muted);
    void setQualityMode(StreamQualityMode mode);
    void setFullDesktopMode(bool isFullDesktop);
    // `os` lower case and trimmed.
    void setRemoteHostOS(const std::string& os);
    void setHostScreenPower(const HostScreenPowerSnapshot& power);
    void setSystemShortcutCapture(bool enabled, bool active, bool needsPermission);
    // Every text again from the current language.
    void refreshLocalizedStrings();
    // The window dragging the bar moves; none or the bar's own window: the window system moves it.
    void setDragTarget(QWidget* window) { dragTarget_ = window; }
    // Without a compositor a translucent fill shows garbage: an opaque one instead.
    void setOpaqueFill(bool opaque);

    QLabel& titleLabel() { return *title_; }
    QToolButton& closeRemoteButton() { return *closeRemote_; }
    QToolButton& windowsKeysButton() { return *windowsKeys_; }
    QToolButton& shortcutCaptureButton() { return *shortcutCapture_; }
    QToolButton& dockToggleButton() { return *dockToggle_; }
    QToolButton& qualityButton() { return *quality_; }
    QToolButton& hostScreenButton() { return *hostScreen_; }
    QToolButton& muteButton() { return *mute_; }
    QToolButton& closeButton() { return *close_; }
    // The white fill of the two pills, Windows keys and quality.
    static constexpr double kWindowsKeysFill = 0.11;
    static constexpr double kQualityFill = 0.10;
    // The menu a button popped last (the quality, Windows keys or host-screen menu), while open.
    QMenu* openMenu() const { return openMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* makeButton();
    QToolButton* makePillButton(double fillOpacity);
    void relayout();
    void updateHostScreenButton();
    void popUnder(QToolButton& button, QMenu* menu);
    void hostScreenClicked();
    void showQualityMenu();
    void showWindowsKeysMenu();

    QLabel* title_;
    QToolButton* closeRemote_;
    QToolButton* windowsKeys_;
    QToolButton* shortcutCapture_;
    QToolButton* dockToggle_;
    QToolButton* quality_;
    QToolButton* hostScreen_;
    QToolButton* mute_;
    QToolButton* close_;
    QPointer<QMenu> menu_;
    QPointer<QMenu> openMenu_;
    QPointer<QWidget> dragTarget_;
    QPoint dragStartGlobal_;
    QPoint dragStartOrigin_;
    bool dragging_ = false;
    bool opaque_ = false;

    bool muted_ = false;
    StreamQualityMode quality_mode_ = StreamQualityMode::auto_;
    bool isDesktop_ = false;
    std::string hostOS_;
    HostScreenPowerSnapshot power_;
    bool detached_ = false;
    bool shortcutEnabled_ = true;
    bool shortcutActive_ = false;
    bool shortcutNeedsPermission_ = false;
};

}  // namespace quorvi::app
