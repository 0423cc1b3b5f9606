/*
 * Translates between typed C++ calls and the core's C functions in both directions. Outgoing calls
 * turn models into JSON or C strings and pass them on with the bridge's runtime. Incoming
 * callbacks enter through static functions that drop null input and go through deliver(), which
 * holds the bridge, counts the callback and checks for closing before the closure is loaded from
 * its slot and given a decoded value. Messages that find an empty slot are dropped, not queued, so
 * closures belong in place before the work that feeds them starts. close() and the callbacks
 * coordinate through closed_, callbacksRunning_ and a per-thread list of bridges.
 */
#include "app/bridge/QuorviBridge.hpp"

#include "app/support/Utf8.hpp"
#include "app/support/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quorvi::app {
namespace {

// Size of the buffer that takes the preferred password into start_host and brings the one in
// effect back.
constexpr std::size_t kPinBufferLength = 32;

// The bridges whose callbacks this thread is inside of, innermost last.
thread_local std::vector<const QuorviBridge*> runningOnThisThread;

// A string the core returned, read with repair and decoded, then released exactly once.
template <typename T, typename Decode>
std::optional<T> takeCoreString(const CoreApi& core, char* text, Decode decode) {
    // Null means the core had no text to give, so there is nothing to decode or release.
    if (text == nullptr) {
        return std::nullopt;
    }
    // Decoding comes before free_string because `text` points at the core's memory, which is gone
    // after that call.
    std::optional<T> decoded = decode(repairUtf8(text));
    core.free_string(text);
    return decoded;
}

}  // namespace

// The bridge must be owned by a shared_ptr before the core learns its address, because lockContext
// relies on weak_from_this(). Registering the audio callback in the constructor would let an early
// frame find no owner and be dropped. The constructor is public only so that make_shared can reach
// it; the private Token steers callers here.
std::shared_ptr<QuorviBridge> QuorviBridge::create(const CoreApi& core, const std::string& deviceName) {
    QuorviRuntime* runtime = core.runtime_create(deviceName.c_str());
    if (runtime == nullptr) {
        return nullptr;
    }
    auto bridge = std::make_shared<QuorviBridge>(Token{}, core, runtime);
    // Audio is the one callback registered up front; the others are passed with the call that
    // starts their work. The context is a plain pointer and does not keep the bridge alive.
    core.set_audio_callback(runtime, &QuorviBridge::audioEntry, bridge.get());
    return bridge;
}

// Takes over the runtime, which the destructor destroys. The function table is copied, so the
// caller's table need not outlive the bridge.
QuorviBridge::QuorviBridge(Token, const CoreApi& core, QuorviRuntime* runtime) : core_(core), runtime_(runtime) {}

// Runs once the last shared_ptr is gone, so lockContext already yields nothing. The runtime has to
// be destroyed here in the body, while the members and the weak pointer still exist: a late
// callback may still be testing that pointer.
QuorviBridge::~QuorviBridge() {
    core_.set_audio_callback(runtime_, nullptr, nullptr);
    core_.disconnect(runtime_);
    // Returns once every callback of the runtime running on another thread has returned; none
    // starts afterwards. Those that ran meanwhile found no owner in lockContext and did nothing.
    core_.runtime_destroy(runtime_);
}

// The setters may be called at any time, but onStatus has to be set before startHost to catch the
// start-up texts, which arrive before that call returns.
void QuorviBridge::setOnControlEvent(ControlEventFn fn) { onControlEvent_.store(std::move(fn)); }
void QuorviBridge::setOnVideoFrame(VideoFrameFn fn) { onVideoFrame_.store(std::move(fn)); }
void QuorviBridge::setOnAudioFrame(AudioFrameFn fn) { onAudioFrame_.store(std::move(fn)); }
void QuorviBridge::setOnStatus(TextFn fn) { onStatus_.store(std::move(fn)); }
void QuorviBridge::setOnProbeResults(ProbeResultsFn fn) { onProbeResults_.store(std::move(fn)); }

