// Moving the focus from whoever holds it (the application, another proxy, or an application of no
// concern) to one app key's proxy, and telling that proxy which window to raise. On X11 the
// frontmost application is the process that owns the window manager's active window; a proxy is
// hidden when all its normal windows are minimised; it activates through its topmost normal window
// (_NET_ACTIVE_WINDOW as a pager). A request made while the application is inactive (or before
// the proxy runs) stays pending for 2.5 s on the steady clock and is tried again 60, 200, 460 and
// 940 ms after it was made. Main thread.
#pragma once

#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/proxy/ParentToProxyControl.hpp"
#include "app/support/Timers.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// What the transfer asks of the desktop; the references must outlive the transfer.
struct ActivationServices {
    platform::WindowServer& windows;
    platform::WindowControl& control;
    // The application itself is the active one.
    std::function<bool()> applicationActive;
    std::int32_t ownPID = 0;
};

class ActivationTransfer {
public:
    using Pending = DockProxyManagerApi::PendingActivationTransfer;
    static constexpr Duration kValidity = std::chrono::milliseconds(2500);
    // Each counted from the end of the step before.
    static constexpr std::array<Duration, 4> kRetryDelays{std::chrono::milliseconds(60), std::chrono::milliseconds(140),
                                                          std::chrono::milliseconds(260), std::chrono::milliseconds(480)};

    // What the transfer needs of the proxies' manager.
    class Proxies {
    public:
        virtual ~Proxies() = default;
        // The key's launched process, else the process of its connected proxy, else 0.
        virtual std::int32_t targetPID(const std::string& appKey) const = 0;
        virtual bool hasEntry(const std::string& appKey) const = 0;
        // The key of the running proxy whose process is `pid` and whose key begins with `prefix`.
        virtual std::optional<std::string> runningProxyWithPID(std::int32_t pid, std::string_view prefix) const = 0;
        virtual void send(const ParentToProxyControl& message, const std::string& appKey) = 0;
    };

    ActivationTransfer(ActivationServices services, Timers& timers, Proxies& proxies);
    ActivationTransfer(const ActivationTransfer&) = delete;
    ActivationTransfer& operator=(const ActivationTransfer&) = delete;

    // Window 0 lets the proxy choose. Without `retryUntilFrontmost`, with the application active
    // and the proxy's process known, one transfer and nothing pending; otherwise the request
    // becomes the pending one (replacing any other), its retries start and one transfer runs now.
    void activateAndFocus(const std::string& appKey, std::uint32_t windowID, bool retryUntilFrontmost);
    // One attempt: the frontmost proxy (if another) yields, the target is shown and activated, and
    // the target's proxy is told which window to raise and who gave up the focus.
    void perform(const std::string& appKey, std::uint32_t windowID);
    std::optional<Pending> pending() const { return pending_; }
    // Forgets the pending transfer and stops its retries.
    void clear();
    // The same, when the pending transfer is the key's.
    void forget(const std::string& appKey);
    // The application gave up the focus: a transfer that has arrived is done.
    void noteParentResignedActive();
    bool isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const;
    // The process owning the active window; 0 when there is none.
    std::int32_t frontmostPID() const;

private:
    void retryStep(std::size_t index, const std::string& appKey, std::uint32_t windowID);
    // The process's managed normal windows, front to back.
    std::vector<platform::WindowInfo> normalWindows(std::int32_t pid) const;

    ActivationServices services_;
    Timers& timers_;
    Proxies& proxies_;
    std::optional<Pending> pending_;
    TimerHandle retryTask_;
};

}  // namespace quorvi::app
