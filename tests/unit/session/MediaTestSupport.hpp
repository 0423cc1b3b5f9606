#pragma once

// Helpers for the media and file stream tests: raw streams on a session's connection, synthetic
// frames, the file events the application gets, and a capture of the core's log records.

#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/VideoFrame.hpp"
#include "core/session/files/BlobStreamHeader.hpp"
#include "tests/unit/session/SessionTestSupport.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvi::session::testing {

// Registers the "quorvi" logger with a sink of its own until released.
class LogCapture {
public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        auto logger = std::make_shared<spdlog::logger>("quorvi", sink);
        logger->set_level(spdlog::level::trace);
        logger->set_pattern("%l %v");
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop("quorvi"); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        if (auto logger = spdlog::get("quorvi")) logger->flush();
        return out_.str();
    }

private:
    std::ostringstream out_;
};

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A unidirectional stream opened on `backend`, nothing written yet.
inline transport::BackendSendStream open_raw_uni(nettest::TestRuntime& rt, transport::SessionBackend backend) {
    return expect_ok(rt.run(backend.open_uni()), "open_uni");
}

inline void write_raw(nettest::TestRuntime& rt, transport::BackendSendStream& stream, std::span<const std::uint8_t> bytes) {
    require(rt.run(stream.write_all(bytes)), "write");
}

inline protocol::VideoFrame video_frame(std::uint32_t window, bool keyframe, std::uint64_t ts, std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    // An Annex-B start code, then a pattern that tells frames apart.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>((ts * 31 + i * 7 + window) & 0xFF);
    if (size >= 4) payload[0] = payload[1] = payload[2] = 0, payload[3] = 1;
    return protocol::VideoFrame{protocol::kVideoCodecH264, static_cast<std::uint8_t>(keyframe ? 1 : 0), window, ts,
                                1280, 720, protocol::SharedBytes::from_vector(std::move(payload))};
}

inline protocol::AudioFrame audio_frame(std::uint64_t ts, bool keep, std::size_t size = 64) {
    std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(ts));
    return protocol::AudioFrame{protocol::kAudioCodecPcm16, static_cast<std::uint8_t>(keep ? 0x02 : 0), 2, 48000, ts,
                                protocol::SharedBytes::from_vector(std::move(payload))};
}

inline protocol::SharedBytes encoded_audio(std::uint64_t ts, bool keep) {
    return expect_ok(audio_frame(ts, keep).encode_frame(), "encode audio");
}

// The next file event on the application's control queue (other envelopes are skipped).
inline std::optional<protocol::FileDropAction> next_drop(nettest::TestRuntime& rt, EnvelopeReceiver& rx,
                                                         std::chrono::milliseconds within = 5s) {
    for (;;) {
        auto envelope = next_item(rt, rx, within);
        if (!envelope) return std::nullopt;
        if (auto* drop = std::get_if<protocol::FileDropAction>(&envelope->payload)) {
            EXPECT_EQ(envelope->seq, 0u);
            return *drop;
        }
    }
}

// Waits, in steps of 10 ms, until `condition` holds; false when it did not within `within`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace quorvi::session::testing
