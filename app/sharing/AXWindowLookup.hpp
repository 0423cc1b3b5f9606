// Other applications' windows as the sharing code looks them up: a process's windows, found by
// number or frame, measured, raised, closed, and the window-list questions. On X11 an element is a
// managed window of the process as the window list shows it; its number is always known. Every
// operation answers absent, empty or false when the server refuses or the window is gone.
#pragma once

#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::sharing {

class AXWindowLookup {
public:
    using Element = platform::WindowInfo;

    // Both services must outlive the lookup and be used on one thread.
    AXWindowLookup(platform::WindowServer& server, platform::WindowControl& control);

    // The process's managed windows, front to back (minimised ones and other desktops' included).
    std::vector<Element> windows(std::int32_t pid);
    // The same list: X11 has no further window children, main or focused elements to add.
    std::vector<Element> allWindows(std::int32_t pid);
    static std::optional<platform::Rect> frame(const Element& e);
    // By number when not 0, else (or when no window has it) the first whose frame is within 3
    // points on x, y, width and height each.
    std::optional<Element> find(std::int32_t pid, std::uint32_t windowID, const std::optional<platform::Rect>& frame);
    // Un-minimises, raises and focuses the window.
    void raise(const Element& e);
    static bool isMinimized(const Element& e) { return e.minimised; }
    static bool isFullScreen(const Element& e) { return e.fullScreen; }
    // A dialog, or a window the window manager lets close, minimise or maximise both ways.
    static bool hasDialogOrWindowControls(const Element& e);
    // Controls as above; else a normal (or untyped) managed window of at least 460 x 360 points.
    static bool isStandardOrDialogWindow(const Element& e);
    static std::optional<std::uint32_t> windowID(const Element& e);
    static std::optional<std::string> title(const Element& e);
    // The active window, when it is the process's.
    std::optional<std::uint32_t> focusedWindowID(std::int32_t pid);
    // The active window of the process, else its frontmost window on screen.
    std::optional<std::uint32_t> focusedOrMainWindowID(std::int32_t pid);
    // Activates `windowID` when it is the process's, else the process's frontmost window.
    void activateProcess(std::int32_t pid, std::uint32_t windowID);
    // Closes the window when the window manager allows closing it.
    bool pressCloseButton(const Element& e);
    // Puts the window into full screen or takes it out.
    bool setFullScreen(const Element& e, bool on) { return control_.setFullScreen(e.id, on); }

    std::optional<platform::Rect> cgBounds(std::uint32_t windowID);
    // On screen and more than 1% opaque (no opacity set counts as opaque).
    bool isWindowOnScreen(std::uint32_t windowID);
    // Another window of the process on screen, not a desktop element, more than 1% opaque, of a
    // layer 0 to 25, at least 140 x 120 points.
    bool hasOtherNormalOnScreenWindow(std::int32_t pid, std::uint32_t excluding);

private:
    platform::WindowServer& server_;
    platform::WindowControl& control_;
};

}  // namespace quorvi::app::sharing
