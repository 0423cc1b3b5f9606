/*
 * Carries outgoing media frames from the queues to the WebRTC bridge or to QUIC streams. Both
 * tasks work in batches: next_batch takes all that is waiting, a rule marks the frames that a
 * backlog has made useless, and the rest are offered to the bridge first. A frame the bridge does
 * not take must pass the upgrade hold before it is written to a stream the task owns and opens on
 * demand. The video task also shares two window sets with code outside it, adding windows whose
 * write came too late and clearing the congestion mark at their next keyframe sent over QUIC.
 */
#include "core/session/MediaSenders.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/session/LinkDescription.hpp"
#include "core/session/UniStreamType.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using protocol::SharedBytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBatchReserve = 16;
// The window id takes 4 bytes from offset 3 and so ends at byte 7. A shorter frame must be skipped
// before its flags or window are read.
constexpr std::size_t kVideoMinFrame = 7;
constexpr std::size_t kAudioBacklogLimit = 15;
constexpr std::size_t kAudioBacklogKept = 8;
constexpr auto kKeyframeHoldWait = std::chrono::milliseconds(120);
// Kinds as try_send_media takes them, apart from the UniStreamType byte that opens a QUIC stream.
constexpr std::uint8_t kBridgeVideo = 1;
constexpr std::uint8_t kBridgeAudio = 2;

// Reads without a length check; callers compare with kVideoMinFrame first. audio_keep below checks
// for itself, as audio frames are not filtered by length, and a frame too short to hold flags
// counts as unmarked.
bool is_video_keyframe(const SharedBytes& f) { return (f[1] & protocol::kVideoFlagKeyframe) != 0; }
std::uint32_t video_window(const SharedBytes& f) { return protocol::load_u32_be(f.span(), 3); }
bool audio_keep(const SharedBytes& f) { return f.size() >= 2 && (f[1] & protocol::kAudioFlagKeepUnderCongestion) != 0; }

// Waits for the next frame and takes every frame already queued with it; false once the queue
// has finished.
asio::awaitable<bool> next_batch(BytesReceiver& queue, std::vector<SharedBytes>& batch) {
    // Clearing keeps the capacity, so one vector serves all batches. Just the first receive can
    // suspend; the loop after it takes what is there and stops at the first miss.
    batch.clear();
    auto first = co_await queue.receive();
    if (!first) co_return false;
    batch.push_back(*std::move(first));
    while (auto more = queue.try_receive()) batch.push_back(*std::move(more));
    co_return true;
}

bool offer_to_bridge(const WebRtcBridgeSlot& slot, std::uint8_t kind, const SharedBytes& frame) {
    // False means either no bridge or a bridge that did not take the frame. Callers treat both
    // alike and turn to QUIC.
    return slot.with_handle([&](WebRtcBridgeHandle* handle) { return handle != nullptr && handle->try_send_media(kind, frame); });
}

// The instant the hold lasts until, when it lies in the future.
std::optional<Clock::time_point> active_hold(const UpgradeHold& hold) {
    // A hold whose time has passed counts as none, so it ends by itself without anyone clearing
    // it.
    auto until = hold.get();
    if (until && *until > Clock::now()) return until;
    return std::nullopt;
}

// Opens a stream and writes its kind byte; nothing when either fails.
asio::awaitable<std::optional<transport::BackendSendStream>> open_media_stream(transport::SessionBackend& backend,
                                                                                UniStreamType kind) {
    auto opened = co_await backend.open_uni();
    if (!opened) co_return std::nullopt;
    // The kind byte has to go out before any frame, because frames follow one another on the
    // stream with nothing else between them.
    const std::array<std::uint8_t, 1> kind_byte{static_cast<std::uint8_t>(kind)};
    if (!co_await opened->write_all(kind_byte)) co_return std::nullopt;
    co_return *std::move(opened);
}

// Late means the deadline ended the write, possibly in the middle of a frame, so nothing more may
// follow on that stream.
enum class WriteOutcome : std::uint8_t { Written, Late, Failed };

asio::awaitable<WriteOutcome> write_with_deadline(transport::BackendSendStream& stream, const SharedBytes& frame,
                                                  std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto racing = stream.write_all(frame.span()) || timer.async_wait(asio::use_awaitable);
    auto result = co_await std::move(racing);
    // Index 0 is the write and 1 the timer; whichever finishes first cancels the other. A write
    // that fails before the deadline still finishes first and is told apart by its result.
    if (result.index() == 1) co_return WriteOutcome::Late;
    co_return std::get<0>(result) ? WriteOutcome::Written : WriteOutcome::Failed;
}

// The hold for a video frame: true when the frame is to be sent over QUIC now. A delta frame is
// skipped at once; a keyframe waits up to 120 ms for the hold to end, is offered to the bridge
// again, and is skipped if the hold still lasts.
asio::awaitable<bool> pass_video_hold(const VideoSenderInputs& in, const SharedBytes& frame, bool keyframe) {
    auto until = active_hold(*in.upgrade_hold);
    if (!until) co_return true;
    if (!keyframe) co_return false;
    // Waits for the shorter of the two: a hold with 50 ms left costs 50 ms, one with 800 ms left
    // costs 120 ms. The whole video task stands still meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::min<Clock::duration>(*until - Clock::now(), kKeyframeHoldWait));
    co_await timer.async_wait(asio::use_awaitable);
    // False here means the bridge has the frame; sending it over QUIC too would deliver it twice.
    if (offer_to_bridge(*in.bridge, kBridgeVideo, frame)) co_return false;
    // Reads the hold again instead of using `until`, since it may have been cleared or moved
    // during the wait.
    co_return !active_hold(*in.upgrade_hold);
}

}  // namespace

