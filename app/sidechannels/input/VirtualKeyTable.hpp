// The client's virtual key codes (the Mac keyboard's: ANSI, ISO and JIS keys) and the X keysyms
// of the same keys on a US layout, both ways. The Command keys are Control (the Linux client sends
// Control as Command), Control is Super, Option is Alt.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvi::app::input {

std::optional<std::uint32_t> keysymForVirtualKey(std::uint32_t virtualKey);
std::optional<std::uint32_t> virtualKeyForKeysym(std::uint32_t keysym);

// The keysym that types one Unicode code point: Latin-1 as itself, everything else in the
// keysym space's Unicode range (0x1000000 + code point). 0 for control characters.
std::uint32_t keysymForCodePoint(char32_t cp);

// The key code a key is sent or typed as: keypad Enter as Return always; in a chord (Command or
// Control held) the keypad's digits and signs as the main row's.
std::uint32_t mainKeyboardKeyCode(std::uint32_t virtualKey, bool inChord);

}  // namespace quorvi::app::input
