// How a proxy window names keys towards the host: modifier bits, virtual keys by keysym and by
// place, the keypad in chords, the control keys and the full desktop's captured chords.
#include "app/presentation/ProxyKeyMapping.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quorvi::app::proxy_keys {
namespace {

TEST(ProxyKeyMapping, CtrlIsCommandSuperIsControlAltIsOptionAndTheRestIsDropped) {
    EXPECT_EQ(wireModifiers(Qt::ControlModifier), 8U);
    EXPECT_EQ(wireModifiers(Qt::MetaModifier), 2U);
    EXPECT_EQ(wireModifiers(Qt::AltModifier), 4U);
    EXPECT_EQ(wireModifiers(Qt::ShiftModifier), 1U);
    EXPECT_EQ(wireModifiers(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier), 9U);
    EXPECT_EQ(wireModifiers(Qt::GroupSwitchModifier | Qt::KeypadModifier), 0U);
    EXPECT_TRUE(isShortcut(8));
    EXPECT_TRUE(isShortcut(2));
    EXPECT_FALSE(isShortcut(4 | 1));
}

struct Named {
    std::uint32_t keysym;
    std::uint32_t keycode;
    std::optional<std::uint32_t> virtualKey;
};

TEST(ProxyKeyMapping, AKeyIsNamedByItsLevelOneKeysymElseByItsPlace) {
    const Named cases[] = {
        {'a', 38, 0},
        {'A', 38, 0},                  // an upper-case first level names the same key
        {'z', 25, 6},                  // French layout: Z where the US W is
        {'q', 38, 12},                 // and Q where the US A is
        {'&', 10, 18},                 // French 1 key: no key has & as its own, its place is 1
        {0xff9d /* KP_Begin */, 84, 87},
        {0xffb5 /* KP_5 */, 84, 87},
        {0xff8d /* KP_Enter */, 104, 76},
        {0xff61 /* Print */, 107, 105},
        {0xff51 /* Left */, 113, 123},
        {0xffbe /* F1 */, 67, 122},
        {0xfe03 /* ISO_Level3_Shift */, 108, std::nullopt},
        {0xffe3 /* Control_L */, 37, std::nullopt},
        {0xffeb /* Super_L */, 133, std::nullopt},
        {0x20ac /* EuroSign */, 0, std::nullopt},
        {0, 0, std::nullopt},
        {0x12345, 250, std::nullopt},  // a key no table knows
        {0x12345, 8 + 86, 10},         // ISO section key by place
        {0x12345, 8 + 89, 94},         // JIS Ro by place
    };
    for (const Named& c : cases)
        EXPECT_EQ(virtualKeyFor(c.keysym, c.keycode), c.virtualKey) << std::hex << c.keysym << " at " << std::dec << c.keycode;
}

TEST(ProxyKeyMapping, ModifierKeysHaveNoPlaceOfTheirOwn) {
    for (const std::uint32_t evdev : {29U, 42U, 54U, 56U, 58U, 97U, 100U, 125U, 126U})
        EXPECT_EQ(virtualKeyAtPosition(evdev), std::nullopt) << evdev;
}

TEST(ProxyKeyMapping, KeypadEnterIsReturnAndInChordsTheKeypadIsTheMainRow) {
    EXPECT_EQ(normalizedRemoteKeyCode(76, false), 36U);
    EXPECT_EQ(normalizedRemoteKeyCode(76, true), 36U);
    EXPECT_EQ(normalizedRemoteKeyCode(87, false), 87U);
    const std::pair<std::uint32_t, std::uint32_t> chords[] = {
        {65, 47}, {69, 24}, {75, 44}, {78, 27}, {81, 24}, {82, 29}, {83, 18}, {84, 19}, {85, 20},
        {86, 21}, {87, 23}, {88, 22}, {89, 26}, {91, 28}, {92, 25}, {67, 67}, {71, 71}, {0, 0}};
    for (const auto& [keypad, row] : chords) EXPECT_EQ(normalizedRemoteKeyCode(keypad, true), row) << keypad;
}

TEST(ProxyKeyMapping, ControlKeysTravelAsKeysAndSpaceAsText) {
    int count = 0;
    for (std::uint32_t vk = 0; vk < 256; ++vk) count += isNonTextKey(vk) ? 1 : 0;
    EXPECT_EQ(count, 34);
    for (const std::uint32_t vk : {36U, 76U, 71U, 48U, 51U, 117U, 53U, 123U, 126U, 115U, 121U, 122U, 80U})
        EXPECT_TRUE(isNonTextKey(vk)) << vk;
    for (const std::uint32_t vk : {49U, 0U, 87U, 114U}) EXPECT_FALSE(isNonTextKey(vk)) << vk;
}

TEST(ProxyKeyMapping, OnlyCtrlWAndCtrlShiftWCloseTheRemoteWindow) {
    EXPECT_TRUE(isCloseWindowChord(13, 8));
    EXPECT_TRUE(isCloseWindowChord(13, 9));
    EXPECT_FALSE(isCloseWindowChord(13, 8 | 4));
    EXPECT_FALSE(isCloseWindowChord(13, 8 | 2));
    EXPECT_FALSE(isCloseWindowChord(13, 0));
    EXPECT_FALSE(isCloseWindowChord(12, 8));
}

struct Chord {
    std::uint32_t virtualKey;
    std::uint32_t bits;
    bool captured;
};

TEST(ProxyKeyMapping, TheFullDesktopCapturesTheDesktopsChordsOnly) {
    const Chord cases[] = {
        {48, 8, true},  {50, 8, true},  {49, 8, true},  {12, 8, true},  {4, 8, true},   {46, 8, true},
        {4, 8 | 4, true},                                 // Ctrl+Alt+H
        {21, 8, false}, {21, 9, true},  {20, 9, true},  {23, 9, true},  {22, 9, false},
        {13, 8, false}, {0, 8, false},  {9, 8, false},
        {126, 2, true}, {125, 2, true}, {126, 10, false},  // Super+Up; Ctrl+Super+Up
        {48, 4, true},  {50, 4, true},  {48, 12, true},   // Alt+Tab, Alt+`, Ctrl+Alt+Tab
        {0, 2, true},   {2, 2 | 1, true},                 // Super with a key
        {105, 0, true}, {105, 1, true},                   // Print
        {124, 12, true}, {123, 12, true}, {124, 8, false}, {124, 4, false},
        {36, 0, false}, {48, 0, false}, {0, 4, false},
    };
    for (const Chord& c : cases)
        EXPECT_EQ(isCapturedChord(c.virtualKey, c.bits), c.captured) << c.virtualKey << " with " << c.bits;
}

}  // namespace
}  // namespace quorvi::app::proxy_keys
