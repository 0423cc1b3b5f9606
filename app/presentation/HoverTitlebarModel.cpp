/*
 * Holds the title bar's decisions as plain functions without widgets: which buttons appear, where
 * they sit, how the host screen button looks and acts, which key events a quick key sends, and the
 * texts of the telemetry display and the drop hint. The results depend on the arguments and, for
 * texts, on the current language. buttonsFor() feeds barFrames(), and hostScreenLook() and
 * hostScreenClick() read the same snapshot in the same order of precedence, so they must change
 * together.
 */
#include "app/presentation/HoverTitlebarModel.hpp"

#include "app/l10n/L10n.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app::proxy_titlebar {

using proxy_bar_layout::ViewRect;

bool showsHostScreenButton(std::string_view hostOS, const HostScreenPowerSnapshot& power) {
    return hostOS == "android" && power.supported;
}

ButtonSet buttonsFor(bool isFullDesktop, std::string_view hostOS, const HostScreenPowerSnapshot& power) {
    // closeRemote and windowsKeys exclude each other, as one needs a window and the other the full
    // desktop; barFrames() relies on this to give them the same place at the left.
    return {.closeRemote = !isFullDesktop,
            .windowsKeys = isFullDesktop && hostOS == "windows",
            .shortcutCapture = isFullDesktop,
            .hostScreen = showsHostScreenButton(hostOS, power)};
}

HostScreenLook hostScreenLook(const HostScreenPowerSnapshot& power) {
    // Checked before the network and permission, so a screen that is already off can still be
    // woken when turning it off would no longer be allowed.
    if (power.screenOffActive) return {"iphone.slash", "moon.fill", Tone::orange, 1, "proxy.phone_screen_wake_tip"};
    if (!power.physicalLan)
        return {"iphone.slash", "moon", Tone::tertiary, 0.65, "proxy.phone_screen_off_lan_only_tip"};
    if (power.allowedByHost) return {"iphone", "moon", Tone::secondary, 1, "proxy.phone_screen_off_tip"};
    return {"iphone", "moon", Tone::tertiary, 0.65, "proxy.phone_screen_off_disabled_host_tip"};
}

HostScreenClick hostScreenClick(const HostScreenPowerSnapshot& power) {
    if (power.screenOffActive) return HostScreenClick::wake;
    if (power.physicalLan && power.allowedByHost) return HostScreenClick::turnOff;
    // The missing local network is explained before the host's refusal, as in hostScreenLook(), so
    // the click's explanation fits the tip shown.
    return power.physicalLan ? HostScreenClick::explainDisabledByHost : HostScreenClick::explainLanOnly;
}

// Places the buttons from the right edge inwards, with x as the left edge of the last one placed;
// the title takes what remains. For a bar of 800 by 28 with closeRemote and fitting widths of 60,
// 50 (close) and 40 (quality): close is at 728, mute at 700, quality at 640, the dock toggle at
// 612, and the title runs from 88 for 518.
BarFrames barFrames(PointSize bar, const FittingWidths& fitting, const ButtonSet& buttons) {
    constexpr double kButtonHeight = 20;
    const double buttonY = (bar.height - kButtonHeight) / 2;
    const auto at = [&](double x, double width) { return ViewRect{x, buttonY, width, kButtonHeight}; };
    BarFrames frames;
    double leading = 0;
    if (buttons.closeRemote) {
        leading = std::max(std::ceil(fitting.closeRemote) + 6, 74.0);
        frames.closeRemote = at(8, leading);
    } else if (buttons.windowsKeys) {
        leading = std::max(std::ceil(fitting.windowsKeys) + 12, 62.0);
        frames.windowsKeys = at(8, leading);
    }
    const double closeWidth = std::max(std::ceil(fitting.close) + 6, 64.0);
    double x = bar.width - 8 - closeWidth;
    frames.close = at(x, closeWidth);
    x -= 4 + 24;
    frames.mute = at(x, 24);
    // An absent optional button moves x by nothing, so its neighbours close up without a gap.
    if (buttons.hostScreen) {
        x -= 2 + 24;
        frames.hostScreen = at(x, 24);
    }
    const double qualityWidth = std::max(std::ceil(fitting.quality) + 12, 56.0);
    x -= 4 + qualityWidth;
    frames.quality = at(x, qualityWidth);
    x -= 4 + 24;
    frames.dockToggle = at(x, 24);
    if (buttons.shortcutCapture) {
        x -= 2 + 24;
        frames.shortcutCapture = at(x, 24);
    }
    // The leading button starts at 8, so leading + 14 leaves 6 between it and the title.
    const double titleX = leading > 0 ? leading + 14 : 12;
    // The title keeps a width of 40 even when the buttons leave it less.
    frames.title = {titleX, (bar.height - 15) / 2, std::max(x - 6 - titleX, 40.0), 15};
    return frames;
}

std::optional<WindowsQuickKeyAction> windowsQuickKeyActionFromRaw(int raw) {
    // Checked before the cast, so a number outside 1 to 8 gives no action; the range has to follow
    // the enum if actions are added.
    if (raw < 1 || raw > 8) return std::nullopt;
    return static_cast<WindowsQuickKeyAction>(raw);
}

