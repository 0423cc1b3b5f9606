// A client session over the stand-in core, a recording proxy manager with the real route table,
// manual timers and a manual main thread; proxies are recording channels attached to the table.
#pragma once

#include "app/client/session/RemotePeerSession.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"
#include "tests/app/proxy/RecordingChannel.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::testing {

// What reached a proxy's channel, in order: its controls, their kinds, its frames (window,
// timestamp).
inline std::vector<ParentToProxyControl> controlsOf(const RecordingChannel& channel) {
    // Items that carry no control, such as frames, are skipped. The result is a copy, so it does
    // not grow when the channel receives more.
    std::vector<ParentToProxyControl> out;
    for (const auto& item : channel.items())
        if (item.control) out.push_back(*item.control);
    return out;
}
// Built on controlsOf, so the same index means the same message in both lists. Tests rely on this
// when they take a count from one and cut the other by it.
inline std::vector<std::string> kindsOf(const RecordingChannel& channel) {
    std::vector<std::string> out;
    for (const auto& message : controlsOf(channel)) out.emplace_back(kindName(message.kind));
    return out;
}
// Pairs of window id and timestamp, in the order of arrival; controls are left out.
inline std::vector<std::pair<std::uint32_t, std::uint64_t>> framesOf(const RecordingChannel& channel) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    for (const auto& item : channel.items())
        if (item.video) out.emplace_back(item.video->windowID, item.video->timestampUS);
    return out;
}

// The player and the session's callbacks record into the stand-in core's list, so one list shows
// their order among the core calls.
inline void note(const std::string& line) { StubCore::instance().record(line); }

class RecordingAudioPlayer final : public AudioStreamPlayerApi {
public:
    void enqueue(EncodedAudioPacket packet) override { note("audio.enqueue " + std::to_string(packet.timestampUS)); }
    void setMuted(bool muted) override { note(std::string("audio.setMuted ") + (muted ? "1" : "0")); }
    void stop() override { note("audio.stop"); }
};

class SessionRig {
public:
    // A second rig of a test shares the first one's stand-in core: `ownsCore` false.
    explicit SessionRig(std::string id = "S", std::int64_t sessionIndex = 0, bool ownsCore = true) : ownsCore_(ownsCore) {
        // Done before the session is created, so scripted answers and recorded calls of an earlier
        // test cannot reach it.
        if (ownsCore_) StubCore::instance().reset();
        // The logger has to exist before create below, which is given *logger.
        logger = std::make_unique<QuorviLogger>(dir.path() / "log" / "quorvi.log");
        std::filesystem::create_directories(inbox());
        session = RemotePeerSession::create(
            RemotePeerSessionInit{.id = std::move(id), .sessionIndex = sessionIndex, .alias = "Studio",
                                  .target = "123456789", .port = 51000},
            RemotePeerSessionServices{.core = StubCore::api(),
                                      .dockProxyManager = manager,
                                      .mainThread = mainThread,
                                      .timers = timers,
                                      .clock = timers,
                                      .logger = *logger,
                                      .icons = icons,
                                      .inboxDir = inbox(),
                                      .hostName = "client-box",
                                      .audioPlayer = std::make_shared<RecordingAudioPlayer>(),
                                      .desktopImage = std::nullopt});
        // Callbacks set to {} are empty, so nothing is recorded for them. The others write a line
        // each into the list that also holds the core calls.
        session->setCallbacks(RemotePeerSessionCallbacks{
            .onStateMutated = [] { note("onStateMutated"); },
            .onStatusLog = [](const std::string& text) { note("onStatusLog " + text); },
            .onReauthPinNeeded = [](RemotePeerSessionApi&) { note("onReauthPinNeeded"); },
            .onConnected =
                [](RemotePeerSessionApi&, const std::string& name, const std::string& deviceID, bool admitted) {
                    // The flag becomes a word in the recorded line. With an empty device id two
                    // spaces stay in a row, as in "onConnected Box  trusted".
                    note("onConnected " + name + " " + deviceID + " " + (admitted ? "password" : "trusted"));
                },
            .onRemoteClipboard = {},
            .onRemoteClipboardFile = [](const std::string& path) { note("onRemoteClipboardFile " + path); },
            .onBeforePasteShortcut = {},
            .onPresentNotification = {},
            .onUpdateDockBadge = {},
        });
    }
    ~SessionRig() {
        // The session goes first, so whatever its end records is wiped by the reset that follows
        // and the next test starts with an empty list.
        session.reset();
        if (ownsCore_) StubCore::instance().reset();
    }

