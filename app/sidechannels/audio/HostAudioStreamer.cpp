/*
 * Keeps one audio capture in step with the wanted scope and preferences. The public setters and
 * stops hand their work to queue_, where the state is changed. A real change goes through
 * reconcile, which tears the capture down, lists the playing inputs and lets startWith open a tap
 * or wait armed; refresh only adds inputs that are new. Recorded audio passes through onAudio into
 * the encoder, whose packets go to the registered handler. Replies from the capture come through
 * callbacks, so each remembers its generation and is ignored once that has moved on.
 */
#include "app/sidechannels/audio/HostAudioStreamer.hpp"

#include "app/sidechannels/audio/BundleMatch.hpp"
#include "app/sidechannels/audio/StereoChunk.hpp"

namespace quorvi::app {

namespace {

std::string bundleList(const std::set<std::string>& bundles) {
    std::string out = "[";
    for (const auto& id : bundles) {
        if (out.size() > 1) out += ", ";
        out += "\"" + id + "\"";
    }
    return out + "]";
}

}  // namespace

HostAudioStreamer::HostAudioStreamer(Dependencies deps)
    : deps_(std::move(deps)), encoder_(deps_.encoders, deps_.clock, deps_.log) {
    encoder_.setOnPacket([this](EncodedAudioPacket packet) {
        if (onEncodedAudio_) onEncodedAudio_(std::move(packet));
    });
    // The first function lets the capture post its work onto queue_, the queue that also runs the
    // setters and stops.
    deps_.capture.setHandlers([this](std::function<void()> fn) { queue_.async(std::move(fn)); },
                              [this](platform::RecordedAudio audio) { onAudio(audio); }, [this] { refresh(); });
}

HostAudioStreamer::~HostAudioStreamer() {
    // Waits for the stop to finish, so the capture is closed while the members it calls back into
    // still exist.
    queue_.sync([this] { stopNow(); });
}

void HostAudioStreamer::updatePreferences(bool enabled, bool muteHost) {
    queue_.async([this, enabled, muteHost] {
        // Repeated values must not reach reconcile, which would interrupt a running capture.
        if (enabled == isEnabled_ && muteHost == muteHostSpeakers_) return;
        isEnabled_ = enabled;
        muteHostSpeakers_ = muteHost;
        reconcile();
    });
}

void HostAudioStreamer::stopSynchronously() {
    queue_.sync([this] { stopNow(); });
}

void HostAudioStreamer::stop() {
    queue_.async([this] { stopNow(); });
}

void HostAudioStreamer::updateScope(bool isFullDesktop, std::set<std::string> sharedBundleIDs) {
    queue_.async([this, isFullDesktop, bundles = std::move(sharedBundleIDs)]() mutable {
        // After a stop the stored scope is empty, so sending the earlier scope again counts as a
        // change and restarts the capture.
        if (isFullDesktop != wantFullDesktop_ || bundles != wantBundleIDs_) {
            wantFullDesktop_ = isFullDesktop;
            wantBundleIDs_ = std::move(bundles);
            reconcile();
            return;
        }
        // A shared application may have started another process that plays.
        refresh();
    });
}

void HostAudioStreamer::setNetworkTier(StreamNetworkTier tier) {
    queue_.async([this, tier] { encoder_.setNetworkTier(tier); });
}

void HostAudioStreamer::setOnEncodedAudio(std::function<void(EncodedAudioPacket)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onEncodedAudio_ = std::move(h); });
}

void HostAudioStreamer::stopNow() {
    // Forgetting the scope keeps a later preference change from restarting the capture; that takes
    // a new updateScope. The preferences themselves are kept.
    wantFullDesktop_ = false;
    wantBundleIDs_.clear();
    // Invalidates replies still on their way, which could otherwise start a capture after the
    // stop.
    ++generation_;
    stopEngines();
}

void HostAudioStreamer::stopEngines() {
    if (mode_ != Mode::idle) deps_.capture.close();
    mode_ = Mode::idle;
    capturedInputs_.clear();
    encoder_.resetCapture();
}

void HostAudioStreamer::reconcile() {
    ++generation_;
    stopEngines();
    if (!isEnabled_ || (!wantFullDesktop_ && wantBundleIDs_.empty())) return;
    // The result can be ignored because consume tries again with each chunk.
    encoder_.ensureReady();
    const std::uint64_t generation = generation_;
    deps_.capture.listInputs([this, generation](std::optional<std::vector<platform::PlaybackInput>> inputs) {
        if (generation != generation_ || !inputs) return;
        startWith(*inputs);
    });
}

// Starts from the windows of shared applications and adds their descendant processes, so a helper
// that plays sound without a window of its own is found too. With no matching window the process
// table is not read.
std::set<std::int32_t> HostAudioStreamer::matchingPids() {
    std::set<std::int32_t> pids;
    for (const auto& window : deps_.windows.snapshot()) {
        if (window.pid && *window.pid != deps_.selfPid && bundleMatches(window.appId, wantBundleIDs_)) {
            pids.insert(*window.pid);
        }
    }
    if (pids.empty()) return pids;
    return platform::expandDescendantPIDs(pids, deps_.processes.parentMap(), deps_.selfPid);
}

