#include "app/presentation/ProxyKeyMapping.hpp"

#include "app/sidechannels/input/VirtualKeyTable.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvi::app::proxy_keys {

namespace {

using Entry = std::pair<std::uint16_t, std::uint16_t>;
// (evdev code, virtual key), by evdev code: the main block, the function keys, the keypad, the
// arrows and page keys, and the ISO and JIS keys. The modifier keys have no entry.
constexpr std::array kPositions = {
    Entry{1, 53},    // Escape
    Entry{2, 18},   Entry{3, 19},   Entry{4, 20},   Entry{5, 21},   Entry{6, 23},   Entry{7, 22},
    Entry{8, 26},   Entry{9, 28},   Entry{10, 25},  Entry{11, 29},  // 1 .. 0
    Entry{12, 27},  Entry{13, 24},  Entry{14, 51},  Entry{15, 48},  // minus, equal, backspace, tab
    Entry{16, 12},  Entry{17, 13},  Entry{18, 14},  Entry{19, 15},  Entry{20, 17},  Entry{21, 16},
    Entry{22, 32},  Entry{23, 34},  Entry{24, 31},  Entry{25, 35},  // Q .. P
    Entry{26, 33},  Entry{27, 30},  Entry{28, 36},                  // brackets, Return
    Entry{30, 0},   Entry{31, 1},   Entry{32, 2},   Entry{33, 3},   Entry{34, 5},   Entry{35, 4},
    Entry{36, 38},  Entry{37, 40},  Entry{38, 37},                  // A .. L
    Entry{39, 41},  Entry{40, 39},  Entry{41, 50},  Entry{43, 42},  // ; ' ` backslash
    Entry{44, 6},   Entry{45, 7},   Entry{46, 8},   Entry{47, 9},   Entry{48, 11},  Entry{49, 45},
    Entry{50, 46},                                                  // Z .. M
    Entry{51, 43},  Entry{52, 47},  Entry{53, 44},                  // , . /
    Entry{55, 67},                                                  // keypad *
    Entry{57, 49},                                                  // Space
    Entry{59, 122}, Entry{60, 120}, Entry{61, 99},  Entry{62, 118}, Entry{63, 96},  Entry{64, 97},
    Entry{65, 98},  Entry{66, 100}, Entry{67, 101}, Entry{68, 109},  // F1 .. F10
    Entry{69, 71},                                                  // Num Lock: the keypad's Clear
    Entry{70, 107},                                                 // Scroll Lock: F14's place
    Entry{71, 89},  Entry{72, 91},  Entry{73, 92},  Entry{74, 78},  // keypad 7 8 9 -
    Entry{75, 86},  Entry{76, 87},  Entry{77, 88},  Entry{78, 69},  // keypad 4 5 6 +
    Entry{79, 83},  Entry{80, 84},  Entry{81, 85},  Entry{82, 82},  Entry{83, 65},  // keypad 1 2 3 0 .
    Entry{86, 10},                                                  // ISO section key
    Entry{87, 103}, Entry{88, 111},                                 // F11, F12
    Entry{89, 94},                                                  // JIS underscore (Ro)
    Entry{92, 104},                                                 // Henkan: Kana
    Entry{94, 102},                                                 // Muhenkan: Eisu
    Entry{96, 76},                                                  // keypad Enter
    Entry{98, 75},                                                  // keypad /
    Entry{99, 105},                                                 // Print: F13's place
    Entry{102, 115}, Entry{103, 126}, Entry{104, 116}, Entry{105, 123}, Entry{106, 124},
    Entry{107, 119}, Entry{108, 125}, Entry{109, 121}, Entry{110, 114}, Entry{111, 117},
    Entry{113, 74},  Entry{114, 73},  Entry{115, 72},               // mute, volume down, up
    Entry{117, 81},                                                 // keypad =
    Entry{119, 113},                                                // Pause: F15's place
    Entry{121, 95},                                                 // keypad ,
    Entry{124, 93},                                                 // JIS yen
    Entry{127, 110},                                                // Compose: the menu key
    Entry{183, 105}, Entry{184, 107}, Entry{185, 113}, Entry{186, 106}, Entry{187, 64},
    Entry{188, 79},  Entry{189, 80},  Entry{190, 90},                // F13 .. F20
};
static_assert(std::is_sorted(kPositions.begin(), kPositions.end()));

constexpr std::array<std::uint16_t, 34> kNonTextKeys = {
    36, 76, 71, 48, 51, 117, 53, 123, 124, 125, 126, 115, 119, 116, 121, 122, 120,
    99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80,
};

}  // namespace

std::uint32_t wireModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint32_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= kShift;
    if (modifiers & Qt::MetaModifier) bits |= kControl;
    if (modifiers & Qt::AltModifier) bits |= kOption;
    if (modifiers & Qt::ControlModifier) bits |= kCommand;
    return bits;
}

std::optional<std::uint32_t> virtualKeyAtPosition(std::uint32_t evdevCode) {
    const auto it = std::lower_bound(kPositions.begin(), kPositions.end(), evdevCode,
                                     [](const Entry& e, std::uint32_t code) { return e.first < code; });
    if (it == kPositions.end() || it->first != evdevCode) return std::nullopt;
    return it->second;
}

bool isModifierKeysym(std::uint32_t keysym) {
    return (keysym >= 0xffe1 && keysym <= 0xffee)     // Shift_L .. Hyper_R, Caps and Shift Lock
           || (keysym >= 0xfe01 && keysym <= 0xfe13)  // ISO level and group shifts and locks
           || keysym == 0xff7e;                       // Mode_switch
}

bool isModifierKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
        case Qt::Key_CapsLock: case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R: case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

std::optional<std::uint32_t> virtualKeyFor(std::uint32_t levelOneKeysym, std::uint32_t xKeycode) {
    if (isModifierKeysym(levelOneKeysym)) return std::nullopt;
    std::uint32_t keysym = levelOneKeysym;
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    // The table's modifier entries are the host's; a client never sends them as keys.
    if (const auto key = input::virtualKeyForKeysym(keysym); key && keysym != 0) return key;
    if (xKeycode < 8) return std::nullopt;
    return virtualKeyAtPosition(xKeycode - 8);
}

bool isNonTextKey(std::uint32_t virtualKey) {
    return std::find(kNonTextKeys.begin(), kNonTextKeys.end(), virtualKey) != kNonTextKeys.end();
}

std::uint32_t normalizedRemoteKeyCode(std::uint32_t virtualKey, bool isShortcut) {
    return input::mainKeyboardKeyCode(virtualKey, isShortcut);
}

bool isCapturedChord(std::uint32_t virtualKey, std::uint32_t bits) {
    const bool command = (bits & kCommand) != 0;
    const bool control = (bits & kControl) != 0;
    const bool option = (bits & kOption) != 0;
    const bool shift = (bits & kShift) != 0;
    const bool arrow = virtualKey >= 123 && virtualKey <= 126;
    if (command && virtualKey <= 50) {
        switch (virtualKey) {
            case 4: case 12: case 46: case 48: case 49: case 50:
                return true;
            case 20: case 21: case 23:
                return shift;
            default:
                break;
        }
    }
    if (!command && control && (virtualKey == 125 || virtualKey == 126)) return true;
    // The Linux desktop's chords.
    if (!command && option && (virtualKey == 48 || virtualKey == 50)) return true;
    if (!command && control) return true;
    if (virtualKey == 105) return true;
    return command && option && arrow;
}

}  // namespace quorvi::app::proxy_keys
