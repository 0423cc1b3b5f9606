/*
 * Routes selected key chords from the full-desktop view to the host and holds the keyboard grab
 * that lets them arrive. The Qt event filter on the view turns captured presses into host key
 * events and remembers them by local key, so that the release can be matched later. The native
 * filter watches for X focus leaving the window and ends both the grab and the held keys at once.
 * start() and stop() install and remove the two filters; windowBecameKey() and windowResignedKey()
 * take and drop the grab in between.
 */
#include "app/presentation/FullDesktopShortcutCapture.hpp"

#include "app/bridge/ProxyInputSink.hpp"
#include "app/presentation/ProxyKeyEvents.hpp"
#include "app/presentation/ProxyKeyMapping.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <vector>

namespace quorvi::app {

FullDesktopShortcutCapture::FullDesktopShortcutCapture(Environment environment)
    : env_(std::move(environment)), window_(env_.window), view_(env_.view) {
    if (!env_.setKeyboardGrab)
        env_.setKeyboardGrab = [window = window_](bool grab) {
            // With the window gone, giving the grab up counts as done and taking it as refused.
            if (!window) return !grab;
            QWindow* handle = window->windowHandle();
            return handle != nullptr && handle->setKeyboardGrabEnabled(grab);
        };
}

FullDesktopShortcutCapture::~FullDesktopShortcutCapture() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    if (view_) view_->removeEventFilter(this);
    giveUpGrab();
}

bool FullDesktopShortcutCapture::hasTheKeys() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive && window_ && window_->isActiveWindow() &&
           window_->isVisible() && env_.windowID && env_.windowID() == proxy_keys::kFullDesktopWindowID;
}

// Asks for the grab only if it is not held, so repeated calls are harmless; a refusal leaves
// grabbed_ false and can be tried again.
bool FullDesktopShortcutCapture::takeGrab() {
    if (grabbed_) return true;
    grabbed_ = env_.setKeyboardGrab(true);
    return grabbed_;
}

void FullDesktopShortcutCapture::giveUpGrab() {
    if (!grabbed_) return;
    // Cleared before the call, so that anything coming back in here during the ungrab finds
    // nothing left to give up.
    grabbed_ = false;
    env_.setKeyboardGrab(false);
}

bool FullDesktopShortcutCapture::start() {
    if (running_) return true;
    if (!view_) return false;
    // Without the keys the start succeeds with no grab, and windowBecameKey() takes it later. The
    // grab is tried before the filters go in, so a refused start leaves nothing to undo.
    if (hasTheKeys() && !takeGrab()) return false;
    running_ = true;
    view_->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
    if (env_.log) env_.log("FullDesktopSystemShortcutTap started");
    return true;
}

void FullDesktopShortcutCapture::stop() {
    // The host gets its key-ups first, while running state and window id are still as they were;
    // on a capture that is not running the steps here find nothing to do.
    releaseTransientState();
    giveUpGrab();
    if (view_) view_->removeEventFilter(this);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    if (running_ && env_.log) env_.log("FullDesktopSystemShortcutTap stopped");
    running_ = false;
}

void FullDesktopShortcutCapture::releaseTransientState() {
    // The held keys are moved to a local map first, so a nested call cannot send the same key-up
    // twice. The clear() puts the moved-from map into a known empty state.
    auto held = std::move(interceptedKeys_);
    interceptedKeys_.clear();
    for (const auto& [keyID, key] : held) send(key.windowID, key.keyCode, false, false, key.modifiers);
    // Command goes up after the other keys, and only while the window still carries the full
    // desktop's id; the keys above use the id stored at their press.
    if (activeCmdTabSession_ && env_.windowID && env_.windowID() == proxy_keys::kFullDesktopWindowID)
        send(proxy_keys::kFullDesktopWindowID, proxy_keys::kCommandKeyCode, false, false, 0);
    activeCmdTabSession_ = false;
}

bool FullDesktopShortcutCapture::windowBecameKey() {
    // Four outcomes in one line: not running gives false; running without the keys gives true and
    // touches no grab; a grab held or taken gives true; a refused grab falls through to stop().
    if (!running_ || !hasTheKeys() || takeGrab()) return running_;
    stop();
    return false;
}

