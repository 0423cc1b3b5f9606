// The host's audio while a client is connected: the sound of what is shared (every application on
// a full desktop, else the shared applications and their descendants) recorded from the sound
// server, encoded and handed on packet by packet. Silencing on the host comes from moving the
// streams into the tap; with muting off the tap loops back to the default output. All state lives
// on the queue "host.audio".
#pragma once

#include "app/capture/StreamNetworkTier.hpp"
#include "app/platform/AudioCapture.hpp"
#include "app/platform/ProcessTable.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/sidechannels/HostAudioScopeApi.hpp"
#include "app/sidechannels/HostAudioStreamerApi.hpp"
#include "app/sidechannels/audio/HostAudioEncoder.hpp"
#include "app/support/SerialQueue.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace quorvi::app {

class HostAudioStreamer final : public HostAudioStreamerApi, public HostAudioScopeApi {
public:
    struct Dependencies {
        platform::AudioCapture& capture;
        // Used on the streamer's queue only.
        platform::WindowServer& windows;
        platform::ProcessTable& processes;
        AacEncoderFactory& encoders;
        const SteadyClock& clock;
        AudioLog log;
        std::int32_t selfPid;
    };

    explicit HostAudioStreamer(Dependencies deps);
    // Stops synchronously.
    ~HostAudioStreamer() override;

    void updatePreferences(bool enabled, bool muteHost) override;
    void stopSynchronously() override;

    void updateScope(bool isFullDesktop, std::set<std::string> sharedBundleIDs) override;
    void setNetworkTier(StreamNetworkTier tier) override;
    // Called on the streamer's queue with each packet.
    void setOnEncodedAudio(std::function<void(EncodedAudioPacket)> handler) override;
    void stop() override;

private:
    enum class Mode { idle, armed, tapping, monitors };

    void reconcile();
    void stopEngines();
    void stopNow();
    void startWith(const std::vector<platform::PlaybackInput>& inputs);
    void refresh();
    std::vector<std::uint32_t> inScope(const std::vector<platform::PlaybackInput>& inputs);
    std::set<std::int32_t> matchingPids();
    void onAudio(const platform::RecordedAudio& audio);

    Dependencies deps_;
    HostAudioEncoder encoder_;
    std::function<void(EncodedAudioPacket)> onEncodedAudio_;
    bool isEnabled_ = true;
    bool muteHostSpeakers_ = true;
    bool wantFullDesktop_ = false;
    std::set<std::string> wantBundleIDs_;
    std::uint64_t generation_ = 0;
    Mode mode_ = Mode::idle;
    // The streams moved into the tap or recorded where they play.
    std::set<std::uint32_t> capturedInputs_;
    // Last, so that it stops first.
    SerialQueue queue_{"host.audio"};
};

}  // namespace quorvi::app
