/*
 * Installs a session in a runtime's slot and runs the coroutines that pass its traffic to the
 * application's callbacks. The slot changes hands under its mutex, while closing sessions and
 * calling back happen outside it. The control, video and audio pumps share ownership of one
 * Attachment; the link monitor refers to it weakly. The control pump also cleans up: when its
 * channel ends it marks the attachment dead, empties the slot if the session is still there,
 * releases the lease and then reports the disconnect.
 */
#include "core/ffi/SessionAttachment.hpp"

#include "core/ffi/ControlEventJson.hpp"
#include "core/ffi/LinkMonitor.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionSenders.hpp"
#include "core/ffi/TextCallback.hpp"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;
using session::PeerSession;

namespace {

// What every pump of one attachment shares.
struct Attachment {
    AttachPoint point;
    std::shared_ptr<PeerSession> session;
    SessionCallbacks callbacks;
    // Held while the session runs; only the control pump lets go of it.
    std::optional<SharedP2pClientLease> lease;
    std::atomic<bool> alive{true};

    bool is_current() {
        std::lock_guard lock(point.slot->mutex);
        return point.slot->current == session;
    }

    void emit_control(const ControlEventJson& event) {
        if (callbacks.control == nullptr) return;
        // The pass is a named local so that it is held until the callback has returned; a
        // temporary would be gone before the call.
        const auto pass = point.gate->enter();
        if (pass) emit_control_json(callbacks.control, callbacks.context, event);
    }

    void emit_link(const transport::LinkTelemetry& link) { emit_control(link_quality_event(link, session->peer_os())); }
};

asio::awaitable<void> control_pump(std::shared_ptr<Attachment> a, session::EnvelopeReceiver receiver,
                                   std::string disconnected_text) {
    while (auto envelope = co_await receiver.receive()) {
        // Keeps receiving without a callback, because the end of this loop is what starts the
        // cleanup below.
        if (a->callbacks.control == nullptr) continue;
        const auto json = envelope_to_json(*envelope);
        const auto pass = a->point.gate->enter();
        if (pass) ffi::emit_status(a->callbacks.control, a->callbacks.context, json);
    }
    a->alive.store(false);
    bool was_current = false;
    {
        std::lock_guard lock(a->point.slot->mutex);
        // After a replacement the slot holds the newer session, which this cleanup must not throw
        // out.
        if (a->point.slot->current == a->session) {
            a->point.slot->current.reset();
            a->point.slot->senders.reset();
            was_current = true;
        }
    }
    // Released by hand: the video and audio pumps may still own the attachment, and the lease
    // would otherwise last until the slower of them ends.
    a->lease.reset();
    if (was_current) emit_status(*a->point.gate, a->callbacks.status, a->callbacks.context, disconnected_text);
}

asio::awaitable<void> video_pump(std::shared_ptr<Attachment> a, session::VideoFrameReceiver receiver) {
    const auto callback = a->callbacks.video;
    while (auto frame = co_await receiver.receive()) {
        if (callback == nullptr) continue;
        const auto pass = a->point.gate->enter();
        if (!pass) continue;
        // A view into the frame, which is destroyed at the end of this iteration, so the
        // application may use the pointer only during the call.
        const auto bytes = frame->payload.span();
        callback(a->callbacks.context, frame->codec, frame->flags, frame->window_id, frame->timestamp_us, frame->width,
                 frame->height, bytes.data(), bytes.size());
    }
}

asio::awaitable<void> audio_pump(std::shared_ptr<Attachment> a, session::AudioFrameReceiver receiver) {
    while (auto frame = co_await receiver.receive()) {
        const auto bytes = frame->payload.span();
        // Reads the slot again for each frame, so a callback changed during the session applies
        // from the next frame on.
        call_through(*a->point.gate, a->point.audio->get(), frame->codec, frame->flags, frame->channels,
                     frame->sample_rate, frame->timestamp_us, bytes.data(), bytes.size());
    }
}

// Holds its attachment only while it reads or reports: a session whose pumps have ended is
// released at once, not kept (with its connection, queues and tasks) until the next tick.
class SessionLinkWatch : public LinkWatch {
public:
    explicit SessionLinkWatch(const std::shared_ptr<Attachment>& a) : a_(a), timer_(*a->point.io) {}

