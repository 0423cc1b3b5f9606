#include "app/presentation/ProxyKeyEvents.hpp"

#include "app/presentation/ProxyKeyMapping.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvi::app::proxy_keys {

std::uint32_t levelOneKeysym(std::uint32_t xKeycode) {
    if (xKeycode < 8 || xKeycode > 255) return 0;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr) return 0;
    // One keycode's row: a round trip of a few tens of microseconds, and never a stale layout.
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(xKeycode), 1), nullptr);
    std::uint32_t keysym = 0;
    if (reply != nullptr && reply->keysyms_per_keycode > 0 && xcb_get_keyboard_mapping_keysyms_length(reply) > 0)
        keysym = xcb_get_keyboard_mapping_keysyms(reply)[0];
    std::free(reply);
    return keysym;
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
