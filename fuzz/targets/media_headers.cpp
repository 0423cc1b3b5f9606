// Fuzz target of the video and audio header readers: whatever the bytes, a reader either refuses
// them or returns fields that encode back to the same header bytes (the reserved byte aside).

#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/protocol/VideoFrame.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace quorvi::protocol;

// Aborting is what libFuzzer records as a crash with its input, and unlike assert it still fires
// when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// Only a.size() bounds the loop, so b must be at least as long; both callers pass prefixes of
// equal length.
bool same_except(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t skip) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i != skip && a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    // The readers see only a header: the declared payload may be longer than the input, so the
    // size is checked against the header length alone.
    if (const auto video = VideoFrame::decode_header(in)) {
        check(size >= kVideoFrameHeaderLen && video->payload_len <= kMaxVideoFramePayload);
        // Re-encode with a payload of the declared length when that is small enough to build.
        if (video->payload_len <= 1 << 16) {
            // The payload is zero-filled because only its length reaches the comparisons below.
            const VideoFrame frame{video->codec, video->flags, video->window_id, video->timestamp_us,
                                   video->width, video->height,
                                   SharedBytes::from_vector(std::vector<std::uint8_t>(video->payload_len))};
            const auto encoded = frame.encode_frame();
            check(encoded.size() == kVideoFrameHeaderLen + video->payload_len);
            check(same_except(encoded.span().first(kVideoFrameHeaderLen), in.first(kVideoFrameHeaderLen), 2));
            // Compares whole optionals, so a refusal of the re-encoded frame fails here too.
            check(VideoFrame::decode_header(encoded) == video);
        }
    } else {
        // The size test comes first so that short input is never indexed. The length is
        // big-endian: bytes 19 to 22 holding 0, 1, 0, 0 give 65536.
        check(size < kVideoFrameHeaderLen || (in[0] != 1 && in[0] != 2) ||
              ((std::uint32_t{in[19]} << 24 | std::uint32_t{in[20]} << 16 | std::uint32_t{in[21]} << 8 |
                in[22]) > kMaxVideoFramePayload));
    }

    if (const auto audio = AudioFrame::decode_header(in)) {
        check(size >= kAudioFrameHeaderLen && audio->codec >= 1 && audio->codec <= 3);
        const AudioFrame frame{audio->codec, audio->flags, audio->channels, audio->sample_rate,
                               audio->timestamp_us,
                               SharedBytes::from_vector(std::vector<std::uint8_t>(audio->payload_len))};
        const auto encoded = frame.encode_frame();
        check(encoded.has_value() && encoded->size() == kAudioFrameHeaderLen + audio->payload_len);
        check(same_except(encoded->span().first(kAudioFrameHeaderLen), in.first(kAudioFrameHeaderLen), 3));
    } else {
        // A full header with codec 1 to 3 must be accepted whatever its other bytes; no length
        // limit excuses a refusal, unlike for video.
        check(size < kAudioFrameHeaderLen || in[0] < 1 || in[0] > 3);
    }
    return 0;
}
