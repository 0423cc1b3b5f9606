#pragma once

// The small guarded places a runtime keeps its state in. Each is shared by reference so that a
// task keeps what it uses alive after the runtime handle is gone.

#include "core/ffi/AbortHandle.hpp"
#include "core/ffi/DeliveryGate.hpp"
#include "core/ffi/SharedP2pLease.hpp"
#include "core/ffi/WanStopSignal.hpp"
#include "core/session/HostDiagSnapshot.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace quorvi::session {
class PeerSession;
}
namespace quorvi::quic {
class Endpoint;
}

namespace quorvi::ffi {

// How long each path of a smart connect may take. The peer-to-peer dial's time counts from the
// end of the endpoint's acquisition; the direct dials' from their own start.
struct DialTimings {
    std::chrono::milliseconds lan_shortcut{1800};
    std::chrono::milliseconds lan_direct{1200};
    std::chrono::milliseconds public_direct{2500};
    std::chrono::milliseconds p2p_head_start{180};  // only beside a LAN candidate
    std::chrono::milliseconds p2p_dial_cold{22000};  // the endpoint was not live at the start
    std::chrono::milliseconds p2p_dial_live{14000};
    std::chrono::milliseconds handshake{12000};
    std::chrono::milliseconds retry{22000};
};

// How long each path of a link diagnosis of a target may take.
struct DiagTimings {
    std::chrono::milliseconds lan_peer{1800};      // the host multicast DNS found
    std::chrono::milliseconds same_subnet{900};    // the ticket's address on a subnet of ours
    std::chrono::milliseconds p2p_dial{16000};     // from the end of the endpoint's acquisition
    std::chrono::milliseconds handshake{12000};    // after the peer-to-peer dial
};

// The runtime's one live session. The connect attempt's last generation check and the
// installation of its session happen under `mutex`, and a disconnect advances the connect
// generation under it, so a disconnect never lets a superseded attempt install its session.
struct SessionSlot {
    std::mutex mutex;
    std::shared_ptr<session::PeerSession> current;
    // The send backlogs of `current` (SessionSenders.hpp), set and cleared with it.
    std::shared_ptr<struct SessionSenders> senders;
    // Who answered the Hello of the session it names: set with every installation (none for a
    // host's client), it counts only while `of` is still `current`.
    struct Peer {
        std::string device_id;
        std::string device_name;
    };
    std::optional<Peer> peer;
    const session::PeerSession* peer_of = nullptr;
};

using GenerationCounter = std::atomic<std::uint64_t>;

// The facts the host answers to diagnosing clients.
struct HostDiagState {
    explicit HostDiagState(session::HostDiagSnapshot initial) : snapshot(std::move(initial)) {}

    std::shared_mutex mutex;
    session::HostDiagSnapshot snapshot;
};

// A text read and replaced whole (the host's connection string, the registration status).
class GuardedText {
public:
    explicit GuardedText(std::string initial) : text_(std::move(initial)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    // Replaces the text only when `allowed`, asked under the text's lock, says so.
    template <typename Allowed>
    bool set_if(Allowed&& allowed, std::string text) {
        std::lock_guard lock(mutex_);
        if (!allowed()) return false;
        text_ = std::move(text);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The abort handle of the one task of a kind in flight (connect attempt or diagnosis), and the
// gate its own callbacks pass: aborting the task closes the gate, so that none of its callbacks
// runs once the abort has returned.
struct AbortSlot {
    std::mutex mutex;
    AbortHandle handle;
    std::shared_ptr<DeliveryGate> gate;
};

// The host's LAN listener while the host runs, and the gate every callback of that run passes
// (its status texts and its clients' sessions): the stop closes it, so that nothing of the host
// is called once the stop has returned.
struct HostEndpointSlot {
    HostEndpointSlot();
    ~HostEndpointSlot();

    std::mutex mutex;
    std::unique_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<DeliveryGate> gate;
};

// The host's lease of the shared peer-to-peer endpoint while its WAN side runs.
struct HostLeaseSlot {
    std::mutex mutex;
    std::optional<SharedP2pHostLease> lease;
};

// The sender of the stop signal of the WAN side's current start.
struct WanStopSlot {
    std::mutex mutex;
    std::optional<WanStopSender> sender;
};

}  // namespace quorvi::ffi
