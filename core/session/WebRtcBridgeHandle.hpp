#pragma once

// The session's grip on a running WebRTC data-channel bridge, and the slot that holds it.
// Every operation returns at once: the bridge takes work into its own queue or declines it.

#include "core/protocol/SharedBytes.hpp"
#include "core/session/SessionState.hpp"
#include "core/transport/LinkTelemetry.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace quorvi::session {

class WebRtcBridgeHandle {
public:
    virtual ~WebRtcBridgeHandle() = default;

    // Marks the bridge inactive at once, so that every user of the handle sees it as such, and
    // offers it the shutdown command without waiting.
    virtual void stop() = 0;
    // One control envelope without its length prefix; true when the bridge queued it for its
    // control channel, false when the caller must use QUIC.
    virtual bool try_send_control_payload(protocol::SharedBytes payload) = 0;
    // One encoded media frame (kind 1 video, 2 audio); true when the bridge took charge of it
    // (sent, queued or dropped by its own rules), false when the caller must use QUIC.
    virtual bool try_send_media(std::uint8_t kind, protocol::SharedBytes frame) = 0;
    virtual void add_remote_ice_candidate(std::string candidate) = 0;
    // The bridge's link, or nothing while no data channel is open.
    virtual std::optional<transport::LinkTelemetry> link_telemetry() const = 0;
};

// At most one bridge per session. Readers hold the lock only while they hand the handle one
// item; writers only while they swap the content.
class WebRtcBridgeSlot {
public:
    // Stores a handle; one still in the slot is released (which ends its loop).
    void install(std::shared_ptr<WebRtcBridgeHandle> handle);

    // A new offer from the peer: the next offer number, taken while the bridge in the slot (if
    // any) is stopped. Only the acceptance of the latest offer may answer and install.
    std::uint64_t begin_offer();
    bool is_latest_offer(std::uint64_t offer) const;
    // When `offer` is still the latest: hands the handle every candidate buffered in `pending`,
    // in arrival order, and stores it, all under the write lock, so that a candidate arriving
    // meanwhile either is buffered before the drain or finds the handle. False (nothing stored,
    // nothing drained) for an older offer.
    bool install_for_offer(std::uint64_t offer, std::shared_ptr<WebRtcBridgeHandle> handle, PendingIceCandidates& pending);
    // Takes the handle out, marks it inactive and offers it the shutdown command. An acceptance
    // still running then (FallbackRelay, the session's end) answers and installs nothing.
    void stop_bridge();

    // Runs `f` with the installed handle (nullptr when empty) under the read lock.
    template <typename F>
    decltype(auto) with_handle(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(handle_.get());
    }

    bool empty() const;

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<WebRtcBridgeHandle> handle_;
    std::uint64_t latest_offer_ = 0;
};

}  // namespace quorvi::session
