// The interactive view's keyboard: chords (Ctrl or Super held) and the control keys go to the host
// as key events, everything else as committed text; an input method's composition stays here
// until it commits. Every key sent down is tracked until its release is sent: its own key-up (to
// the view, or to another widget while the view's window has the keys), the release of Ctrl for
// keys pressed with it, or the view losing the keys (focus out, hide, close).
#include "app/presentation/ProxyInteractiveView.hpp"

#include "app/bridge/ProxyInputSink.hpp"
#include "app/presentation/ProxyKeyEvents.hpp"
#include "app/presentation/ProxyKeyMapping.hpp"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <vector>

namespace quorvi::app {

namespace {

// The application's key releases that reach another widget than the view, while the view's
// window is the one with the keys: the view's held keys go up on the host all the same.
class KeyUpMonitor final : public QObject {
public:
    KeyUpMonitor(ProxyInteractiveView& view, std::function<void(const QKeyEvent&)> onRelease)
        : view_(view), onRelease_(std::move(onRelease)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyRelease || watched == &view_) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        QWidget* window = view_.window();
        if (window == nullptr || key->isAutoRepeat()) return false;
        // A key event reaches the window's QWindow before its widget: only the widget counts.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) return false;
        if (widget->window() == window || window->isActiveWindow()) onRelease_(*key);
        return false;
    }

private:
    ProxyInteractiveView& view_;
    std::function<void(const QKeyEvent&)> onRelease_;
};

bool isPrintable(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

}  // namespace

void ProxyInteractiveView::installKeyUpMonitor() {
    keyUpMonitor_ = std::make_unique<KeyUpMonitor>(*this, [this](const QKeyEvent& event) { noteKeyRelease(event, true); });
}

bool ProxyInteractiveView::releaseTrackedKey(std::uint32_t keyID) {
    const auto it = activeSentKeys_.find(keyID);
    if (it == activeSentKeys_.end()) return false;
    const TrackedKeyPress press = it->second;
    activeSentKeys_.erase(it);
    quietReleases_.insert(keyID);
    if (bridge_) bridge_->sendKey(press.windowID, press.wireKeyCode, false, false, press.modifiers);
    return true;
}

void ProxyInteractiveView::releaseAllTrackedKeys() {
    std::vector<std::uint32_t> held;
    for (const auto& [keyID, press] : activeSentKeys_) held.push_back(keyID);
    for (const std::uint32_t keyID : held) releaseTrackedKey(keyID);
}

bool ProxyInteractiveView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl+W and Ctrl+Shift+W belong to the remote window: no local action takes them.
        const auto decoded = proxy_keys::decode(*static_cast<QKeyEvent*>(event));
        if (remoteWindowID != 0 && decoded.virtualKey &&
            proxy_keys::isCloseWindowChord(*decoded.virtualKey, decoded.bits)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Tab and Shift+Tab are keys of the remote window, not the way to the bar's buttons.
bool ProxyInteractiveView::focusNextPrevChild(bool) { return false; }

void ProxyInteractiveView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const auto decoded = proxy_keys::decode(*event);
    // The modifier keys travel as the bits of the other keys.
    if (decoded.isModifierKey) return;
    quietReleases_.erase(decoded.keyID);
    const bool shortcut = proxy_keys::isShortcut(decoded.bits);
    if (decoded.virtualKey && remoteWindowID != 0 && proxy_keys::isCloseWindowChord(*decoded.virtualKey, decoded.bits)) {
        if (bridge_) {
            bridge_->sendKey(remoteWindowID, 13, true, event->isAutoRepeat(), decoded.bits);
            bridge_->sendKey(remoteWindowID, 13, false, false, decoded.bits);
        }
        quietReleases_.insert(decoded.keyID);
        return;
    }
    const bool composing = hasMarkedText();
    if (decoded.virtualKey && (shortcut || (proxy_keys::isNonTextKey(*decoded.virtualKey) && !composing))) {
        if ((decoded.bits & proxy_keys::kCommand) && *decoded.virtualKey == 9 && onBeforePasteShortcut)
            onBeforePasteShortcut();
        const std::uint32_t wire = proxy_keys::normalizedRemoteKeyCode(*decoded.virtualKey, shortcut);
        const TrackedKeyPress press{.windowID = remoteWindowID, .wireKeyCode = wire, .modifiers = decoded.bits,
                                    .hadCommand = (decoded.bits & proxy_keys::kCommand) != 0};
        // The same key pressed again as another chord: the old one goes up first.
        if (const auto it = activeSentKeys_.find(decoded.keyID);
            it != activeSentKeys_.end() && !event->isAutoRepeat() && it->second != press)
            releaseTrackedKey(decoded.keyID);
        activeSentKeys_[decoded.keyID] = press;
        if (bridge_) bridge_->sendKey(remoteWindowID, wire, true, event->isAutoRepeat(), decoded.bits);
        return;
    }
    // A chord without a virtual key is not sent; during a composition the keys are the input
    // method's.
    if (shortcut || composing) {
        quietReleases_.insert(decoded.keyID);
        return;
    }
    commitText(event->text());
}

void ProxyInteractiveView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // A held key repeats as release and press pairs: it is still down.
    if (event->isAutoRepeat()) return;
    noteKeyRelease(*event, false);
}