// Both kinds of diagnosis share this one pair of slots, so a new run's closures displace those of
// the run before.
void QuorviBridge::storeDiagClosures(TextFn onProgress, DiagResultFn onResult) {
    onDiagProgress_.store(std::move(onProgress));
    onDiagResult_.store(std::move(onResult));
}

// The buffer works in both directions: it goes in with the preferred password, or all zeros when
// there is none, and is read back after the core has bound its port.
std::optional<HostStart> QuorviBridge::startHost(std::uint16_t port, const std::optional<std::string>& preferredPIN) {
    std::array<std::uint8_t, kPinBufferLength> buffer{};
    if (preferredPIN && !preferredPIN->empty()) {
        // At most 31 bytes: the last byte stays zero, so the buffer always holds a terminated text.
        const std::size_t length = std::min(preferredPIN->size(), kPinBufferLength - 1);
        // A 40-byte password is copied as min(40, 31) = 31 bytes, leaving buffer[31] zero; a
        // 6-byte one leaves 26 zero bytes behind it.
        std::memcpy(buffer.data(), preferredPIN->data(), length);
    }
    const std::uint16_t bound = core_.start_host(runtime_, port, buffer.data(), buffer.size(), &controlEntry,
                                                 &videoEntry, &statusEntry, this);
    // Port 0 stands for failure, so the buffer is not read in that case.
    if (bound == 0) {
        return std::nullopt;
    }
    // The text ends at the first zero byte. If the core filled all 32 bytes, find() returns end()
    // and the text is 32 bytes long, so the read stays inside the buffer.
    const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()),
                                static_cast<std::size_t>(end - buffer.begin()));
    return HostStart{bound, repairUtf8(text)};
}

// Uses the same control, video and status entries as startHost, so one set of closures serves both
// roles.
CoreStart QuorviBridge::connectSmart(const std::string& target, std::uint16_t defaultPort, const std::string& pin) {
    return {core_.connect_smart(runtime_, target.c_str(), defaultPort, pin.c_str(), &controlEntry, &videoEntry,
                                &statusEntry, this)};
}

CoreStart QuorviBridge::diagnoseTarget(const std::string& target, std::uint16_t defaultPort, const std::string& pin,
                                       TextFn onProgress, DiagResultFn onResult) {
    // Stored before the core is called, because its first progress text may arrive on another
    // thread before diagnose_target returns.
    storeDiagClosures(std::move(onProgress), std::move(onResult));
    return {core_.diagnose_target(runtime_, target.c_str(), defaultPort, pin.c_str(), &diagProgressEntry,
                                  &diagResultEntry, this)};
}

CoreStart QuorviBridge::diagnoseActiveSession(TextFn onProgress, DiagResultFn onResult) {
    storeDiagClosures(std::move(onProgress), std::move(onResult));
    return {core_.diagnose_active_session(runtime_, &diagProgressEntry, &diagResultEntry, this)};
}