std::chrono::milliseconds frame_write_deadline(transport::LinkMode mode, bool keyframe) {
    using std::chrono::milliseconds;
    if (mode == transport::LinkMode::WanRelay) return keyframe ? milliseconds(2000) : milliseconds(1000);
    return keyframe ? milliseconds(4000) : milliseconds(2500);
}

std::vector<bool> superseded_video_frames(const std::vector<SharedBytes>& batch) {
    std::vector<bool> superseded(batch.size(), false);
    std::set<std::uint32_t> later_keyframes;
    // Walks from the newest frame back, so the set holds the windows with a keyframe further on.
    // For one window, delta, key, delta, key, delta gives true, true, true, false, false. The
    // lookup comes before the insert, or a keyframe would supersede itself.
    for (std::size_t i = batch.size(); i-- > 0;) {
        const auto& f = batch[i];
        if (f.size() < kVideoMinFrame) continue;
        const auto window = video_window(f);
        superseded[i] = later_keyframes.contains(window);
        if (is_video_keyframe(f)) later_keyframes.insert(window);
    }
    return superseded;
}

std::vector<bool> audio_backlog_kept(const std::vector<SharedBytes>& batch) {
    std::vector<bool> kept(batch.size(), true);
    if (batch.size() < kAudioBacklogLimit) return kept;
    // In a batch of 20, frames 0 to 11 stay only with the keep flag, and 12 to 19 stay regardless.
    for (std::size_t i = 0; i + kAudioBacklogKept < batch.size(); ++i) kept[i] = audio_keep(batch[i]);
    return kept;
}

asio::awaitable<void> run_video_sender(VideoSenderInputs in) {
    std::map<std::uint32_t, transport::BackendSendStream> window_streams;
    std::vector<SharedBytes> batch;
    batch.reserve(kBatchReserve);
    // Windows that lost superseded frames in the current batch; their stream is replaced when
    // their next frame goes to QUIC.
    std::set<std::uint32_t> restart_windows;
    while (co_await next_batch(in.queue, batch)) {
        restart_windows.clear();
        const auto superseded = superseded_video_frames(batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const SharedBytes& frame = batch[i];
            if (frame.size() < kVideoMinFrame) continue;
            const std::uint32_t window = video_window(frame);
            const bool keyframe = is_video_keyframe(frame);
            if (superseded[i]) {
                restart_windows.insert(window);
                continue;
            }
            if (offer_to_bridge(*in.bridge, kBridgeVideo, frame)) continue;
            if (!co_await pass_video_hold(in, frame, keyframe)) continue;
            // Tested for keyframes alone, so a delta frame leaves the congestion mark in place.
            if (keyframe && in.congested_windows->erase(window)) restart_windows.insert(window);
            if (restart_windows.erase(window) != 0) {
                // Taking the node out of the map makes the lookup below miss and open a new
                // stream. After a missed deadline there is no stream left, and nothing is reset.
                if (auto node = window_streams.extract(window)) node.mapped().reset(0);
            }
            auto stream = window_streams.find(window);
            if (stream == window_streams.end()) {
                auto opened = co_await open_media_stream(in.backend, UniStreamType::Video);
                if (!opened) break;  // the rest of the batch is dropped; the next batch tries again
                stream = window_streams.emplace(window, *std::move(opened)).first;
            }
            // The mode is read for each frame, so the limit follows a link that moves between
            // relay and direct.
            const auto deadline = frame_write_deadline(backend_link_mode(in.backend), keyframe);
            switch (co_await write_with_deadline(stream->second, frame, deadline)) {
                case WriteOutcome::Written:
                    break;
                case WriteOutcome::Late:
                    stream->second.reset(0);
                    window_streams.erase(stream);
                    in.awaiting_keyframe->insert(window);
                    in.congested_windows->insert(window);
                    break;
                case WriteOutcome::Failed:
                    // The window sets stay untouched here; the window's next frame bound for QUIC
                    // opens a new stream.
                    window_streams.erase(stream);
                    break;
            }
        }
    }
}

asio::awaitable<void> run_audio_sender(AudioSenderInputs in) {
    std::optional<transport::BackendSendStream> audio_stream;
    std::vector<SharedBytes> batch;
    batch.reserve(kBatchReserve);
    while (co_await next_batch(in.queue, batch)) {
        const auto kept = audio_backlog_kept(batch);
        if (batch.size() >= kAudioBacklogLimit && audio_stream) {
            // Resetting gives up old audio still waiting on the stream, which would otherwise go
            // out ahead of the frames kept.
            audio_stream->reset(0);
            audio_stream.reset();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const SharedBytes& frame = batch[i];
            if (!kept[i]) continue;
            if (offer_to_bridge(*in.bridge, kBridgeAudio, frame)) continue;
            if (active_hold(*in.upgrade_hold) && !audio_keep(frame)) continue;
            if (!audio_stream) {
                audio_stream = co_await open_media_stream(in.backend, UniStreamType::Audio);
                if (!audio_stream) break;
            }
            // Audio writes have no deadline. A failed frame is not sent again, and the next one
            // opens a new stream.
            if (!co_await audio_stream->write_all(frame.span())) audio_stream.reset();
        }
    }
}

void start_media_senders(const asio::any_io_executor& executor, VideoSenderInputs video, AudioSenderInputs audio) {
    // Each task owns its inputs, so the shared sets, bridge slot and hold live as long as it runs.
    asio::co_spawn(executor, run_video_sender(std::move(video)), asio::detached);
    asio::co_spawn(executor, run_audio_sender(std::move(audio)), asio::detached);
}

}  // namespace quorvi::session