std::vector<QuickKeyEvent> quickKeyEvents(WindowsQuickKeyAction action) {
    // The modifier number is a sum of bits, as the titles below show: 1 is Shift, 2 Ctrl and 4
    // Alt. Ctrl+Alt+Del is therefore 6 and Ctrl+Shift+Esc is 3.
    const auto press = [](std::uint32_t code, std::uint32_t modifiers) {
        return std::vector<QuickKeyEvent>{{code, true, modifiers}, {code, false, modifiers}};
    };
    // The command key held around a letter: the host's Windows key.
    const auto withWin = [](std::uint32_t code) {
        // Here the modifier is a real key, 55, pressed before the letter and released after it, so
        // each event carries modifiers 0. The order matters: command released too early would
        // leave a plain letter.
        return std::vector<QuickKeyEvent>{{55, true, 0}, {code, true, 0}, {code, false, 0}, {55, false, 0}};
    };
    switch (action) {
        case WindowsQuickKeyAction::ctrlAltDel: return press(117, 6);
        case WindowsQuickKeyAction::taskManager: return press(53, 3);
        case WindowsQuickKeyAction::altTab: return press(48, 4);
        case WindowsQuickKeyAction::altF4: return press(118, 4);
        case WindowsQuickKeyAction::winD: return withWin(2);
        case WindowsQuickKeyAction::winR: return withWin(15);
        case WindowsQuickKeyAction::copy: return press(8, 2);
        case WindowsQuickKeyAction::paste: return press(9, 2);
    }
    // Reached only with a value outside the enum; the empty list means that no key is sent.
    return {};
}

std::string quickKeyTitle(WindowsQuickKeyAction action) {
    const auto title = [](std::string_view combination, std::string_view key) {
        return std::string(combination) + "  (" + std::string(L10n::t(key)) + ")";
    };
    switch (action) {
        case WindowsQuickKeyAction::ctrlAltDel: return title("Ctrl + Alt + Del", "proxy.win_key_cad");
        case WindowsQuickKeyAction::taskManager: return title("Ctrl + Shift + Esc", "proxy.win_key_taskmgr");
        case WindowsQuickKeyAction::altTab: return title("Alt + Tab", "proxy.win_key_alttab");
        case WindowsQuickKeyAction::altF4: return title("Alt + F4", "proxy.win_key_altf4");
        case WindowsQuickKeyAction::winD: return title("Win + D", "proxy.win_key_wind");
        case WindowsQuickKeyAction::winR: return title("Win + R", "proxy.win_key_winr");
        case WindowsQuickKeyAction::copy: return title("Ctrl + C", "proxy.win_key_copy");
        case WindowsQuickKeyAction::paste: return title("Ctrl + V", "proxy.win_key_paste");
    }
    return {};
}

// Whole kilobytes, rounded down but at least 1: 500 gives 1, 1500 gives 1 and 4096 gives 4.
std::int64_t frameKilobytes(std::int64_t bytes) { return bytes < 1024 ? 1 : bytes / 1024; }

namespace {
std::string megabitsPerSecond(double value) {
    const L10nArg args[] = {value};
    bool mismatch = false;
    return formatL10nText("%.2f Mbps", args, L10n::current(), mismatch);
}
}  // namespace

// Builds three lines. Idle changes only the first, which shows 0.00 Mbps and fixed idle texts
// instead of old rates; the other two keep describing the last stream values.
std::string hudText(const VideoStreamTelemetry& t, bool isIdle) {
    std::string first = "● ";
    if (isIdle) {
        first += std::string(L10n::t("proxy.hud_fps_idle")) + " | " + megabitsPerSecond(0) + " | " +
                 std::string(L10n::t("proxy.hud_gap_idle"));
    } else {
        first += L10n::f("proxy.hud_fps_active", t.fps, t.hostFPS) + " | " +
                 megabitsPerSecond(t.bitrateMbps) + " | " + L10n::f("proxy.hud_gap_active", t.maxGapMs);
    }
    // Scale ratios below 1.65 get the boost label: 1.5 does, 1.65 and 2.0 get the other one.
    const std::string_view scale = L10n::t(t.scaleRatio < 1.65 ? "proxy.hud_scale_boost" : "proxy.hud_scale_retina");
    const std::string second = L10n::f("proxy.hud_line2", t.codecName, t.encodedWidth, t.encodedHeight, t.scaleRatio,
                                       scale, t.avgDecodeMs);
    const std::string third = L10n::f("proxy.hud_line3", t.logicalWidth, t.logicalHeight,
                                      frameKilobytes(t.lastFrameBytes), t.isLastKeyframe ? "IDR" : "P");
    return first + "\n" + second + "\n" + third;
}

namespace {
std::string trimmed(std::string_view text) {
    // Strips ASCII blanks only. For " Notes " begin is 1 and end is 5, so 5 characters are kept; a
    // text of blanks alone gives an empty string.
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(kBlank);
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(kBlank);
    return std::string(text.substr(begin, end - begin + 1));
}
}  // namespace

std::string dropText(int count, const std::optional<std::string>& title) {
    // A missing title and a blank one both end as an empty name and get the fallback text.
    const std::string name = title ? trimmed(*title) : std::string();
    std::string target;
    if (name.empty()) {
        target = L10n::t("proxy.drop_target_fallback");
    } else if (L10n::current() == ResolvedLanguage::en) {
        // English puts the name in straight quotes, the other languages in corner brackets.
        target = "\"" + name + "\"";
    } else {
        target = "\u300C" + name + "\u300D";
    }
    // Counts of 0 and 1 share the single-file text, which takes no number.
    if (count < 2) return L10n::f("proxy.drop_single", target);
    return L10n::f("proxy.drop_multi", count, target);
}

}  // namespace quorvi::app::proxy_titlebar
