// The host's input injector: a client's input events (control events "mouse", "scroll", "key",
// "text_commit", "resize_window") become synthesized input aimed at the window the client looks
// at, or at the whole desktop. Every step runs on the serial queue "input"; only windows the
// store has shared with the client may be addressed.
#pragma once

#include "app/platform/Geometry.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sidechannels/InputInjectorApi.hpp"
#include "app/sidechannels/input/InputPlatform.hpp"
#include "app/support/QueueTimers.hpp"
#include "app/support/SerialQueue.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app::input {

inline constexpr std::uint32_t kFullDesktopWindowID = 0x7FFFFF00u;

// Event flags of held modifiers.
inline constexpr std::uint32_t kFlagShift = 0x20000, kFlagControl = 0x40000, kFlagOption = 0x80000,
                               kFlagCommand = 0x100000, kModifierMask = 0x1E0000;

class InputInjector final : public InputInjectorApi {
public:
    // `makePlatform` runs on the queue before the first event; `sleeper` (which outlives the
    // injector) makes the pauses between steps.
    InputInjector(InputPlatformFactory makePlatform, Sleeper& sleeper);
    ~InputInjector() override;
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    void setSilentMode(bool enabled) override { silentMode_.store(enabled); }
    void setHoverCursorSync(bool enabled) override { hoverCursorSync_.store(enabled); }
    void setVirtualDisplayID(std::uint32_t displayID) override;
    void setContentInset(std::uint32_t windowID, double insetX, double insetY) override;
    void pasteDroppedFiles(std::uint32_t windowID, const std::vector<std::string>& files,
                           std::function<void(bool injected)> done) override;
    void setAuthorizedWindows(std::vector<std::uint32_t> windowIDs) override;
    void setOnBeforeCloseWindow(std::function<void(std::uint32_t)> handler) override;
    void setOnDebugLog(std::function<void(const std::string&)> handler) override;
    void setOnCursorKindChanged(std::function<void(const std::string&)> handler) override;
    void setOnWindowResized(std::function<void(std::uint32_t)> handler) override;
    void setOnNormalWindowInteracted(std::function<void(std::uint32_t)> handler) override;
    void setOnWindowLeftClickReleased(
        std::function<void(std::uint32_t, double, double, double, double)> handler) override;
    void setOnDragOutFilesDetected(std::function<void(const std::vector<std::string>&)> handler) override;
    void setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) override;
    void handleControlEvent(const ControlEventMessage& event) override;

    // Waits until everything queued before it has run.
    void drain();

    // Events waiting at most; a client that sends faster than they can be injected loses the rest.
    static constexpr int kMaxPendingEvents = 1024;

private:
    struct Target {
        std::int32_t pid = 0;
        platform::Rect bounds;
        std::int32_t layer = 0;
    };
    // Where an event goes: like hardware input, or to one process (its window focused first).
    struct Route {
        bool hid = true;
        std::int32_t pid = 0;
    };

    void process(const ControlEventMessage& event);
    void processFullDesktop(const ControlEventMessage& event, std::uint32_t flags);
    std::optional<Target> resolveWindowTarget(std::uint32_t windowID);
    void debugLog(const std::string& line);

    // Keys and text.
    void keyForWindow(const ControlEventMessage& event, std::uint32_t windowID, const Target& target, std::uint32_t flags);
    void keyForFullDesktop(const ControlEventMessage& event, std::uint32_t flags);
    void postInjectedKeyEvent(std::uint32_t keyCode, bool down, std::uint32_t flags, Route route);
    void textForWindow(const std::string& text, std::uint32_t windowID, const Target& target);
    // `layer` absent: the full desktop (no focus handling, like hardware input).
    void injectUnicodeText(const std::string& text, std::optional<std::int32_t> layer);
    bool postKeysym(std::uint32_t keysym, bool down, Route route);
    bool focusProcess(std::int32_t pid);

    // Held modifiers.
    void emitModifierTransitions(std::uint32_t from, std::uint32_t to, Route route);
    void transitionInjectedModifiers(std::uint32_t wanted, Route route);
    void transitionFullDesktopModifiers(std::uint32_t wanted);
    void releaseAllModifiers();
    bool heldOnOtherRoute(Route route) const;

    // Window focus and closing.
    bool isAppActive(std::int32_t pid);
    bool targetAppHasOpenFloatingPopover();
    bool bringTargetWindowToFront(std::uint32_t windowID, const platform::Rect& frame, std::int32_t layer);
    void ensureWindowFocusedInsideApp(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame,
                                      std::int32_t layer);
    bool activateAndFocusSpecificWindow(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame);
    void closeSpecificRemoteWindow(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame);

    void sleepMs(int ms) { sleeper_.sleepFor(std::chrono::milliseconds(ms)); }

    Sleeper& sleeper_;
    std::atomic<bool> silentMode_{true};
    std::atomic<bool> hoverCursorSync_{true};
    std::atomic<int> pendingEvents_{0};

    // On the queue only.
    std::unique_ptr<InputPlatform> platform_;
    std::unique_ptr<sharing::AXWindowLookup> lookup_;
    std::set<std::uint32_t> authorized_;
    std::uint32_t targetWindowID_ = 0;
    std::int32_t targetPID_ = 0;
    platform::Rect fallbackFrame_;
    std::uint32_t virtualDisplayID_ = 0;
    bool mobileOnlyVirtualDisplay_ = false;
    std::uint32_t mobileTargetWindowID_ = 0;
    std::map<std::uint32_t, platform::Point> windowContentInsets_;
    std::uint32_t activeInjectedModifiers_ = 0;
    bool activeModifiersUsedHIDTap_ = false;
    std::int32_t activeModifiersPID_ = 0;
    std::uint32_t suppressedCmdWKeyUpWindowID_ = 0;
    std::function<void(std::uint32_t)> onBeforeCloseWindow_;
    std::function<void(const std::string&)> onDebugLog_;
    std::function<void(const std::string&)> onCursorKindChanged_;
    std::function<void(std::uint32_t)> onWindowResized_;
    std::function<void(std::uint32_t)> onNormalWindowInteracted_;
    std::function<void(std::uint32_t, double, double, double, double)> onWindowLeftClickReleased_;
    std::function<void(const std::vector<std::string>&)> onDragOutFilesDetected_;

    SerialQueue queue_{"input"};
    QueueTimers timers_{queue_};
};

}  // namespace quorvi::app::input
