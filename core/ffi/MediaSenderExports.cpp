// The media and file senders of the C interface: video and audio frames and dropped files go
// to the current session without the control path.

#include "core/ffi/CText.hpp"
#include "core/ffi/CongestionNotice.hpp"
#include "core/ffi/ControlEventJson.hpp"
#include "core/ffi/ControlSend.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/FileBlobTask.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/TextCallback.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/session/PeerSession.hpp"
#include "core/session/files/CancelledBlobs.hpp"

#include <boost/asio/io_context.hpp>

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

// Typed as a byte to compare directly with the result of the video submit.
constexpr std::uint8_t kCongested = QUORVI_NOTICE;
constexpr std::size_t kMaxAudioPayload = 65535;

bool is_video_codec(std::uint8_t codec) { return codec == 1 || codec == 2; }
bool is_audio_codec(std::uint8_t codec) { return codec >= 1 && codec <= 3; }

// Tells the host application that a window's video is congested. The claim on the runtime's last
// notice time comes first, so that a run of congested frames does not have to mean a notice for
// each of them.
void notice_congestion(QuorviRuntime& runtime, std::uint32_t window_id) {
    if (!claim_congestion_notice(runtime.last_congestion_notice_ms, congestion_clock_ms())) return;
    const auto host = runtime.host_control_callback->get();
    if (!host) return;
    // The pass is held until the callback returns. Once silence_callbacks has closed this gate, no
    // pass is given and the notice is dropped.
    const auto pass = runtime.delivery_gate->enter();
    if (pass) emit_control_json(host.callback, host.context, CongestionHintEvent{window_id});
}

}  // namespace

extern "C" int32_t quorvi_send_video_frame(QuorviRuntime* runtime, uint8_t codec, uint8_t flags, uint32_t window_id,
                                           uint64_t timestamp_us, uint16_t width, uint16_t height, const uint8_t* data,
                                           size_t len) noexcept {
    // Null pointers, an empty frame and an oversized one all answer QUORVI_E_NULL; an unknown
    // codec answers QUORVI_E_ARG1 and a missing session QUORVI_E_ARG2. The arguments are checked
    // first, so a bad frame gets the same answer with or without a session.
    return guarded<std::int32_t>(QUORVI_E_ARG2, [&]() -> std::int32_t {
        // A frame the receiver would refuse is not sent at all.
        if (runtime == nullptr || data == nullptr || len == 0 || len > protocol::kMaxVideoFramePayload) return QUORVI_E_NULL;
        if (!is_video_codec(codec)) return QUORVI_E_ARG1;
        // `current` keeps its own hold on the session, so a disconnect on another thread cannot
        // destroy it during the submit.
        auto current = current_session(*runtime->session);
        if (!current) return QUORVI_E_ARG2;
        // The frame gets its own copy of the pixels' encoded bytes, because the caller may reuse
        // its buffer as soon as this call returns.
        const protocol::VideoFrame frame{codec, flags, window_id, timestamp_us, width, height,
                                         protocol::SharedBytes::copy_of({data, len})};
        const auto result = session::PeerSession::submit_video_frame_realtime(
            current->session, runtime->async_runtime.get_executor(), frame);
        // The congested result is also returned to the caller, so one frame can give both the
        // return value QUORVI_NOTICE and a callback made on this thread before the return.
        if (result == kCongested) notice_congestion(*runtime, window_id);
        return result;
    });
}

extern "C" int32_t quorvi_send_audio_frame(QuorviRuntime* runtime, uint8_t codec, uint8_t flags, uint8_t channels,
                                           uint32_t sample_rate, uint64_t timestamp_us, const uint8_t* data,
                                           size_t len) noexcept {
    return guarded<std::int32_t>(QUORVI_E_ARG2, [&]() -> std::int32_t {
        if (runtime == nullptr || data == nullptr || len == 0 || len > kMaxAudioPayload) return QUORVI_E_NULL;
        if (!is_audio_codec(codec)) return QUORVI_E_ARG1;
        auto current = current_session(*runtime->session);
        if (!current) return QUORVI_E_ARG2;
        // Unlike the video submit, this one yields no result here: 0 means the frame was handed to
        // the session's audio sender, not that it was sent.
        current->senders->audio->submit(protocol::AudioFrame{codec, flags, channels, sample_rate, timestamp_us,
                                                             protocol::SharedBytes::copy_of({data, len})});
        return 0;
    });
}

extern "C" int32_t quorvi_send_file_blob(QuorviRuntime* runtime, uint32_t window_id, const char* blob_id,
                                         const char* file_name, const char* local_path, float x, float y) noexcept {
    // The texts are checked in argument order, so with a bad id and a bad path the answer is
    // QUORVI_E_ARG1. A missing session is QUORVI_E_OTHER, as the three argument codes are taken.
    return guarded<std::int32_t>(QUORVI_E_OTHER, [&]() -> std::int32_t {
        if (runtime == nullptr || blob_id == nullptr || file_name == nullptr || local_path == nullptr) return QUORVI_E_NULL;
        auto id = utf8_text(blob_id);
        if (!id) return QUORVI_E_ARG1;
        auto name = utf8_text(file_name);
        if (!name) return QUORVI_E_ARG2;
        auto path = utf8_text(local_path);
        if (!path) return QUORVI_E_ARG3;
        auto current = current_session(*runtime->session);
        if (!current) return QUORVI_E_OTHER;
        // The request owns copies of the three strings, since the task may still run after the
        // caller has freed its own. 0 says only that the task was started; a later failure does
        // not show in the return value.
        spawn_file_blob_task(runtime->async_runtime, current->session,
                             FileBlobRequest{window_id, x, y, std::string(*id), std::string(*name), std::string(*path)});
        return 0;
    });
}

// Works by blob id alone, without a runtime or a check for a current session. The answer is 0
// whether or not a transfer with that id is known.
extern "C" int32_t quorvi_cancel_file_blob(const char* blob_id) noexcept {
    return guarded<std::int32_t>(QUORVI_E_NULL, [&]() -> std::int32_t {
        if (blob_id == nullptr) return QUORVI_E_NULL;
        auto id = utf8_text(blob_id);
        if (!id) return QUORVI_E_ARG1;
        session::files::cancel_incoming_blob(*id);
        return 0;
    });
}