void FullDesktopShortcutCapture::windowResignedKey() {
    releaseTransientState();
    giveUpGrab();
}

void FullDesktopShortcutCapture::send(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                                      std::uint32_t modifiers) {
    if (env_.bridge) env_.bridge->sendKey(windowID, keyCode, isDown, isRepeat, modifiers);
}

bool FullDesktopShortcutCapture::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched != view_ || !running_ ||
        (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease))
        return false;
    if (!hasTheKeys()) return false;
    const auto& key = *static_cast<QKeyEvent*>(event);
    const auto decoded = proxy_keys::decode(key);
    if (type == QEvent::ShortcutOverride) {
        // A captured chord is no local shortcut: the proxy's menu never takes it.
        if (!decoded.virtualKey || !proxy_keys::isCapturedChord(*decoded.virtualKey, decoded.bits)) return false;
        // Accepting the override makes Qt deliver the key as an ordinary press, which comes back
        // through this filter and is sent below.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress) {
        if (!decoded.virtualKey || !proxy_keys::isCapturedChord(*decoded.virtualKey, decoded.bits)) return false;
        // Stored by the key's identity, not by its chord, so the release is still found if the
        // modifiers were let go first. An auto-repeat press overwrites its own entry.
        interceptedKeys_[decoded.keyID] = Intercepted{proxy_keys::kFullDesktopWindowID, *decoded.virtualKey, decoded.bits};
        // Key code 48 is Tab. From here the host may keep its switcher open until it sees command
        // go up.
        if ((decoded.bits & proxy_keys::kCommand) && *decoded.virtualKey == 48) activeCmdTabSession_ = true;
        send(proxy_keys::kFullDesktopWindowID, *decoded.virtualKey, true, key.isAutoRepeat(), decoded.bits);
        return true;
    }
    // A release: Ctrl let go ends a command-Tab (and goes on to the view, which releases its own
    // keys held with Ctrl).
    if (key.key() == Qt::Key_Control) {
        if (activeCmdTabSession_ && !key.isAutoRepeat()) {
            activeCmdTabSession_ = false;
            // The command bit is taken out because that key is the one going up; other modifiers
            // still held are kept. Clearing the flag first means that releaseTransientState() will
            // not send this key-up again.
            send(proxy_keys::kFullDesktopWindowID, proxy_keys::kCommandKeyCode, false, false,
                 decoded.bits & ~proxy_keys::kCommand);
        }
        return false;
    }
    const auto it = interceptedKeys_.find(decoded.keyID);
    // The press was not captured, so the view got it and must get the release too.
    if (it == interceptedKeys_.end()) return false;
    // A held key repeats as release and press pairs: it is still down.
    if (key.isAutoRepeat()) return true;
    // Copied because erase() destroys the entry. The key-up carries the modifiers of the press,
    // whatever is held by now.
    const Intercepted intercepted = it->second;
    interceptedKeys_.erase(it);
    send(intercepted.windowID, intercepted.keyCode, false, false, intercepted.modifiers);
    return true;
}

}  // namespace quorvi::app

namespace quorvi::app {

bool FullDesktopShortcutCapture::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!grabbed_ || !window_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of the response type only marks events sent by another client, so it is masked
    // off before comparing.
    if ((event->response_type & 0x7f) != XCB_FOCUS_OUT) return false;
    const auto* out = static_cast<const xcb_focus_out_event_t*>(message);
    // Our own grab's focus change and the pointer's and children's say nothing.
    if (out->mode == XCB_NOTIFY_MODE_GRAB || out->mode == XCB_NOTIFY_MODE_UNGRAB) return false;
    if (out->detail == XCB_NOTIFY_DETAIL_POINTER || out->detail == XCB_NOTIFY_DETAIL_INFERIOR) return false;
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr || out->event != static_cast<xcb_window_t>(handle->winId())) return false;
    // Clears grabbed_ and the held keys, so the toolkit's later notice of the same loss sends
    // nothing more. Returning false leaves the event to Qt, whose own focus handling needs it.
    windowResignedKey();
    return false;
}

}  // namespace quorvi::app
