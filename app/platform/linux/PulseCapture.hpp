// Capture on PulseAudio. The tap is a null sink "quorvi_tap_<pid>" (float32le, 48 kHz, stereo),
// recorded on its monitor in 10 ms fragments; streams moved into it are heard nowhere else unless
// a loopback (20 ms) carries the monitor to the default sink. Without the module: the default
// sink's monitor, or single streams through monitor-stream recordings. Each new connection first
// sweeps up the taps of processes that died while tapping.
#pragma once

#include "app/platform/AudioCapture.hpp"
#include "app/platform/linux/PulseContext.hpp"

#include <map>
#include <set>

namespace quorvi::app::platform {

class PulseCapture final : public AudioCapture {
public:
    explicit PulseCapture(std::int32_t selfPid);
    ~PulseCapture() override;

    void setHandlers(PostToQueue post, std::function<void(RecordedAudio)> onAudio,
                     std::function<void()> onInputsChanged) override;
    void listInputs(std::function<void(std::optional<std::vector<PlaybackInput>>)> done) override;
    void openTap(bool hearOnHost, std::function<void(bool)> done) override;
    void moveIntoTap(std::vector<std::uint32_t> inputs, std::function<void()> done) override;
    void recordDefaultMonitor(std::function<void(bool)> done) override;
    void recordInputs(std::vector<std::uint32_t> inputs, std::function<void()> done) override;
    void close() override;

    // The tap's sink name for a process.
    static std::string tapName(std::int32_t pid);

private:
    struct Input {
        std::uint32_t sink = PA_INVALID_INDEX;
        std::uint32_t ownerModule = PA_INVALID_INDEX;
        PlaybackInput info;
    };
    bool connect();
    void sweepDeadTaps();
    std::map<std::uint32_t, Input> readInputs();
    std::string defaultSink();
    std::uint32_t loadModule(const std::string& name, const std::string& arguments);
    void unloadModule(std::uint32_t index);
    bool startRecording(const std::string& source, std::uint32_t monitorInput);
    void stopRecordings();
    void moveInput(std::uint32_t input, const std::string& sinkName);
    std::string sinkNameOf(std::uint32_t sink);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);

    std::int32_t selfPid_;
    PulseContext pulse_;
    PostToQueue post_;
    std::function<void(RecordedAudio)> onAudio_;
    std::function<void()> onInputsChanged_;
    std::uint32_t tapModule_ = PA_INVALID_INDEX;
    std::uint32_t loopbackModule_ = PA_INVALID_INDEX;
    std::vector<pa_stream*> recordings_;
    // Streams moved into the tap, with the sink each played on before.
    std::map<std::uint32_t, std::uint32_t> movedFrom_;
    std::map<std::uint32_t, Input> lastInputs_;
};

}  // namespace quorvi::app::platform
