#include "app/sidechannels/input/VirtualKeyTable.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvi::app::input {

namespace {
using Entry = std::pair<std::uint16_t, std::uint32_t>;
// (virtual key, keysym), by virtual key.
constexpr std::array kTable = {
    Entry{0, 'a'}, Entry{1, 's'}, Entry{2, 'd'}, Entry{3, 'f'}, Entry{4, 'h'}, Entry{5, 'g'}, Entry{6, 'z'},
    Entry{7, 'x'}, Entry{8, 'c'}, Entry{9, 'v'},
    Entry{10, '<'},  // ISO section key: the key beside the left Shift on a PC keyboard
    Entry{11, 'b'}, Entry{12, 'q'}, Entry{13, 'w'}, Entry{14, 'e'}, Entry{15, 'r'}, Entry{16, 'y'}, Entry{17, 't'},
    Entry{18, '1'}, Entry{19, '2'}, Entry{20, '3'}, Entry{21, '4'}, Entry{22, '6'}, Entry{23, '5'}, Entry{24, '='},
    Entry{25, '9'}, Entry{26, '7'}, Entry{27, '-'}, Entry{28, '8'}, Entry{29, '0'}, Entry{30, ']'}, Entry{31, 'o'},
    Entry{32, 'u'}, Entry{33, '['}, Entry{34, 'i'}, Entry{35, 'p'}, Entry{36, 0xff0d /* Return */}, Entry{37, 'l'},
    Entry{38, 'j'}, Entry{39, '\''}, Entry{40, 'k'}, Entry{41, ';'}, Entry{42, '\\'}, Entry{43, ','}, Entry{44, '/'},
    Entry{45, 'n'}, Entry{46, 'm'}, Entry{47, '.'}, Entry{48, 0xff09 /* Tab */}, Entry{49, ' '},
    Entry{50, '`'}, Entry{51, 0xff08 /* BackSpace */}, Entry{53, 0xff1b /* Escape */},
    Entry{54, 0xffe4 /* Control_R */}, Entry{55, 0xffe3 /* Control_L */}, Entry{56, 0xffe1 /* Shift_L */},
    Entry{57, 0xffe5 /* Caps_Lock */}, Entry{58, 0xffe9 /* Alt_L */}, Entry{59, 0xffeb /* Super_L */},
    Entry{60, 0xffe2 /* Shift_R */}, Entry{61, 0xffea /* Alt_R */}, Entry{62, 0xffec /* Super_R */},
    Entry{64, 0xffce /* F17 */}, Entry{65, 0xffae /* KP_Decimal */}, Entry{67, 0xffaa /* KP_Multiply */},
    Entry{69, 0xffab /* KP_Add */}, Entry{71, 0xff7f /* Num_Lock: the keypad's Clear */},
    Entry{72, 0x1008ff13 /* XF86AudioRaiseVolume */}, Entry{73, 0x1008ff11 /* XF86AudioLowerVolume */},
    Entry{74, 0x1008ff12 /* XF86AudioMute */}, Entry{75, 0xffaf /* KP_Divide */}, Entry{76, 0xff8d /* KP_Enter */},
    Entry{78, 0xffad /* KP_Subtract */}, Entry{79, 0xffcf /* F18 */}, Entry{80, 0xffd0 /* F19 */},
    Entry{81, 0xffbd /* KP_Equal */}, Entry{82, 0xffb0 /* KP_0 */}, Entry{83, 0xffb1}, Entry{84, 0xffb2},
    Entry{85, 0xffb3}, Entry{86, 0xffb4}, Entry{87, 0xffb5}, Entry{88, 0xffb6}, Entry{89, 0xffb7 /* KP_7 */},
    Entry{90, 0xffd1 /* F20 */}, Entry{91, 0xffb8 /* KP_8 */}, Entry{92, 0xffb9 /* KP_9 */},
    Entry{93, 0xa5 /* JIS yen */}, Entry{94, '_' /* JIS underscore */}, Entry{95, 0xffac /* KP_Separator */},
    Entry{96, 0xffc2 /* F5 */}, Entry{97, 0xffc3 /* F6 */}, Entry{98, 0xffc4 /* F7 */}, Entry{99, 0xffc0 /* F3 */},
    Entry{100, 0xffc5 /* F8 */}, Entry{101, 0xffc6 /* F9 */}, Entry{102, 0xff30 /* Eisu_toggle */},
    Entry{103, 0xffc8 /* F11 */}, Entry{104, 0xff27 /* Hiragana_Katakana */}, Entry{105, 0xffca /* F13 */},
    Entry{106, 0xffcd /* F16 */}, Entry{107, 0xffcb /* F14 */}, Entry{109, 0xffc7 /* F10 */},
    Entry{110, 0xff67 /* Menu */}, Entry{111, 0xffc9 /* F12 */}, Entry{113, 0xffcc /* F15 */},
    Entry{114, 0xff63 /* Insert: the Help key's place */}, Entry{115, 0xff50 /* Home */},
    Entry{116, 0xff55 /* Prior */}, Entry{117, 0xffff /* Delete */}, Entry{118, 0xffc1 /* F4 */},
    Entry{119, 0xff57 /* End */}, Entry{120, 0xffbf /* F2 */}, Entry{121, 0xff56 /* Next */},
    Entry{122, 0xffbe /* F1 */}, Entry{123, 0xff51 /* Left */}, Entry{124, 0xff53 /* Right */},
    Entry{125, 0xff54 /* Down */}, Entry{126, 0xff52 /* Up */},
};
static_assert(std::is_sorted(kTable.begin(), kTable.end()));
}  // namespace

std::optional<std::uint32_t> keysymForVirtualKey(std::uint32_t virtualKey) {
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), virtualKey,
                                     [](const Entry& e, std::uint32_t vk) { return e.first < vk; });
    if (it == kTable.end() || it->first != virtualKey) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> virtualKeyForKeysym(std::uint32_t keysym) {
    const auto it = std::find_if(kTable.begin(), kTable.end(), [&](const Entry& e) { return e.second == keysym; });
    if (it == kTable.end()) return std::nullopt;
    return it->first;
}

std::uint32_t keysymForCodePoint(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff) return 0;
    if (cp < 0x100) return cp;
    return 0x1000000u + cp;
}

std::uint32_t mainKeyboardKeyCode(std::uint32_t virtualKey, bool inChord) {
    if (virtualKey == 76) return 36;
    if (!inChord) return virtualKey;
    switch (virtualKey) {
        case 65: return 47;
        case 69: return 24;
        case 75: return 44;
        case 78: return 27;
        case 81: return 24;
        case 82: return 29;
        case 83: return 18;
        case 84: return 19;
        case 85: return 20;
        case 86: return 21;
        case 87: return 23;
        case 88: return 22;
        case 89: return 26;
        case 91: return 28;
        case 92: return 25;
        default: return virtualKey;
    }
}

}  // namespace quorvi::app::input
