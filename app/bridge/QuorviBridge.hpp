// The application's door into the core: one bridge owns one core runtime from its creation to
// its destruction, makes typed calls of the core's C interface and receives the core's seven
// callback kinds, handing decoded models and media packets to its closures.
//
// Threads: the methods run on the owner's thread (startHost only there: the core binds on the
// calling thread and delivers its start-up texts to onStatus on it). The closures run on the
// thread the core calls on, before the core's call returns; the bridge never hops threads. A
// closure may be replaced while a callback reads it: the callback sees the old or the new one,
// and the one it took stays alive until it returns. A callback in flight holds the bridge, so an
// owner's release is not the end of its closures: an owner whose closures reach things it is about
// to destroy calls close() first. A bridge may be released from inside its own closure: it then
// dies on that thread as the callback returns. Once close() or the destructor has returned no
// closure of the bridge runs.
//
// Nothing here throws or logs: failures come back as the results below.
#pragma once

#include "app/bridge/ClosureSlot.hpp"
#include "app/bridge/CoreApi.hpp"
#include "app/bridge/MediaPackets.hpp"
#include "app/bridge/ProxyInputSink.hpp"
#include "app/bridge/models/AppListModels.hpp"
#include "app/bridge/models/ControlEventMessage.hpp"
#include "app/bridge/models/IdentityModels.hpp"
#include "app/bridge/models/LinkDiagReportModel.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::app {

// What a host start gave: the bound LAN port and the access password in effect.
struct HostStart {
    std::uint16_t boundPort = 0;
    std::string pin;
};

// The answer of a call that starts work in the core: started (code 0), or refused with the
// core's code, in which case no callback follows for it.
struct CoreStart {
    std::int32_t code = 0;

    bool started() const { return code == QUORVI_OK; }
};

class QuorviBridge final : public ProxyInputSink, public std::enable_shared_from_this<QuorviBridge> {
    struct Token {};

public:
    using ControlEventFn = std::function<void(ControlEventMessage)>;
    using VideoFrameFn = std::function<void(EncodedVideoPacket)>;
    using AudioFrameFn = std::function<void(EncodedAudioPacket)>;
    using TextFn = std::function<void(std::string)>;
    using ProbeResultsFn = std::function<void(std::vector<DeviceProbeResultModel>)>;
    using DiagResultFn = std::function<void(LinkDiagReportModel)>;

    // The error text of a core that cannot make a runtime; the application stops with it.
    static constexpr const char* kRuntimeCreationFailed = "Failed to create QuorviRuntime";

    // A bridge with a new runtime (the name is used only when the configuration directory has no
    // identity yet), its audio callback registered; null when the core makes no runtime.
    static std::shared_ptr<QuorviBridge> create(const CoreApi& core, const std::string& deviceName);

    QuorviBridge(Token, const CoreApi& core, QuorviRuntime* runtime);
    ~QuorviBridge() override;
    QuorviBridge(const QuorviBridge&) = delete;
    QuorviBridge& operator=(const QuorviBridge&) = delete;

    QuorviRuntime* runtime() const { return runtime_; }
    const CoreApi& core() const { return core_; }

    // One control event's JSON, taken the way the core's control callback delivers it (decoded,
    // then handed to onControlEvent on the calling thread); for callers standing in for the core.
    void receiveControlJson(const char* json) { controlEntry(this, json); }

    // Ends the closures: none starts once this returns, and none still runs on another thread
    // (it waits for those). Called from inside a closure of this bridge, that closure itself runs
    // on to its end. The runtime stays until destruction; the senders still reach it.
    void close();

    // Closures; an empty function clears one.
    void setOnControlEvent(ControlEventFn fn);
    void setOnVideoFrame(VideoFrameFn fn);
    void setOnAudioFrame(AudioFrameFn fn);
    void setOnStatus(TextFn fn);
    void setOnProbeResults(ProbeResultsFn fn);

    // Host start on the owner's thread; the preferred password is cut to its first 31 bytes.
    // Nothing when the core bound no port.
    std::optional<HostStart> startHost(std::uint16_t port, const std::optional<std::string>& preferredPIN);
    CoreStart connectSmart(const std::string& target, std::uint16_t defaultPort, const std::string& pin);
    // The two closures replace the diagnosis closures first, whatever the core answers.
    CoreStart diagnoseTarget(const std::string& target, std::uint16_t defaultPort, const std::string& pin,
                             TextFn onProgress, DiagResultFn onResult);
    CoreStart diagnoseActiveSession(TextFn onProgress, DiagResultFn onResult);
    // Nothing (and no core call) for an empty or unencodable list.
    std::optional<CoreStart> probeDevicesOnline(std::span<const DeviceProbeQueryModel> queries);
    bool setWanConfig(const WanConfigModel& config);
    std::optional<IdentitySnapshotModel> getIdentitySnapshot();
    // The host of the live client session; nothing without one.
    std::optional<SessionPeerModel> getSessionPeer();
    std::vector<DiscoveredPeer> listPeers();
    bool removeTrustedPeer(const std::string& deviceID);

