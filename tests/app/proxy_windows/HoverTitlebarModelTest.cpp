/*
 * Checks the decisions behind the hover title bar as plain function calls, with no window or
 * widget built. The window kind, the host's name and its screen power report go in; the button
 * set, the host screen button's look and click, the bar's frames, the key events and the HUD and
 * drop texts come out. Most cases sit in tables whose row name is printed on failure. Tests that
 * compare translated text use a fixture that puts the process-wide language choice back
 * afterwards, so their order doesn't matter.
 */
#include "app/presentation/HoverTitlebarModel.hpp"

#include "app/l10n/L10n.hpp"
#include "app/l10n/L10nLockStore.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::proxy_titlebar {
namespace {

using proxy_bar_layout::ViewRect;

// Arguments go in the order supported, allowed, LAN, screen off. power(true, false, false, true)
// is a supported phone that forbids switching off, is reached from outside the LAN and has its
// screen off already.
HostScreenPowerSnapshot power(bool supported, bool allowed, bool lan, bool off) {
    return {.supported = supported, .allowedByHost = allowed, .physicalLan = lan, .screenOffActive = off};
}

// A row names just the buttons it expects; flags left out of the braces keep ButtonSet's defaults.
struct ButtonsCase {
    const char* name;
    bool desktop;
    const char* os;
    HostScreenPowerSnapshot power;
    ButtonSet expected;
};

TEST(HoverTitlebarModel, ButtonsFollowTheWindowKindAndTheHost) {
    // The macOS rows get this full report too, which proves that a good power report alone brings
    // no host screen button: the host must also be Android.
    const auto phone = power(true, true, true, false);
    for (const ButtonsCase& c : {
             ButtonsCase{"Windows app window", false, "windows", {}, {.closeRemote = true}},
             ButtonsCase{"Windows full desktop", true, "windows", {}, {.windowsKeys = true, .shortcutCapture = true}},
             ButtonsCase{"macOS full desktop", true, "macos", phone, {.shortcutCapture = true}},
             ButtonsCase{"macOS app window with a power report", false, "macos", phone, {.closeRemote = true}},
             ButtonsCase{"Android that supports it", false, "android", phone, {.closeRemote = true, .hostScreen = true}},
             ButtonsCase{"Android that does not", false, "android", power(false, true, true, false),
                         {.closeRemote = true}},
             ButtonsCase{"Android full desktop", true, "android", phone, {.shortcutCapture = true, .hostScreen = true}},
             ButtonsCase{"untrimmed names are not matched here", true, " Windows\n", {}, {.shortcutCapture = true}},
         })
        EXPECT_EQ(buttonsFor(c.desktop, c.os, c.power), c.expected) << c.name;
}

// Look and click come from two separate functions, so each row holds both and a button can't look
// available while its click merely explains.
struct ScreenCase {
    const char* name;
    HostScreenPowerSnapshot power;
    std::string_view textKey;
    Tone tone;
    double opacity;
    HostScreenClick click;
};

// A screen that is already off decides first: the first row still wakes with the host's permission
// and the LAN both missing. With the screen on, either one missing dims the button to 0.65 and
// turns its click into an explanation.
TEST(HoverTitlebarModel, TheHostScreenButtonTakesTheFirstMatchingRow) {
    for (const ScreenCase& c : {
             ScreenCase{"off and off the LAN: wake wins", power(true, false, false, true),
                        "proxy.phone_screen_wake_tip", Tone::orange, 1, HostScreenClick::wake},
             ScreenCase{"off on the LAN", power(true, true, true, true), "proxy.phone_screen_wake_tip", Tone::orange,
                        1, HostScreenClick::wake},
             ScreenCase{"off the LAN", power(true, true, false, false), "proxy.phone_screen_off_lan_only_tip",
                        Tone::tertiary, 0.65, HostScreenClick::explainLanOnly},
             ScreenCase{"allowed on the LAN", power(true, true, true, false), "proxy.phone_screen_off_tip",
                        Tone::secondary, 1, HostScreenClick::turnOff},
             ScreenCase{"not allowed by the host", power(true, false, true, false),
                        "proxy.phone_screen_off_disabled_host_tip", Tone::tertiary, 0.65,
                        HostScreenClick::explainDisabledByHost},
         }) {
        const HostScreenLook look = hostScreenLook(c.power);
        EXPECT_EQ(look.textKey, c.textKey) << c.name;
        EXPECT_EQ(look.tone, c.tone) << c.name;
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity) << c.name;
        EXPECT_EQ(hostScreenClick(c.power), c.click) << c.name;
    }
}