    std::filesystem::path inbox() const { return dir.path() / "inbox"; }
    QuorviRuntime* runtime() const { return session->bridge()->runtime(); }

    // What the core tells the session, as its threads deliver it; then the main thread runs.
    void status(const std::string& text) {
        // The callback may only post work; runPending carries it out here. Without that second
        // step a test would look at the session before it had handled the event.
        StubCore::instance().fireStatus(runtime(), text.c_str());
        mainThread.runPending();
    }
    void control(const nlohmann::json& event) {
        StubCore::instance().fireControl(runtime(), event.dump().c_str());
        mainThread.runPending();
    }
    // The payload is the same four bytes each time. Tests tell frames apart by window and
    // timestamp, the pair that framesOf returns.
    void frame(std::uint32_t window, std::uint64_t timestamp, bool keyframe = false) {
        const std::uint8_t bytes[4] = {0, 0, 1, 0x65};
        StubCore::instance().fireVideo(runtime(), 1, keyframe ? 1 : 0, window, timestamp, 64, 64, bytes, sizeof bytes);
        mainThread.runPending();
    }
    // Goes through the real steps: connect, the host's answer, then the connected text. The answer
    // is set before the text because the session takes the host's device id from it. An empty
    // hostID sets no answer, for tests of a host that is not known.
    void connected(const std::string& password = "pw", const std::string& hostID = "HOST") {
        session->connect(password, false);
        if (!hostID.empty())
            StubCore::instance().script().sessionPeerJsonOf[runtime()] =
                nlohmann::json{{"device_id", hostID}, {"device_name", "Box"}}.dump();
        status("connected to host: Box (LAN 3ms)");
    }
    // A proxy that said hello under the session's sub key.
    std::shared_ptr<RecordingChannel> attach(const std::string& subKey) {
        auto channel = std::make_shared<RecordingChannel>();
        // The key is the session's id and the sub key, such as "S::win-7". The generation goes up
        // with each attachment, so a second channel under the same key counts as newer than the
        // first.
        manager.table.attachChannel(session->id() + "::" + subKey, channel, ++generation, 4242);
        return channel;
    }
    std::vector<std::string> coreCalls(const std::string& function) const {
        return StubCore::instance().callsOf(function);
    }
    // One entry for topology(). The position is fixed at 0,0 and a parent of 0 is the default, so
    // tests name only what matters to them.
    static nlohmann::json window(std::uint32_t id, int kind, float width, float height, const std::string& title = "",
                                 std::uint32_t parent = 0) {
        return {{"window_id", id}, {"parent_window_id", parent}, {"kind", kind}, {"rel_x", 0},
                {"rel_y", 0},      {"width", width},            {"height", height}, {"title", title}};
    }
    void topology(const nlohmann::json& windows) { control({{"type", "window_topology"}, {"windows", windows}}); }

    // The order of these members matters. `dir` comes first and is destroyed last, after the
    // logger whose file lies in it, and `log` must exist before `manager`, which is built from it.
    TempDir dir;
    CallLog log;
    FakeDockProxyManager manager{log};
    ManualExecutor mainThread;
    // Given to the session both as its timers and as its clock, so advance moves the two together.
    ManualTimers timers;
    std::unique_ptr<QuorviLogger> logger;
    IconCompositor icons{std::nullopt, std::nullopt, QImage(8, 8, QImage::Format_ARGB32)};
    std::shared_ptr<RemotePeerSession> session;
    std::uint64_t generation = 0;

private:
    // Decides about both resets, at the start and at the end. Of two rigs in one test, the owner
    // must be made first and so goes last.
    bool ownsCore_ = true;
};

}  // namespace quorvi::app::testing
