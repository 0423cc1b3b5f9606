// How a key pressed in a proxy window is named towards the host: the client's virtual key codes
// (the Mac keyboard's) and the wire's modifier bits. Ctrl stands for the command key: Ctrl is
// command (8), Super is control (2), Alt is option (4), Shift is shift (1); AltGr, Caps Lock and
// the keypad flag are dropped. A key is named by its level-1 keysym (so that a French keyboard's
// Ctrl+Z is command-Z), else by its place on the keyboard (the X keycode less 8, the evdev code);
// a key named by neither is not sent. Pure functions.
#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

namespace quorvi::app::proxy_keys {

inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kControl = 2;
inline constexpr std::uint32_t kOption = 4;
inline constexpr std::uint32_t kCommand = 8;
// The command keys' own code (the left one), which ends a command-Tab.
inline constexpr std::uint32_t kCommandKeyCode = 55;
inline constexpr std::uint32_t kFullDesktopWindowID = 0x7fffff00;

// The wire's modifier bits of the toolkit's modifiers.
std::uint32_t wireModifiers(Qt::KeyboardModifiers modifiers);

// A chord that goes to the host as key events whatever the key: Ctrl or Super held.
constexpr bool isShortcut(std::uint32_t bits) { return (bits & (kCommand | kControl)) != 0; }

// The virtual key of the key with that X keycode and level-1 keysym; none for a key that has no
// virtual key.
std::optional<std::uint32_t> virtualKeyFor(std::uint32_t levelOneKeysym, std::uint32_t xKeycode);

// The key at that place (evdev code); none for the modifier keys and keys without a virtual key.
std::optional<std::uint32_t> virtualKeyAtPosition(std::uint32_t evdevCode);

// Keys that only change the modifiers (Shift, Ctrl, Alt, Super, Hyper, AltGr, the locks): never
// sent as keys.
bool isModifierKeysym(std::uint32_t keysym);
bool isModifierKey(int qtKey);

// The keys that travel as key events while nothing is being composed (Return, Tab, Delete,
// Escape, arrows, page keys, function keys, keypad Enter and Clear); every other key types text.
bool isNonTextKey(std::uint32_t virtualKey);

// The key code sent for a key: keypad Enter as Return always; in a chord the keypad's digits and
// signs as the main row's.
std::uint32_t normalizedRemoteKeyCode(std::uint32_t virtualKey, bool isShortcut);

// Ctrl+W and Ctrl+Shift+W: the remote window's close, never the local window's.
constexpr bool isCloseWindowChord(std::uint32_t virtualKey, std::uint32_t bits) {
    return virtualKey == 13 && (bits == kCommand || bits == (kCommand | kShift));
}

// The chords the full desktop takes from the local desktop while it has the keyboard: command-Tab,
// -`, -Space, -Q, -H, -M and command-shift-3, -4, -5; control-up and -down; and the Linux
// desktop's own: Alt+Tab, Alt+`, Super with any key, Print, Ctrl+Alt with an arrow.
bool isCapturedChord(std::uint32_t virtualKey, std::uint32_t bits);

}  // namespace quorvi::app::proxy_keys
