// Keys of a US keyboard as the X server names them (keycode, level-1 keysym, text), for key
// events made as the toolkit would get them from the server.
#pragma once

#include <Qt>

#include <cstdint>

namespace quorvi::app::xkeys {

struct XKey {
    int qtKey;
    std::uint32_t keycode;
    std::uint32_t keysym;
    const char* text = "";
};

inline const XKey kA{Qt::Key_A, 38, 'a', "a"};
inline const XKey kC{Qt::Key_C, 54, 'c', "c"};
inline const XKey kV{Qt::Key_V, 55, 'v', "v"};
inline const XKey kW{Qt::Key_W, 25, 'w', "w"};
inline const XKey k4{Qt::Key_4, 13, '4', "4"};
inline const XKey kDollar{Qt::Key_Dollar, 13, '4', "$"};  // Shift+4: its first level is still 4
inline const XKey kTab{Qt::Key_Tab, 23, 0xff09, "\t"};
inline const XKey kReturn{Qt::Key_Return, 36, 0xff0d, "\r"};
inline const XKey kLeft{Qt::Key_Left, 113, 0xff51};
inline const XKey kUp{Qt::Key_Up, 111, 0xff52};
inline const XKey kRight{Qt::Key_Right, 114, 0xff53};
inline const XKey kDown{Qt::Key_Down, 116, 0xff54};
inline const XKey kKeypad5{Qt::Key_5, 84, 0xffb5, "5"};
inline const XKey kKeypadEnter{Qt::Key_Enter, 104, 0xff8d, "\r"};
inline const XKey kControl{Qt::Key_Control, 37, 0xffe3};
inline const XKey kShift{Qt::Key_Shift, 50, 0xffe1};

}  // namespace quorvi::app::xkeys