// The right-hand buttons are placed from the right edge inwards and the title takes what is left.
// At 200 points with close remote, the dock toggle would start at -5 and the title at 111, leaving
// a negative width, so the 40-point minimum applies.
TEST(HoverTitlebarModel, TheBarIsLaidOutFromBothEnds) {
    const PointSize bar{434, 28};
    // Fractions are deliberate: 90.2 gives a 97-point button and 60.5 a 73-point one, so the
    // frames stay on whole points.
    const FittingWidths fitting{.closeRemote = 90.2, .windowsKeys = 40, .quality = 60.5, .close = 50};
    // An application window: close remote leads (91 + 6 wide).
    BarFrames app = barFrames(bar, fitting, {.closeRemote = true});
    ASSERT_TRUE(app.closeRemote);
    EXPECT_EQ(*app.closeRemote, (ViewRect{8, 4, 97, 20}));
    EXPECT_FALSE(app.windowsKeys);
    // Going left from here, each x builds on the last: close starts at 362, mute at 334, quality
    // at 257 and the dock toggle at 229.
    EXPECT_EQ(app.close, (ViewRect{434 - 8 - 64, 4, 64, 20}));
    EXPECT_EQ(app.mute, (ViewRect{362 - 28, 4, 24, 20}));
    EXPECT_EQ(app.quality, (ViewRect{334 - 4 - 73, 4, 73, 20}));
    EXPECT_EQ(app.dockToggle, (ViewRect{257 - 28, 4, 24, 20}));
    // The title starts 6 points after the leading button, 8 + 97 + 6 = 111, and ends 6 before the
    // dock toggle, so it is 112 wide. Its y of 6.5 centres 15 points in 28.
    EXPECT_EQ(app.title, (ViewRect{97 + 14, 6.5, 229 - 6 - 111, 15}));
    // A Windows full desktop: the keys lead (at least 62), shortcut capture left of the dock toggle.
    BarFrames desktop = barFrames(bar, fitting, {.windowsKeys = true, .shortcutCapture = true});
    ASSERT_TRUE(desktop.windowsKeys && desktop.shortcutCapture);
    EXPECT_EQ(*desktop.windowsKeys, (ViewRect{8, 4, 62, 20}));
    EXPECT_EQ(*desktop.shortcutCapture, (ViewRect{229 - 26, 4, 24, 20}));
    EXPECT_EQ(desktop.title.x, 62 + 14);
    // No leading button, the host screen between mute and quality.
    BarFrames phone = barFrames(bar, fitting, {.shortcutCapture = true, .hostScreen = true});
    ASSERT_TRUE(phone.hostScreen);
    // The host screen button takes 26 points left of mute, which pushes quality from 257 to 231.
    EXPECT_EQ(*phone.hostScreen, (ViewRect{334 - 26, 4, 24, 20}));
    EXPECT_EQ(phone.quality.x, 308 - 4 - 73);
    EXPECT_EQ(phone.title.x, 12);
    // A crowded bar keeps a 40-point title.
    EXPECT_EQ(barFrames({200, 28}, fitting, {.closeRemote = true}).title.width, 40);
}

TEST(HoverTitlebarModel, WindowsKeysBecomeTheHostsKeyEvents) {
    using A = WindowsQuickKeyAction;
    // Each event is code, down, modifiers. Code 55 is sent as a key of its own, so it must go down
    // first and up last around the other key, and the modifiers stay 0.
    EXPECT_EQ(quickKeyEvents(A::winD), (std::vector<QuickKeyEvent>{{55, true, 0}, {2, true, 0}, {2, false, 0},
                                                                   {55, false, 0}}));
    EXPECT_EQ(quickKeyEvents(A::winR), (std::vector<QuickKeyEvent>{{55, true, 0}, {15, true, 0}, {15, false, 0},
                                                                   {55, false, 0}}));
    const std::tuple<A, std::uint32_t, std::uint32_t> presses[] = {
        {A::ctrlAltDel, 117, 6}, {A::taskManager, 53, 3}, {A::altTab, 48, 4},
        {A::altF4, 118, 4},      {A::copy, 8, 2},         {A::paste, 9, 2}};
    // These actions hold no separate key: the modifier mask travels on both the press and the
    // release.
    for (const auto& [action, code, modifiers] : presses)
        EXPECT_EQ(quickKeyEvents(action), (std::vector<QuickKeyEvent>{{code, true, modifiers}, {code, false, modifiers}}))
            << int(action);
    // Raw values just outside the eight actions give nullopt instead of being cast to an action
    // that doesn't exist.
    EXPECT_EQ(windowsQuickKeyActionFromRaw(0), std::nullopt);
    EXPECT_EQ(windowsQuickKeyActionFromRaw(9), std::nullopt);
    EXPECT_EQ(windowsQuickKeyActionFromRaw(5), A::winD);
}

