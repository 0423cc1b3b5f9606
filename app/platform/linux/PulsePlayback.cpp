/*
 * Plays interleaved float samples through one PulseAudio stream and reports each buffer once the
 * server has read past it. `open` builds a stream object and connects it; `write` queues samples
 * with their end offset, and the timing reply it requests releases finished buffers through the
 * caller's queue. The main loop's lock guards the stream and the pending list, since callers and
 * the loop's thread both use them. A lost stream stays down until `restart`, which builds a new
 * one.
 */
#include "app/platform/linux/PulsePlayback.hpp"

#include "app/platform/linux/PulseContext.hpp"

#include <deque>

namespace quorvi::app::platform {

namespace {

constexpr pa_usec_t kTargetLatencyUs = 50'000;

class PulsePlaybackStream final : public AudioPlaybackStream {
public:
    PulsePlaybackStream(std::uint32_t rate, int channels, PostToQueue post, std::function<void()> onChange)
        : pulse_("Quorvi"), post_(std::move(post)), onChange_(std::move(onChange)) {
        spec_.format = PA_SAMPLE_FLOAT32LE;
        spec_.rate = rate;
        spec_.channels = static_cast<std::uint8_t>(channels);
    }
    // The stream goes before the context it belongs to. The lock's scope ends with this body,
    // before `pulse_` is destroyed and takes the same lock to disconnect.
    ~PulsePlaybackStream() override {
        PulseContext::Lock lock(pulse_);
        dropStream();
    }
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    bool connect(std::string& error) {
        PulseContext::Lock lock(pulse_);
        return connectLocked(error);
    }

    bool isRunning() override {
        PulseContext::Lock lock(pulse_);
        return runningLocked();
    }

    // Leaves a running stream untouched, its queued audio included; otherwise it replaces the
    // stream and, if needed, the connection, and blocks until that succeeds or fails.
    bool restart() override {
        PulseContext::Lock lock(pulse_);
        if (runningLocked()) return true;
        std::string error;
        return connectLocked(error);
    }

    bool isCorked() override {
        PulseContext::Lock lock(pulse_);
        return corked_;
    }

    void setCorked(bool corked) override {
        PulseContext::Lock lock(pulse_);
        if (!runningLocked() || corked == corked_) return;
        // Records the requested state at once, without waiting for the server to confirm it, so
        // `isCorked` reflects the last accepted request.
        corked_ = corked;
        if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    }

    void write(std::vector<float> interleaved, std::function<void()> consumed) override {
        PulseContext::Lock lock(pulse_);
        if (!runningLocked() || interleaved.empty()) return;
        const std::size_t bytes = interleaved.size() * sizeof(float);
        // With no free callback PulseAudio copies the samples, so the vector may die when this
        // returns.
        if (pa_stream_write(stream_, interleaved.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        // Fallback when the write index is unknown: the previous end plus this buffer. With
        // `lastEnd_` at 3840, a further 3840 bytes end at 7680.
        std::int64_t end = lastEnd_ + static_cast<std::int64_t>(bytes);
        if (timing != nullptr && timing->write_index_corrupt == 0) end = timing->write_index;
        lastEnd_ = end;
        pending_.push_back({end, std::move(consumed)});
        // The read index as the server has it now, to report what it has played.
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulsePlaybackStream::onTiming, this)) {
            pa_operation_unref(op);
        }
    }

    void flush() override {
        PulseContext::Lock lock(pulse_);
        // Discarded buffers are forgotten without running their `consumed` callbacks, even when
        // the stream is down.
        pending_.clear();
        if (!runningLocked()) return;
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }

private:
    struct Pending {
        // Byte offset in the stream just past this buffer, comparable with the server's read
        // index.
        std::int64_t end;
        std::function<void()> consumed;
    };

    // Needs the lock held. The context is checked as well as the stream, because either can fail.
    bool runningLocked() const {
        return pulse_.isConnected() && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Needs the lock held. Callbacks are detached before disconnecting so that the teardown cannot
    // call back, and pending entries go too, since their offsets mean nothing in a later stream.
    void dropStream() {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        pending_.clear();
    }

    // Needs the lock held. Starts from a clean slate, and fills `error` on every failing path; a
    // stream that fails after creation is dropped again.
    bool connectLocked(std::string& error) {
        dropStream();
        if (!pulse_.ensureConnected()) {
            error = "no sound server";
            return false;
        }
        stream_ = pa_stream_new(pulse_.context(), "Quorvi remote audio", &spec_, nullptr);
        if (stream_ == nullptr) {
            error = pa_strerror(pa_context_errno(pulse_.context()));
            return false;
        }
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* self) { static_cast<PulsePlaybackStream*>(self)->pulse_.signal(); }, this);
        pa_stream_set_moved_callback(
            stream_,
            [](pa_stream*, void* self) {
                auto* me = static_cast<PulsePlaybackStream*>(self);
                // This runs on the loop's thread when the server moves the stream to another sink,
                // so the handler is posted, as a copy, because it may be needed again.
                me->post_(me->onChange_);
            },
            this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // For 48 kHz stereo floats, 50 ms is 48000 * 8 * 0.05 = 19200 bytes. The fields set to -1
        // leave the choice to the server.
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec_));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            error = pa_strerror(pa_context_errno(pulse_.context()));
            dropStream();
            return false;
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            // Both are checked because losing the server must end this wait too; the context's own
            // state callback wakes it in that case.
            if (!PA_STREAM_IS_GOOD(state) || !pulse_.isConnected()) {
                error = pa_strerror(pa_context_errno(pulse_.context()));
                dropStream();
                return false;
            }
            pulse_.waitSignal();
        }
        corked_ = false;
        lastEnd_ = 0;
        if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
            timing != nullptr && timing->write_index_corrupt == 0) {
            lastEnd_ = timing->write_index;
        }
        // The counter is 0 on the first successful connect, so nothing is posted then; each later
        // success reports a change.
        if (reconnects_++ > 0) post_(onChange_);
        return true;
    }

    // Runs on the loop's thread, which already holds the lock during callbacks, so taking it here
    // is unnecessary. Buffers are released oldest first: with ends at 3840 and 7680 and a read
    // index of 5000, only the first is reported.
    static void onTiming(pa_stream* stream, int success, void* self) {
        auto* me = static_cast<PulsePlaybackStream*>(self);
        // A reply that belongs to a replaced stream must not be measured against the new stream's
        // entries.
        if (success == 0 || stream != me->stream_) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (timing == nullptr || timing->read_index_corrupt != 0) return;
        auto& pending = me->pending_;
        while (!pending.empty() && pending.front().end <= timing->read_index) {
            me->post_(std::move(pending.front().consumed));
            pending.pop_front();
        }
    }

    PulseContext pulse_;
    PostToQueue post_;
    std::function<void()> onChange_;
    pa_sample_spec spec_{};
    pa_stream* stream_ = nullptr;
    std::deque<Pending> pending_;
    bool corked_ = false;
    std::int64_t lastEnd_ = 0;
    int reconnects_ = 0;
};

}  // namespace

// Blocks until the stream is ready or has failed. On failure it returns null with `error` set, and
// the half-built stream is destroyed here.
std::unique_ptr<AudioPlaybackStream> PulsePlayback::open(std::uint32_t sampleRate, int channels, PostToQueue post,
                                                         std::function<void()> onConfigurationChange,
                                                         std::string& error) {
    auto stream = std::make_unique<PulsePlaybackStream>(sampleRate, channels, std::move(post),
                                                        std::move(onConfigurationChange));
    if (!stream->connect(error)) return nullptr;
    return stream;
}

}  // namespace quorvi::app::platform