void ProxyInteractiveView::noteKeyRelease(const QKeyEvent& event, bool fromMonitor) {
    const auto decoded = proxy_keys::decode(event);
    if (event.key() == Qt::Key_Control) {
        // Command let go: every key pressed with it goes up.
        std::vector<std::uint32_t> withCommand;
        for (const auto& [keyID, press] : activeSentKeys_)
            if (press.hadCommand) withCommand.push_back(keyID);
        for (const std::uint32_t keyID : withCommand) releaseTrackedKey(keyID);
        return;
    }
    if (decoded.isModifierKey) return;
    if (fromMonitor) {
        releaseTrackedKey(decoded.keyID);
        return;
    }
    if (releaseTrackedKey(decoded.keyID) || quietReleases_.contains(decoded.keyID)) {
        quietReleases_.erase(decoded.keyID);
        return;
    }
    if (!decoded.virtualKey) return;
    const bool shortcut = proxy_keys::isShortcut(decoded.bits);
    if (!shortcut && !proxy_keys::isNonTextKey(*decoded.virtualKey)) return;
    if (bridge_)
        bridge_->sendKey(remoteWindowID, proxy_keys::normalizedRemoteKeyCode(*decoded.virtualKey, shortcut), false,
                         false, decoded.bits);
}

void ProxyInteractiveView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    releaseAllTrackedKeys();
}

void ProxyInteractiveView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    releaseAllTrackedKeys();
}

void ProxyInteractiveView::commitText(const QString& text) {
    markedText_.clear();
    if (!isPrintable(text) || !bridge_) return;
    bridge_->sendTextCommit(remoteWindowID, text.toStdString());
}

void ProxyInteractiveView::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    if (!event->commitString().isEmpty()) commitText(event->commitString());
    markedText_ = event->preeditString();
}

QRect ProxyInteractiveView::candidateRectangle() const {
    constexpr int kHeight = 18;
    const QRect bounds = rect();
    if (lastClickPoint_) {
        const QPoint at = lastClickPoint_->toPoint();
        const QRect below(at.x(), std::min(at.y(), bounds.height() - 8 - kHeight), 1, kHeight);
        if (below.intersects(bounds)) return below;
    }
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const QRect atPointer(pointer.x(), pointer.y(), 1, kHeight);
    if (atPointer.intersects(bounds)) return atPointer;
    return QRect(bounds.width() / 2, bounds.height() - 40 - kHeight, 1, kHeight);
}

QVariant ProxyInteractiveView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle:
            return candidateRectangle();
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            return 0;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        case Qt::ImHints:
            return int(Qt::ImhNoPredictiveText);
        default:
            return QWidget::inputMethodQuery(query);
    }
}

}  // namespace quorvi::app
