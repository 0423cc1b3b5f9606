#include "app/presentation/ProxyKeyEvents.hpp"

#include "app/presentation/ProxyKeyMapping.hpp"
#include "app/presentation/QtXcb.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace quorvi::app::proxy_keys {

namespace {

// The server's keyboard mapping, column 0 of every keycode, read in one request and read again
// after the server announces a new mapping (a layout switch, a tool rebinding a key), which it
// does before any key event of the new mapping. Main thread.
class LevelOneKeysyms final : public QAbstractNativeEventFilter {
public:
    static LevelOneKeysyms& shared() {
        static LevelOneKeysyms* instance = new LevelOneKeysyms;  // lives as long as the process
        return *instance;
    }

    std::uint32_t at(xcb_connection_t* connection, std::uint32_t keycode) {
        if (!valid_) load(connection);
        return keycode < keysyms_.size() ? keysyms_[keycode] : 0;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        // Core MappingNotify; XKB's NewKeyboardNotify (0) and MapNotify (1), not its state changes.
        if (kind == XCB_MAPPING_NOTIFY || (xkbEvent_ != 0 && kind == xkbEvent_ && event->pad0 <= 1)) valid_ = false;
        return false;
    }

private:
    void load(xcb_connection_t* connection) {
        keysyms_.fill(0);
        if (!filtering_) {
            filtering_ = true;
            const char name[] = "XKEYBOARD";
            auto* extension = xcb_query_extension_reply(
                connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
            if (extension != nullptr && extension->present) xkbEvent_ = extension->first_event;
            std::free(extension);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const std::uint8_t first = setup->min_keycode;
        const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        auto* reply = xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count),
                                                     nullptr);
        if (reply != nullptr && reply->keysyms_per_keycode > 0) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
            for (int i = 0; i < count; ++i) {
                const int at = i * reply->keysyms_per_keycode;
                if (at < length) keysyms_[first + i] = syms[at];
            }
        }
        std::free(reply);
        valid_ = true;
    }

    std::array<std::uint32_t, 256> keysyms_{};
    bool valid_ = false;
    bool filtering_ = false;
    std::uint8_t xkbEvent_ = 0;
};

}  // namespace

std::uint32_t levelOneKeysym(std::uint32_t xKeycode) {
    if (xKeycode < 8 || xKeycode > 255) return 0;
    xcb_connection_t* connection = qt_xcb::qtConnection();
    if (connection == nullptr) return 0;
    return LevelOneKeysyms::shared().at(connection, xKeycode);
}

namespace {

// The keysym of a toolkit key, for events that carry none of their own (made by the toolkit or a
// test rather than the X server): letters, digits, space and the control keys.
std::uint32_t keysymOfQtKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint32_t>('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<std::uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Space: return ' ';
        case Qt::Key_Escape: return 0xff1b;
        case Qt::Key_Tab: case Qt::Key_Backtab: return 0xff09;
        case Qt::Key_Backspace: return 0xff08;
        case Qt::Key_Return: return 0xff0d;
        case Qt::Key_Enter: return 0xff8d;
        case Qt::Key_Insert: return 0xff63;
        case Qt::Key_Delete: return 0xffff;
        case Qt::Key_Home: return 0xff50;
        case Qt::Key_End: return 0xff57;
        case Qt::Key_Left: return 0xff51;
        case Qt::Key_Up: return 0xff52;
        case Qt::Key_Right: return 0xff53;
        case Qt::Key_Down: return 0xff54;
        case Qt::Key_PageUp: return 0xff55;
        case Qt::Key_PageDown: return 0xff56;
        case Qt::Key_Print: return 0xff61;
        default: return 0;
    }
}

}  // namespace

DecodedKey decode(const QKeyEvent& event) {
    DecodedKey decoded;
    const std::uint32_t keycode = event.nativeScanCode();
    decoded.keyID = keycode != 0 ? keycode : 0x80000000u | static_cast<std::uint32_t>(event.key());
    decoded.bits = wireModifiers(event.modifiers());
    std::uint32_t keysym = levelOneKeysym(keycode);
    if (keysym == 0) keysym = event.nativeVirtualKey();
    if (keysym == 0) keysym = keysymOfQtKey(event.key());
    decoded.isModifierKey = isModifierKey(event.key()) || isModifierKeysym(keysym);
    if (!decoded.isModifierKey) decoded.virtualKey = virtualKeyFor(keysym, keycode);
    return decoded;
}

}  // namespace quorvi::app::proxy_keys
