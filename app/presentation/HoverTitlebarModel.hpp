// What a proxy window's title bar shows and does, as pure functions of the window's state: which
// buttons it carries, the host-screen button's look and click, where every control sits, the
// Windows key combinations as key events, and the texts of the telemetry and drop overlays.
#pragma once

#include "app/client/VideoStreamTelemetry.hpp"
#include "app/presentation/ProxyBarLayout.hpp"
#include "app/proxy/ParentToProxyControl.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::proxy_titlebar {

// The remote full desktop's window id.
inline constexpr std::uint32_t kFullDesktopWindowID = 0x7FFFFF00u;

// Which of the optional buttons show; dock toggle, quality, mute and close always do.
struct ButtonSet {
    bool closeRemote = false;
    bool windowsKeys = false;
    bool shortcutCapture = false;
    bool hostScreen = false;
    bool operator==(const ButtonSet&) const = default;
};
// `hostOS` lower case and trimmed ("windows", "macos", "android").
ButtonSet buttonsFor(bool isFullDesktop, std::string_view hostOS, const HostScreenPowerSnapshot& power);

// The host-screen button: shown for Android hosts that support it.
bool showsHostScreenButton(std::string_view hostOS, const HostScreenPowerSnapshot& power);
enum class Tone { orange, secondary, tertiary };
struct HostScreenLook {
    std::string_view symbol;
    std::string_view fallbackSymbol;
    Tone tone = Tone::secondary;
    double opacity = 1;
    std::string_view textKey;  // tooltip and description
    bool operator==(const HostScreenLook&) const = default;
};
HostScreenLook hostScreenLook(const HostScreenPowerSnapshot& power);
enum class HostScreenClick { wake, turnOff, explainLanOnly, explainDisabledByHost };
HostScreenClick hostScreenClick(const HostScreenPowerSnapshot& power);

// The controls' frames in the bar (top-left origin). The fitting widths are the buttons' natural
// widths (text and image).
struct FittingWidths {
    double closeRemote = 0;
    double windowsKeys = 0;
    double quality = 0;
    double close = 0;
};
struct BarFrames {
    std::optional<proxy_bar_layout::ViewRect> closeRemote, windowsKeys, shortcutCapture, hostScreen;
    proxy_bar_layout::ViewRect dockToggle, quality, mute, close, title;
    bool operator==(const BarFrames&) const = default;
};
BarFrames barFrames(PointSize bar, const FittingWidths& fitting, const ButtonSet& buttons);

// The Windows keys menu's actions (their raw values are the menu items' tags).
enum class WindowsQuickKeyAction : int {
    ctrlAltDel = 1, taskManager = 2, altTab = 3, altF4 = 4, winD = 5, winR = 6, copy = 7, paste = 8
};
std::optional<WindowsQuickKeyAction> windowsQuickKeyActionFromRaw(int raw);
struct QuickKeyEvent {
    std::uint32_t keyCode = 0;
    bool isDown = false;
    std::uint32_t modifiers = 0;
    bool operator==(const QuickKeyEvent&) const = default;
};
// The host's key events for the action, in order.
std::vector<QuickKeyEvent> quickKeyEvents(WindowsQuickKeyAction action);
// The menu item's title: the combination and its name in the current language.
std::string quickKeyTitle(WindowsQuickKeyAction action);
// The actions in menu order.
inline constexpr WindowsQuickKeyAction kQuickKeyMenu[] = {
    WindowsQuickKeyAction::ctrlAltDel, WindowsQuickKeyAction::taskManager, WindowsQuickKeyAction::altTab,
    WindowsQuickKeyAction::altF4,      WindowsQuickKeyAction::winD,        WindowsQuickKeyAction::winR,
    WindowsQuickKeyAction::copy,       WindowsQuickKeyAction::paste};

// The telemetry overlay's three lines, in the current language.
std::string hudText(const VideoStreamTelemetry& telemetry, bool isIdle);
// Whole kilobytes of a frame, at least 1.
std::int64_t frameKilobytes(std::int64_t bytes);

// The drop overlay's text for `count` files over a window titled `title`, in the current language.
std::string dropText(int count, const std::optional<std::string>& title);

}  // namespace quorvi::app::proxy_titlebar