// The language lives in one shared store, so the fixture remembers the selection before a test
// changes it and restores it in the destructor, which also runs after a failed assertion.
class HoverTitlebarTexts : public ::testing::Test {
protected:
    HoverTitlebarTexts() : previous_(L10nLockStore::shared().selection()) {}
    ~HoverTitlebarTexts() override { L10nLockStore::shared().setSelection(previous_); }
    void use(AppLanguage language) { L10nLockStore::shared().setSelection(language); }

private:
    AppLanguage previous_;
};

TEST_F(HoverTitlebarTexts, FramesUnderOneKilobyteCountAsOne) {
    // Whole kilobytes, rounded down but never below 1: 2047 / 1024 gives 1, while 500 / 1024 would
    // give 0 and is raised to 1.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {500, 1}, {2047, 1}, {2048, 2}, {1 << 20, 1024}};
    for (const auto& [bytes, kilobytes] : cases) EXPECT_EQ(frameKilobytes(bytes), kilobytes) << bytes;
}

TEST_F(HoverTitlebarTexts, TheHudShowsThreeLinesAndTheScaleLabelFrom1Point65) {
    use(AppLanguage::en);
    VideoStreamTelemetry t{.codecName = "HEVC", .fps = 58, .hostFPS = 60, .maxGapMs = 41, .bitrateMbps = 12.345,
                           .encodedWidth = 1920, .encodedHeight = 1080, .logicalWidth = 960, .logicalHeight = 540,
                           .scaleRatio = 1.65, .avgDecodeMs = 3.5, .lastFrameBytes = 2048, .isLastKeyframe = true};
    EXPECT_EQ(hudText(t, false), std::string("● Rx 58/Cap 60 FPS | 12.35 Mbps | Max Gap 41ms\n") +
                                     "HEVC: 1920×1080 (1.65x " + std::string(L10n::t("proxy.hud_scale_retina")) +
                                     ") | Dec 3.50ms\nLogical: 960×540 pt | Frame: 2KB(IDR)");
    // Just under the 1.65 limit, so the scale label must switch from retina to boost.
    t.scaleRatio = 1.649;
    t.lastFrameBytes = 500;
    t.isLastKeyframe = false;
    // The sample still carries 58 FPS and 12.345 Mbps. Idle replaces the whole first line, bitrate
    // included, while the scale and frame details of the last sample stay.
    const std::string idle = hudText(t, true);
    EXPECT_EQ(idle.substr(0, idle.find('\n')), "● " + std::string(L10n::t("proxy.hud_fps_idle")) + " | 0.00 Mbps | " +
                                                   std::string(L10n::t("proxy.hud_gap_idle")));
    EXPECT_NE(idle.find(std::string(L10n::t("proxy.hud_scale_boost"))), std::string::npos);
    EXPECT_NE(idle.find("Frame: 1KB(P)"), std::string::npos);
}

TEST_F(HoverTitlebarTexts, DropTextsQuoteTheTitleByLanguage) {
    use(AppLanguage::en);
    EXPECT_EQ(dropText(1, " Notes\n"), "Drop to send file to \"Notes\"");
    EXPECT_EQ(dropText(3, "Notes"), "Drop to send 3 files to \"Notes\"");
    // A count of 0 takes the singular wording, and a title of nothing but blanks counts as no
    // title.
    EXPECT_EQ(dropText(0, "Notes"), "Drop to send file to \"Notes\"");
    EXPECT_EQ(dropText(1, " \n"), "Drop to send file to remote window");
    EXPECT_EQ(dropText(1, std::nullopt), "Drop to send file to remote window");
    use(AppLanguage::zhHans);
    const std::string chinese = dropText(1, "Notes");
    EXPECT_NE(chinese.find("\u300CNotes\u300D"), std::string::npos) << chinese;
    // The title must be quoted with corner brackets alone, so no straight quote may remain
    // anywhere in the text.
    EXPECT_EQ(chinese.find('"'), std::string::npos) << chinese;
}

}  // namespace
}  // namespace quorvi::app::proxy_titlebar