// Two refusals look different to the caller: nullopt means the core was not asked, while a
// CoreStart with a non-zero code means it was asked and declined. Results go to the closure from
// setOnProbeResults, not to one passed here.
std::optional<CoreStart> QuorviBridge::probeDevicesOnline(std::span<const DeviceProbeQueryModel> queries) {
    if (queries.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> json = encodeProbeQueries(queries);
    if (!json) {
        return std::nullopt;
    }
    return CoreStart{core_.probe_devices_online(runtime_, json->c_str(), &probeEntry, this)};
}

bool QuorviBridge::setWanConfig(const WanConfigModel& config) {
    const std::optional<std::string> json = encodeWanConfig(config);
    // The && skips the core call when the config cannot be encoded, so false covers both that and
    // a refusal by the core.
    return json && core_.set_wan_config_json(runtime_, json->c_str()) == QUORVI_OK;
}

// A null answer and text that does not decode both come back as nullopt.
std::optional<IdentitySnapshotModel> QuorviBridge::getIdentitySnapshot() {
    return takeCoreString<IdentitySnapshotModel>(core_, core_.get_identity_json(runtime_),
                                                 [](const std::string& text) { return decodeIdentitySnapshot(text); });
}

std::optional<SessionPeerModel> QuorviBridge::getSessionPeer() {
    return takeCoreString<SessionPeerModel>(core_, core_.get_session_peer_json(runtime_),
                                            [](const std::string& text) { return decodeSessionPeer(text); });
}

std::vector<DiscoveredPeer> QuorviBridge::listPeers() {
    auto peers = takeCoreString<std::vector<DiscoveredPeer>>(
        core_, core_.list_peers_json(runtime_), [](const std::string& text) { return decodeDiscoveredPeers(text); });
    // An empty list can mean no peers, no answer from the core or an answer that did not decode;
    // the caller cannot tell them apart.
    return peers ? std::move(*peers) : std::vector<DiscoveredPeer>{};
}

bool QuorviBridge::removeTrustedPeer(const std::string& deviceID) {
    return core_.remove_trusted_peer(runtime_, deviceID.c_str()) == QUORVI_OK;
}

// A list that cannot be encoded sends nothing. Unlike in probeDevicesOnline, an empty list is not
// stopped here but goes to the encoder like any other.
void QuorviBridge::sendAppList(std::span<const RemoteAppSummary> apps) {
    if (const std::optional<std::string> json = encodeAppList(apps)) {
        core_.send_app_list_json(runtime_, json->c_str());
    }
}

void QuorviBridge::sendWindowTopology(std::span<const WindowTopologyItem> windows) {
    if (const std::optional<std::string> json = encodeWindowTopology(windows)) {
        core_.send_window_topology_json(runtime_, json->c_str());
    }
}

// Text travels as a terminated string without a length, whereas image bytes, which may contain
// zeros, go with their size.
void QuorviBridge::sendClipboardText(const std::string& hash, const std::string& text) {
    core_.send_clipboard_text(runtime_, hash.c_str(), text.c_str());
}

void QuorviBridge::sendClipboardImage(const std::string& hash, const std::string& mimeType,
                                      std::span<const std::uint8_t> data) {
    // An empty buffer still reaches the core as a valid pointer (with length 0, which it refuses).
    static constexpr std::uint8_t kNoBytes = 0;
    core_.send_clipboard_image(runtime_, hash.c_str(), mimeType.c_str(), data.empty() ? &kNoBytes : data.data(),
                               data.size());
}

void QuorviBridge::sendNotification(const std::string& bundleID, const std::string& title,
                                    const std::string& subtitle, const std::string& body,
                                    std::uint64_t timestampMS) {
    core_.send_notification(runtime_, bundleID.c_str(), title.c_str(), subtitle.c_str(), body.c_str(), timestampMS);
}

void QuorviBridge::sendBadgeUpdate(const std::string& bundleID, const std::string& badgeText) {
    core_.send_badge_update(runtime_, bundleID.c_str(), badgeText.c_str());
}

void QuorviBridge::sendCursorUpdate(const std::string& kind) {
    core_.send_cursor_update(runtime_, kind.c_str(), nullptr, 0, 0.0f, 0.0f);
}

void QuorviBridge::startRemoteSession(const std::string& bundleID, std::uint32_t windowID) {
    core_.start_remote_session(runtime_, bundleID.c_str(), windowID);
}

void QuorviBridge::stopRemoteSession(std::uint32_t windowID) {
    core_.stop_remote_session(runtime_, windowID);
}

// The core's function takes the blob ID alone, without a runtime, which is why this can be static.
void QuorviBridge::cancelIncomingBlob(const CoreApi& core, const std::string& blobID) {
    core.cancel_file_blob(blobID.c_str());
}

// Values go on as given: coordinates are neither scaled nor checked against the window here.
void QuorviBridge::sendMouse(std::uint32_t windowID, float x, float y, std::uint8_t type, std::uint32_t button,
                             std::uint32_t clickCount, std::uint32_t modifiers) {
    core_.send_mouse_event(runtime_, windowID, x, y, type, button, clickCount, modifiers);
}

void QuorviBridge::sendScroll(std::uint32_t windowID, float x, float y, float deltaX, float deltaY,
                              bool isContinuous, std::uint32_t modifiers) {
    core_.send_scroll_event(runtime_, windowID, x, y, deltaX, deltaY, isContinuous, modifiers);
}

void QuorviBridge::sendKey(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                           std::uint32_t modifiers) {
    core_.send_key_event(runtime_, windowID, keyCode, isDown, isRepeat, modifiers);
}

void QuorviBridge::sendTextCommit(std::uint32_t windowID, const std::string& text) {
    core_.send_text_commit(runtime_, windowID, text.c_str());
}

void QuorviBridge::sendResizeWindow(std::uint32_t windowID, float width, float height) {
    core_.send_resize_window(runtime_, windowID, width, height);
}

void QuorviBridge::sendFileBlob(std::uint32_t windowID, float x, float y, const std::filesystem::path& file) {
    const std::string blobID = makeUuidV4();
    // For /tmp/report.pdf the core gets "report.pdf" and the full path. The temporary from
    // filename() lives until the end of this statement, so its pointer stays valid during the
    // call. The blob ID is not returned to the caller.
    core_.send_file_blob(runtime_, windowID, blobID.c_str(), file.filename().c_str(), file.c_str(), x, y);
}

void QuorviBridge::requestKeyframe(std::uint32_t windowID) { core_.request_keyframe(runtime_, windowID); }

// The context must have been passed as a QuorviBridge pointer, since the cast from void* restores
// exactly that type; a pointer to the ProxyInputSink base would not do. The returned shared_ptr
// keeps the bridge alive for the length of the callback.
std::shared_ptr<QuorviBridge> QuorviBridge::lockContext(void* context) {
    if (context == nullptr) {
        return nullptr;
    }
    // Empty once the last owner has let go: the bridge is being destroyed, and its runtime's
    // destruction waits for this callback to return.
    return static_cast<QuorviBridge*>(context)->weak_from_this().lock();
}

// The thread-local entry lets close() recognise callbacks that its own thread is inside of, which
// it could not wait for without blocking itself.
QuorviBridge::CallbackScope::CallbackScope(QuorviBridge& bridge) : bridge_(bridge) {
    runningOnThisThread.push_back(&bridge);
    // Counted before the flag is read, and close() sets the flag before it reads the count: a
    // callback either sees the bridge closed or is waited for.
    bridge_.callbacksRunning_.fetch_add(1);
    // Both atomics use the default sequentially consistent order, and the handshake depends on it:
    // with weaker ordering this could read false while close() still reads the old count, and a
    // closure would run after close() returned.
    closed_ = bridge_.closed_.load();
}

// Scopes on a thread end in reverse order of their start, so the last entry is this one's.
// notify_all() touches the bridge after the count has dropped, which is fine because deliver()
// still holds its shared_ptr.
QuorviBridge::CallbackScope::~CallbackScope() {
    runningOnThisThread.pop_back();
    bridge_.callbacksRunning_.fetch_sub(1);
    bridge_.callbacksRunning_.notify_all();
}

// Closing is permanent, as closed_ is not set back. The call can block until closures on other
// threads finish, so the caller must hold no lock that one of them needs.
void QuorviBridge::close() {
    closed_.store(true);
    // Callbacks of this bridge that this thread is inside of run on; the others are waited for.
    const auto own = static_cast<int>(std::count(runningOnThisThread.begin(), runningOnThisThread.end(), this));
    // Called from inside one closure while another thread runs a second, this sees running = 2 and
    // own = 1 and waits until the count is 1. The count is loaded again after each wake, since
    // late callbacks still raise it briefly before they see the flag.
    for (int running = callbacksRunning_.load(); running > own; running = callbacksRunning_.load()) {
        callbacksRunning_.wait(running);
    }
}

// Calls `run` on the core's thread before returning, so the entries' lambdas may capture raw
// pointers and references to their own arguments.
template <typename Run>
void QuorviBridge::deliver(void* context, Run run) {
    const auto bridge = lockContext(context);
    if (!bridge) {
        return;
    }
    // Ends before `bridge` lets go: a bridge released inside its closure is no longer counted as
    // running when it is destroyed.
    const CallbackScope scope(*bridge);
    if (!scope.closed()) {
        run(*bridge);
    }
}

void QuorviBridge::statusEntry(void* context, const char* text) {
    if (text == nullptr) {
        return;
    }
    deliver(context, [text](QuorviBridge& bridge) {
        // `fn` shares ownership of the closure, so the closure can replace itself through
        // setOnStatus while it is running.
        if (const auto fn = bridge.onStatus_.load()) {
            (*fn)(repairUtf8(text));
        }
    });
}

// Texts carry no mark of their run: they go to whichever progress closure is in the slot when they
// arrive.
void QuorviBridge::diagProgressEntry(void* context, const char* text) {
    if (text == nullptr) {
        return;
    }
    deliver(context, [text](QuorviBridge& bridge) {
        if (const auto fn = bridge.onDiagProgress_.load()) {
            (*fn)(repairUtf8(text));
        }
    });
}

void QuorviBridge::controlEntry(void* context, const char* json) {
    if (json == nullptr) {
        return;
    }
    deliver(context, [json](QuorviBridge& bridge) {
        // The closure is looked up first, so no JSON is decoded when nobody is listening.
        const auto fn = bridge.onControlEvent_.load();
        if (!fn) {
            return;
        }
        // An event that does not decode is dropped without notice to the closure.
        if (std::optional<ControlEventMessage> event = decodeControlEvent(repairUtf8(json))) {
            (*fn)(std::move(*event));
        }
    });
}

void QuorviBridge::probeEntry(void* context, const char* json) {
    if (json == nullptr) {
        return;
    }
    deliver(context, [json](QuorviBridge& bridge) {
        const auto fn = bridge.onProbeResults_.load();
        if (!fn) {
            return;
        }
        // Results that do not decode leave the closure uncalled, so a caller waiting for a probe
        // cannot count on an answer, unlike with diagResultEntry.
        if (auto results = decodeProbeResults(repairUtf8(json))) {
            (*fn)(std::move(*results));
        }
    });
}

void QuorviBridge::diagResultEntry(void* context, const char* json) {
    if (json == nullptr) {
        return;
    }
    deliver(context, [json](QuorviBridge& bridge) {
        const auto fn = bridge.onDiagResult_.load();
        if (!fn) {
            return;
        }
        // The report ends the run whether or not it decodes: an undecodable one ends it as failed.
        std::optional<LinkDiagReportModel> report = decodeLinkDiagReport(repairUtf8(json));
        // The replacement report has default values in every field but the error text, so the
        // closure is still called and can finish its run.
        if (!report) {
            report.emplace();
            report->error = "undecodable report";
        }
        (*fn)(std::move(*report));
    });
}

// The frame is copied into the packet, so a closure can keep or move it after the core's call
// returns. The copy is made only once a closure has been found, and frames without bytes are
// dropped before the bridge is even locked.
void QuorviBridge::videoEntry(void* context, std::uint8_t codec, std::uint8_t flags, std::uint32_t windowID,
                              std::uint64_t timestampUS, std::uint16_t width, std::uint16_t height,
                              const std::uint8_t* data, std::size_t len) {
    if (data == nullptr || len == 0) {
        return;
    }
    deliver(context, [&](QuorviBridge& bridge) {
        const auto fn = bridge.onVideoFrame_.load();
        if (!fn) {
            return;
        }
        (*fn)(EncodedVideoPacket{codec, flags, windowID, timestampUS, width, height,
                                 std::vector<std::uint8_t>(data, data + len)});
    });
}

// Stays registered from create() until the destructor; clearing onAudioFrame only makes frames
// drop here and does not tell the core to stop sending them.
void QuorviBridge::audioEntry(void* context, std::uint8_t codec, std::uint8_t flags, std::uint8_t channels,
                              std::uint32_t sampleRate, std::uint64_t timestampUS, const std::uint8_t* data,
                              std::size_t len) {
    if (data == nullptr || len == 0) {
        return;
    }
    deliver(context, [&](QuorviBridge& bridge) {
        const auto fn = bridge.onAudioFrame_.load();
        if (!fn) {
            return;
        }
        (*fn)(EncodedAudioPacket{codec, flags, channels, sampleRate, timestampUS,
                                 std::vector<std::uint8_t>(data, data + len)});
    });
}

}  // namespace quorvi::app