std::vector<std::uint32_t> HostAudioStreamer::inScope(const std::vector<platform::PlaybackInput>& inputs) {
    std::vector<std::uint32_t> out;
    const std::set<std::int32_t> pids = wantFullDesktop_ ? std::set<std::int32_t>{} : matchingPids();
    for (const auto& input : inputs) {
        // Our own playback is left out even when the whole desktop is shared.
        if (input.pid != 0 && input.pid == deps_.selfPid) continue;
        // An input counts by its process or by its application id; one without a positive pid can
        // match by id alone.
        const bool matches = wantFullDesktop_ || (input.pid > 0 && pids.contains(input.pid)) ||
                             bundleMatches(input.applicationId, wantBundleIDs_);
        if (matches) out.push_back(input.index);
    }
    return out;
}

void HostAudioStreamer::startWith(const std::vector<platform::PlaybackInput>& inputs) {
    const auto matching = inScope(inputs);
    // Shared applications that are not playing yet leave the streamer armed, with no tap open,
    // until refresh finds an input. The whole desktop opens its tap even when nothing plays.
    if (!wantFullDesktop_ && matching.empty()) {
        mode_ = Mode::armed;
        deps_.log(QuorviLogLevel::debug, "armed audio tap listener for bundles=" + bundleList(wantBundleIDs_));
        return;
    }
    const std::uint64_t generation = generation_;
    mode_ = Mode::tapping;
    // Recorded at once so that refresh hands over only inputs not listed here.
    capturedInputs_.insert(matching.begin(), matching.end());
    deps_.capture.openTap(!muteHostSpeakers_, [this, generation, matching](bool loaded) {
        if (generation != generation_) return;
        if (loaded) {
            deps_.capture.moveIntoTap(matching, [] {});
            deps_.log(QuorviLogLevel::info, "started audio tap fullDesktop=" + std::string(wantFullDesktop_ ? "true" : "false") +
                                                " inputs=" + std::to_string(matching.size()) +
                                                " hostMuted=" + (muteHostSpeakers_ ? "true" : "false"));
            return;
        }
        // Without a tap the sound is recorded where it already plays: one default monitor for the
        // desktop, or each matching input for shared applications. Muting the host is not possible
        // this way.
        mode_ = Mode::monitors;
        deps_.log(QuorviLogLevel::warn, "audio tap refused by the sound server, recording monitors (host not muted)");
        if (wantFullDesktop_) {
            deps_.capture.recordDefaultMonitor([](bool) {});
        } else {
            deps_.capture.recordInputs(matching, [] {});
        }
    });
}

void HostAudioStreamer::refresh() {
    if (!isEnabled_ || (!wantFullDesktop_ && wantBundleIDs_.empty()) || mode_ == Mode::idle) return;
    const std::uint64_t generation = generation_;
    deps_.capture.listInputs([this, generation](std::optional<std::vector<platform::PlaybackInput>> inputs) {
        if (generation != generation_ || !inputs) return;
        if (mode_ == Mode::armed) {
            // Decides afresh with the new list, and stays armed if still nothing matches.
            startWith(*inputs);
            return;
        }
        std::vector<std::uint32_t> fresh;
        for (std::uint32_t index : inScope(*inputs)) {
            // insert reports true only for an index not seen before: with 3 and 5 captured and 3,
            // 5 and 9 in scope, only 9 is fresh.
            if (capturedInputs_.insert(index).second) fresh.push_back(index);
        }
        if (fresh.empty()) return;
        if (mode_ == Mode::tapping) {
            deps_.capture.moveIntoTap(fresh, [] {});
            deps_.log(QuorviLogLevel::info, "updated audio tap inputs=" + std::to_string(capturedInputs_.size()));
        } else if (!wantFullDesktop_) {
            deps_.capture.recordInputs(fresh, [] {});
        }
    });
}

void HostAudioStreamer::onAudio(const platform::RecordedAudio& audio) {
    // Buffers that arrive after a stop, or before any capture has begun, are dropped here.
    if (mode_ == Mode::idle || mode_ == Mode::armed) return;
    const RecordedBuffer buffers[] = {{audio.bytes, audio.channels}};
    // The recording is described as one buffer of interleaved 32-bit floats; a buffer that yields
    // no chunk is skipped.
    const auto chunk = extractStereoFloatChunk(
        buffers, SampleLayout{.sampleRate = audio.sampleRate, .type = SampleType::float32, .nonInterleaved = false,
                              .channelsPerFrame = audio.channels});
    if (chunk) encoder_.consume(chunk->left, chunk->right, chunk->sampleRate);
}

}  // namespace quorvi::app