    // Senders: one message on the live session each; the core's answer is not reported.
    void sendAppList(std::span<const RemoteAppSummary> apps);
    void sendWindowTopology(std::span<const WindowTopologyItem> windows);
    void sendClipboardText(const std::string& hash, const std::string& text);
    void sendClipboardImage(const std::string& hash, const std::string& mimeType,
                            std::span<const std::uint8_t> data);
    void sendNotification(const std::string& bundleID, const std::string& title, const std::string& subtitle,
                          const std::string& body, std::uint64_t timestampMS);
    void sendBadgeUpdate(const std::string& bundleID, const std::string& badgeText);
    // No image, hot spot (0, 0).
    void sendCursorUpdate(const std::string& kind);
    void startRemoteSession(const std::string& bundleID, std::uint32_t windowID);
    // Asks the host to stop streaming that window.
    void stopRemoteSession(std::uint32_t windowID);
    // Abandons an incoming file; needs no bridge.
    static void cancelIncomingBlob(const CoreApi& core, const std::string& blobID);

    // ProxyInputSink.
    void sendMouse(std::uint32_t windowID, float x, float y, std::uint8_t type, std::uint32_t button,
                   std::uint32_t clickCount, std::uint32_t modifiers) override;
    void sendScroll(std::uint32_t windowID, float x, float y, float deltaX, float deltaY, bool isContinuous,
                    std::uint32_t modifiers) override;
    void sendKey(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                 std::uint32_t modifiers) override;
    void sendTextCommit(std::uint32_t windowID, const std::string& text) override;
    void sendResizeWindow(std::uint32_t windowID, float width, float height) override;
    // A new blob id (an upper-case UUID) per call; the file's name and its whole path.
    void sendFileBlob(std::uint32_t windowID, float x, float y, const std::filesystem::path& file) override;
    void requestKeyframe(std::uint32_t windowID) override;

private:
    template <typename Fn>
    using Slot = ClosureSlot<Fn>;

    // The core's entry points; the context is the bridge.
    static void statusEntry(void* context, const char* text);
    static void controlEntry(void* context, const char* json);
    static void videoEntry(void* context, std::uint8_t codec, std::uint8_t flags, std::uint32_t windowID,
                           std::uint64_t timestampUS, std::uint16_t width, std::uint16_t height,
                           const std::uint8_t* data, std::size_t len);
    static void audioEntry(void* context, std::uint8_t codec, std::uint8_t flags, std::uint8_t channels,
                           std::uint32_t sampleRate, std::uint64_t timestampUS, const std::uint8_t* data,
                           std::size_t len);
    static void probeEntry(void* context, const char* json);
    static void diagProgressEntry(void* context, const char* text);
    static void diagResultEntry(void* context, const char* json);
    static std::shared_ptr<QuorviBridge> lockContext(void* context);
    // Runs `run` with the bridge behind the context, unless it is gone or closed.
    template <typename Run>
    static void deliver(void* context, Run run);

    // A callback of the core counted while it runs; closed() once close() has been called, and it
    // then runs no closure.
    class CallbackScope {
    public:
        explicit CallbackScope(QuorviBridge& bridge);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
        bool closed() const { return closed_; }

    private:
        QuorviBridge& bridge_;
        bool closed_;
    };

    void storeDiagClosures(TextFn onProgress, DiagResultFn onResult);

    const CoreApi core_;
    QuorviRuntime* const runtime_;
    Slot<ControlEventFn> onControlEvent_;
    Slot<VideoFrameFn> onVideoFrame_;
    Slot<AudioFrameFn> onAudioFrame_;
    Slot<TextFn> onStatus_;
    Slot<ProbeResultsFn> onProbeResults_;
    Slot<TextFn> onDiagProgress_;
    Slot<DiagResultFn> onDiagResult_;
    std::atomic<bool> closed_{false};
    std::atomic<int> callbacksRunning_{0};
};

}  // namespace quorvi::app
