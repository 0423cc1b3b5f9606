// A key event of the toolkit as a proxy window names it: the key's place (its X keycode, the
// identity of a held key), its virtual key and the wire's modifier bits. The level-1 keysym comes
// from the X server's keyboard mapping of that keycode (read again whenever the server announces a
// new mapping); off X11, or for a synthetic event without a keycode, from the event's own keysym.
// Main thread.
#pragma once

#include <QKeyEvent>

#include <cstdint>
#include <optional>

namespace quorvi::app::proxy_keys {

struct DecodedKey {
    // The held key's identity: the X keycode, else one made from the toolkit's key.
    std::uint32_t keyID = 0;
    std::optional<std::uint32_t> virtualKey;
    std::uint32_t bits = 0;
    bool isModifierKey = false;
};

DecodedKey decode(const QKeyEvent& event);

// The group-1, level-1 keysym of an X keycode in the server's current mapping; 0 off X11.
std::uint32_t levelOneKeysym(std::uint32_t xKeycode);

}  // namespace quorvi::app::proxy_keys