    asio::awaitable<void> tick() override {
        held_.reset();
        timer_.expires_after(kLinkMonitorInterval);
        co_await timer_.async_wait(asio::use_awaitable);
    }
    bool attached() override {
        // Takes the ownership that telemetry() and report() rely on: both dereference held_
        // unchecked, so they may be called only after this returned true and before the next
        // tick() drops it.
        held_ = a_.lock();
        return held_ && held_->alive.load() && held_->is_current();
    }
    transport::LinkTelemetry telemetry() override { return held_->session->link_telemetry(); }
    void report(const transport::LinkTelemetry& link) override { held_->emit_link(link); }

private:
    std::weak_ptr<Attachment> a_;
    std::shared_ptr<Attachment> held_;
    asio::steady_timer timer_;
};

asio::awaitable<void> link_monitor(std::weak_ptr<Attachment> a, transport::LinkTelemetry first) {
    auto attachment = a.lock();
    if (!attachment) co_return;
    SessionLinkWatch watch(attachment);
    // Without this reset the coroutine's frame would own the attachment for as long as the monitor
    // runs, defeating the weak pointer.
    attachment.reset();
    co_await run_link_monitor(watch, first);
}

}  // namespace

AttachPoint AttachPoint::of(QuorviRuntime& runtime) {
    // Only the io_context is a plain pointer; it must outlive the pumps that run on it.
    return AttachPoint{&runtime.async_runtime, runtime.session, runtime.audio_callback, runtime.delivery_gate};
}

void emit_status(DeliveryGate& gate, StatusCallback callback, void* context, std::string_view text) noexcept {
    if (callback == nullptr || text.empty()) return;
    const auto pass = gate.enter();
    if (pass) ffi::emit_status(callback, context, text);
}

bool attach_session_callbacks(const AttachPoint& point, std::shared_ptr<PeerSession> session,
                              session::IncomingChannels incoming, SessionCallbacks callbacks, std::string connected_text,
                              std::string_view disconnected_text, const Attempt* attempt,
                              std::optional<SharedP2pClientLease> lease, std::optional<SessionSlot::Peer> peer) {
    auto senders = make_session_senders(*point.io, session);
    bool installed = false;
    std::shared_ptr<PeerSession> replaced;
    {
        std::lock_guard lock(point.slot->mutex);
        if (attempt == nullptr || attempt->is_current()) {
            // The old session is moved out rather than released here, so that closing it waits
            // until the mutex is free.
            replaced = std::exchange(point.slot->current, session);
            point.slot->senders = std::move(senders);
            point.slot->peer = std::move(peer);
            point.slot->peer_of = session.get();
            installed = true;
        }
    }
    if (replaced) replaced->close();
    if (!installed) {
        session->close();
        return false;
    }

    auto a = std::make_shared<Attachment>(point, session, callbacks, std::move(lease));
    // A disconnect right after the installation: its session is closed already, so it says
    // nothing. The attempt's gate keeps the connected text from arriving after a later attempt
    // or a disconnect has returned.
    std::optional<DeliveryGate::Pass> attempt_pass;
    if (attempt != nullptr && attempt->gate) attempt_pass.emplace(attempt->gate->enter());
    // Without an attempt this is true. With one, a gate that refuses entry makes it false, and so
    // does an attempt superseded since the installation. The pass is held until this function
    // returns, so it covers both the connected text and the link event.
    const bool still_wanted =
        attempt == nullptr || ((!attempt_pass || *attempt_pass) && attempt->is_current());
    if (still_wanted) emit_status(*point.gate, callbacks.status, callbacks.context, connected_text);
    const auto first = session->link_telemetry();
    if (still_wanted) a->emit_link(first);

    // Spawned after the connected text, so nothing the pumps deliver can precede it. They start
    // even when the attempt is no longer wanted, since the control pump has to release the lease.
    asio::co_spawn(*point.io, control_pump(a, std::move(incoming.control), std::string(disconnected_text)),
                   asio::detached);
    asio::co_spawn(*point.io, video_pump(a, std::move(incoming.video)), asio::detached);
    asio::co_spawn(*point.io, audio_pump(a, std::move(incoming.audio)), asio::detached);
    asio::co_spawn(*point.io, link_monitor(std::weak_ptr<Attachment>(a), first), asio::detached);
    return true;
}

}  // namespace quorvi::ffi
