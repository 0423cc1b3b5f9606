// While the host's full desktop has the keys, the local desktop's own chords go to the host: the
// full-desktop window grabs the keyboard (so the window manager's bindings, Alt+Tab among them,
// reach it), and the captured chords (proxy_keys::isCapturedChord) go to the host as key events
// of the full desktop, never to the proxy's menu or the view. The grab is held only while the
// window is the key window of the active proxy: it is given up when the window loses the keys
// (deactivation, focus out, hide, close) and by the destructor, and taken again when the window
// becomes key, so a forgotten grab never takes the keyboard from the whole desktop. Every captured
// press gets its release on the host: its key-up, or the window losing the keys, or the capture
// stopping. A command-Tab whose Ctrl is still held ends with one command key-up when Ctrl is let
// go. Main thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

namespace quorvi::app {

class ProxyInputSink;

class FullDesktopShortcutCapture final : public QObject, private QAbstractNativeEventFilter {
public:
    struct Environment {
        QWidget* window = nullptr;  // the full desktop's top-level window
        QWidget* view = nullptr;    // its interactive view, where its keys arrive
        ProxyInputSink* bridge = nullptr;
        // The window's current id (0 once its controller is gone).
        std::function<std::uint32_t()> windowID;
        // Takes (true) or gives up (false) the keyboard grab; taking returns false when the X
        // server refuses it (another client holds the keyboard). Default: the window's QWindow.
        std::function<bool(bool)> setKeyboardGrab;
        // The "INPUT" log at info level; none: not logged.
        std::function<void(std::string_view)> log;
    };

    explicit FullDesktopShortcutCapture(Environment environment);
    // Gives the grab up; a running capture is stopped by its owner first.
    ~FullDesktopShortcutCapture() override;

    // True when the capture runs afterwards. The grab is taken at once when the window has the
    // keys; a refused grab is a failed start.
    bool start();
    // Releases every captured key on the host, gives the grab up, stops.
    void stop();
    // Every captured key still held goes up on the host, and a command-Tab's command key.
    void releaseTransientState();
    // The window gained or lost the keys. Gaining them takes the grab again; a refused grab stops
    // the capture (false).
    bool windowBecameKey();
    void windowResignedKey();

    bool isRunning() const { return running_; }
    bool holdsGrab() const { return grabbed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The X server moving the focus away (the toolkit tells it only a moment later): the grab goes
    // at once, so the keys typed into the window in front are its own.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    struct Intercepted {
        std::uint32_t windowID = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
    };
    bool hasTheKeys() const;
    bool takeGrab();
    void giveUpGrab();
    void send(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat, std::uint32_t modifiers);

    Environment env_;
    QPointer<QWidget> window_;
    QPointer<QWidget> view_;
    bool running_ = false;
    bool grabbed_ = false;
    std::map<std::uint32_t, Intercepted> interceptedKeys_;  // by the local key's identity
    bool activeCmdTabSession_ = false;
};

}  // namespace quorvi::app
