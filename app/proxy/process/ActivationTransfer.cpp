/*
 * Moves the focus to one proxy by asking the window manager to activate its window and by sending
 * messages to the proxies involved. activateAndFocus either runs perform once or also records a
 * pending request, whose timer steps call perform again until the target is frontmost or the steps
 * run out. frontmostPID is read afresh for each decision, since the focus can change between
 * steps. The one pending request is the shared state: clear, forget and a noticed arrival end it,
 * and a later step then finds nothing to do.
 */
#include "app/proxy/process/ActivationTransfer.hpp"

#include <algorithm>

namespace quorvi::app {

ActivationTransfer::ActivationTransfer(ActivationServices services, Timers& timers, Proxies& proxies)
    : services_(std::move(services)), timers_(timers), proxies_(proxies) {}

std::int32_t ActivationTransfer::frontmostPID() const {
    const auto focused = services_.control.focusedWindow();
    if (!focused) return 0;
    platform::SnapshotOptions options;
    options.onlyWindow = *focused;
    const auto windows = services_.windows.snapshot(options);
    if (windows.empty() || !windows.front().pid) return 0;
    // A negative process id is reported as 0, the same as no known owner.
    return std::max(*windows.front().pid, 0);
}

std::vector<platform::WindowInfo> ActivationTransfer::normalWindows(std::int32_t pid) const {
    std::vector<platform::WindowInfo> windows = services_.windows.snapshot();
    std::erase_if(windows, [pid](const platform::WindowInfo& w) {
        // A window without a type counts as normal. An unknown pid is an empty optional, which
        // compares unequal to any number, so such a window is removed as well.
        const bool normal = w.type == platform::WindowType::normal || w.type == platform::WindowType::none;
        return !w.managed || !normal || w.pid != pid;
    });
    return windows;
}

void ActivationTransfer::activateAndFocus(const std::string& appKey, std::uint32_t windowID, bool retryUntilFrontmost) {
    const SteadyTime now = timers_.now();
    const std::int32_t target = proxies_.targetPID(appKey);
    const bool active = services_.applicationActive && services_.applicationActive();
    if (!retryUntilFrontmost && active && target > 0) {
        perform(appKey, windowID);
        return;
    }
    // A request made at 1000 ms on this clock is valid up to and including 3500 ms.
    pending_ = Pending{appKey, windowID, now + kValidity};
    retryTask_ = timers_.after(kRetryDelays[0], [this, appKey, windowID] { retryStep(0, appKey, windowID); });
    perform(appKey, windowID);
}

void ActivationTransfer::perform(const std::string& appKey, std::uint32_t windowID) {
    const std::int32_t target = proxies_.targetPID(appKey);
    const std::int32_t frontmost = frontmostPID();
    std::int32_t yielding = services_.ownPID;
    const auto windows = target > 0 ? normalWindows(target) : std::vector<platform::WindowInfo>{};
    // all_of is true for an empty list and front needs an element, so the steps inside depend on
    // this test.
    if (!windows.empty()) {
        // Hidden: every normal window minimised. Shown again before it activates.
        if (std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.minimised; }))
            for (const auto& window : windows) services_.control.raise(window.id);
        // If process 900 is another proxy in front and the target is 700, the proxy of 900 is told
        // to yield to 700, and the target's proxy later hears that 900 gave way.
        if (frontmost >= 1 && frontmost != target) {
            if (const auto holder = proxies_.runningProxyWithPID(frontmost, {})) {
                ParentToProxyControl yield;
                yield.kind = ParentToProxyControl::Kind::yieldActivation;
                yield.targetPID = target;
                proxies_.send(yield, *holder);
                yielding = frontmost;
            }
        }
        // The application's own yield has no X11 form: the window manager moves the focus.
        services_.control.activate(windows.front().id);
    }
    // Without windows of the target there is nothing to activate yet: its proxy raises them when
    // told below (the channel keeps the message for a proxy that has not connected).
    ParentToProxyControl focus;
    focus.kind = ParentToProxyControl::Kind::focusWindows;
    if (windowID != 0) focus.windowID = windowID;
    // Here targetPID names the process that gives up the focus, not the one that gets it: the
    // proxy told to yield, or else the application itself.
    focus.targetPID = yielding;
    proxies_.send(focus, appKey);
}

void ActivationTransfer::retryStep(std::size_t index, const std::string& appKey, std::uint32_t windowID) {
    retryTask_.detach();
    // A request for another key, a clear or the end of the validity stops this chain, because
    // returning here schedules no further step.
    if (!pending_ || pending_->appKey != appKey || pending_->expiresAt < timers_.now()) return;
    const std::int32_t target = proxies_.targetPID(appKey);
    const std::int32_t frontmost = frontmostPID();
    // Both ids are 0 when unknown, so the target must be positive before equality means that the
    // focus has arrived.
    if (target > 0 && target == frontmost) {
        pending_.reset();
        return;
    }
    if (services_.applicationActive && services_.applicationActive())
        perform(appKey, windowID);
    else if (frontmost > 0 && proxies_.runningProxyWithPID(frontmost, {}))
        perform(appKey, windowID);
    // Otherwise an application of no concern holds the focus: no attempt while it does.

    if (index + 1 < kRetryDelays.size()) {
        // Step 0 runs at 60 ms and plans step 1 for 140 ms later, at about 200 ms. Step 3 is the
        // last and drops the request, even if part of its validity is left.
        retryTask_ = timers_.after(kRetryDelays[index + 1],
                                   [this, index, appKey, windowID] { retryStep(index + 1, appKey, windowID); });
    } else if (pending_ && pending_->appKey == appKey) {
        pending_.reset();
    }
}

void ActivationTransfer::clear() {
    pending_.reset();
    retryTask_.cancel();
}

void ActivationTransfer::forget(const std::string& appKey) {
    if (pending_ && pending_->appKey == appKey) clear();
}

void ActivationTransfer::noteParentResignedActive() {
    if (!pending_) return;
    const std::int32_t target = proxies_.targetPID(pending_->appKey);
    const std::int32_t frontmost = frontmostPID();
    // While no owner of the focus is known, the transfer may still arrive, so the request stays
    // pending.
    if (frontmost == 0) return;
    if (target > 0 && target == frontmost) clear();
}

bool ActivationTransfer::isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const {
    if (services_.applicationActive && services_.applicationActive()) return true;
    const std::int32_t frontmost = frontmostPID();
    if (frontmost <= 0) return false;
    // Without a session prefix the empty string is passed, with which every key begins, so a proxy
    // of any session counts.
    return proxies_.runningProxyWithPID(frontmost, sessionPrefix.value_or(std::string())).has_value();
}

}  // namespace quorvi::app
