// The central store's client sessions: the derived views of them, the settings and texts passed
// to each, and the trust lists their runtimes add to the identity refresh.
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace quorvi::app::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

class StoreSessionsTest : public ::testing::Test {
protected:
    // Declared before the rig, so it is built first and destroyed last: the store lives wholly
    // inside the English scope, and literal texts such as "Revoked trust for: laptop" can be
    // compared.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;

    // Keeps the recorded order, so callers can check sequence as well as content. A prefix that
    // includes the id, such as "RemotePeerSession[a]", narrows the result to one session.
    std::vector<std::string> callsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& call : rig.neighbours.log.texts())
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
};

// Order is kept, so comparing the result with a row's list also checks the shown order.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<RemotePeerSessionApi>>& sessions) {
    std::vector<std::string> ids;
    for (const auto& session : sessions) ids.push_back(session->id());
    return ids;
}

TEST_F(StoreSessionsTest, DerivedSessionProperties) {
    struct Session {
        const char* id;
        Kind phase;
        std::int64_t windows;
    };
    struct Row {
        const char* name;
        std::vector<Session> sessions;  // in the shown order
        std::vector<std::string> orderExtra;  // ids in the order without a session
        std::optional<std::string> selected;
        // Connecting sessions belong here as well as connected ones; idle and failed ones do not.
        std::vector<std::string> connected;
        // The session that is connecting or failed; none when each session is connected or idle,
        // or when there are no sessions.
        std::optional<std::string> quickStatus;
        // Narrower than the connected list: with "a" connected and "b" connecting, both are listed
        // but the count is 1.
        std::int64_t connectedHosts;
        // Summed over the sessions whatever their phase: in the idle and failed row, 1 of the idle
        // "a", 0 of "b" and 3 of "c" give 4, though only "c" is listed.
        std::int64_t windows;
    };
    const Row rows[] = {
        {"none", {}, {}, std::nullopt, {}, std::nullopt, 0, 0},
        {"one connected, one connecting",
         {{"a", Kind::connected, 2}, {"b", Kind::connecting, 0}}, {}, std::nullopt, {"a", "b"}, "b", 1, 2},
        {"idle and failed sessions are not listed; a failed one shows its progress",
         {{"a", Kind::idle, 1}, {"b", Kind::error, 0}, {"c", Kind::connected, 3}}, {}, std::nullopt, {"c"}, "b", 1, 4},
        {"the selected session wins when it is connecting",
         {{"a", Kind::connecting, 0}, {"b", Kind::connecting, 0}}, {}, "b", {"a", "b"}, "b", 0, 0},
        {"a selected connected session is never the quick-status one",
         {{"a", Kind::error, 0}, {"b", Kind::connected, 5}}, {}, "b", {"b"}, "a", 1, 5},
        {"ids without a session are skipped",
         {{"a", Kind::connected, 1}}, {"gone"}, "gone", {"a"}, std::nullopt, 1, 1},
    };
    for (const Row& row : rows) {
        // Sessions, order and selection live in the store, so a shared rig would carry them from
        // one row into the next.
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        // Each call appends its id to the order, so the row's sequence becomes the shown order.
        for (const Session& s : row.sessions) rowRig.addSession(s.id, {s.phase, ""}, s.windows);
        auto order = rowRig.state->activeSessionOrder();
        // The extra ids go in front, so the store meets an id without a session before it reaches
        // a real one: the last row gives "gone", "a".
        order.insert(order.begin(), row.orderExtra.begin(), row.orderExtra.end());
        rowRig.state->setActiveSessionOrder(order);
        // In the last row the selected id has no session either, and the expected quick status is
        // none.
        rowRig.state->setSelectedSessionID(row.selected);

        EXPECT_EQ(idsOf(rowRig.state->connectedSessions()), row.connected) << row.name;
        const auto quick = rowRig.state->quickStatusSession();
        // The pointer may be null; turning it into an optional id lets "no session" be compared
        // like any other value.
        EXPECT_EQ(quick ? std::optional<std::string>(quick->id()) : std::nullopt, row.quickStatus) << row.name;
        EXPECT_EQ(rowRig.state->connectedHostCount(), row.connectedHosts) << row.name;
        EXPECT_EQ(rowRig.state->totalOpenRemoteWindows(), row.windows) << row.name;
    }
}

TEST_F(StoreSessionsTest, OnlineDevicesCountPresenceOrAConnectedSession) {
    struct Row {
        const char* name;
        // None leaves the presence unset, which is a different case from a device known to be
        // offline.
        std::optional<DeviceOnlineState> presence;
        std::optional<Kind> session;
        bool counted;
    };
    const Row rows[] = {
        {"not probed, no session", std::nullopt, std::nullopt, false},
        {"on the LAN", DeviceOnlineState::lanOnline, std::nullopt, true},
        {"online across networks without a session", DeviceOnlineState::wanOnline, std::nullopt, true},
        {"offline but connected", DeviceOnlineState::offline, Kind::connected, true},
        {"offline and connecting", DeviceOnlineState::offline, Kind::connecting, false},
        {"not probed, connected", std::nullopt, Kind::connected, true},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        // Two devices are in the book, but presence and sessions are given only to dev-1, so the
        // count can tell one online device from the size of the book.
        rowRig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "dev-1", .target = "10.0.0.9"});
        rowRig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "dev-2", .target = "10.0.0.8"});
        if (row.presence) rowRig.neighbours.deviceBook.setPresence("dev-1", *row.presence);
        // The session takes the device's own id, which is how the store links the two.
        if (row.session) rowRig.addSession("dev-1", {*row.session, ""});
        // A session of a device that is not in the book counts for nothing.
        rowRig.addSession("stranger", {Kind::connected, ""});
        // The stranger's session is connected in each row, so counting connected sessions would
        // give 1 even in the first row, where 0 is expected.
        EXPECT_EQ(rowRig.state->onlineDeviceCount(), row.counted ? 1 : 0) << row.name;
    }
}

TEST_F(StoreSessionsTest, SettingsAndLanguageReachEverySession) {
    ASSERT_TRUE(rig.start());
    rig.addSession("a", {Kind::connected, ""});
    rig.addSession("b", {Kind::idle, ""});
    // Starting from a different mode makes the step to high a real change, whatever the default
    // is. The clear below then drops the calls made by this line and by adding the sessions.
    rig.state->setDefaultQualityMode(StreamQualityMode::smooth);
    rig.neighbours.log.clear();

    rig.state->setDefaultQualityMode(StreamQualityMode::high);
    // The idle session "b" is told too: the setting goes to each session in the map, not just to
    // the connected ones.
    EXPECT_THAT(callsStartingWith("RemotePeerSession"),
                ElementsAre("RemotePeerSession[a].applyStreamQuality(1,true)",
                            "RemotePeerSession[b].applyStreamQuality(1,true)"));
    rig.neighbours.log.clear();

    // The overlay: the session's flag, its proxies, then its shown quality mode (nothing asked of
    // the host).
    rig.state->setShowDebugHUD(true);
    EXPECT_THAT(callsStartingWith("RemotePeerSession[a]"),
                ElementsAre("RemotePeerSession[a].showDebugHUD(true)",
                            "RemotePeerSession[a].broadcastToSessionProxies(setDebugHUD,true)",
                            "RemotePeerSession[a].qualityMode(1)"));
    // The log mixes both sessions, so they are checked one at a time; for "b" the number of calls
    // is enough.
    EXPECT_EQ(callsStartingWith("RemotePeerSession[b]").size(), 3u);
    rig.neighbours.log.clear();

    rig.state->refreshLocalizedState();
    EXPECT_THAT(callsStartingWith("RemotePeerSession"),
                ElementsAre("RemotePeerSession[a].refreshLocalizedStrings()",
                            "RemotePeerSession[b].refreshLocalizedStrings()"));
}

TEST_F(StoreSessionsTest, HostAudioFollowsTheUserAndTheClientsWish) {
    struct Row {
        const char* name;
        bool remoteAudio;
        bool muteSetting;
        std::optional<bool> clientMuteWish;  // expressed after the settings
        const char* expected;
    };
    const Row rows[] = {
        {"defaults", true, true, std::nullopt, "HostAudioStreamer.updatePreferences(true,true)"},
        {"the user turns audio off", false, true, std::nullopt, "HostAudioStreamer.updatePreferences(false,true)"},
        {"the user keeps the speakers on", true, false, std::nullopt,
         "HostAudioStreamer.updatePreferences(true,false)"},
        {"the client asks for mute over the setting", true, false, true,
         "HostAudioStreamer.updatePreferences(true,true)"},
        {"the client asks for sound over the setting", true, true, false,
         "HostAudioStreamer.updatePreferences(true,false)"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        // The mute setting must come before the client's wish, because setting it replaces the
        // wish. In the other order the last two rows would lose the wish and expect the wrong
        // second value.
        rowRig.state->setMuteHostAudioDuringRemote(row.muteSetting);
        rowRig.state->setClientRequestedMuteHost(row.clientMuteWish);
        // Drops the updates caused by the two setters above, leaving one call that must carry both
        // final values.
        rowRig.neighbours.log.clear();
        rowRig.state->setRemoteAudioEnabled(row.remoteAudio);
        EXPECT_THAT(rowRig.neighbours.log.texts(), ElementsAre(row.expected)) << row.name;
    }
    // The user's mute choice replaces the client's wish at once.
    ASSERT_TRUE(rig.start());
    // With this wish in force the second value would be false. The expected true therefore shows
    // that the user's choice has displaced it.
    rig.state->setClientRequestedMuteHost(false);
    rig.neighbours.log.clear();
    rig.state->setMuteHostAudioDuringRemote(true);
    EXPECT_THAT(rig.neighbours.log.texts(), ElementsAre("HostAudioStreamer.updatePreferences(true,true)"));
}

TEST_F(StoreSessionsTest, SessionRuntimesAddTheirTrustListsToTheRefresh) {
    struct Row {
        const char* name;
        // Compared with the host's time of 100 for the same peer "L": 100 and 400 take the
        // session's record, 99 keeps the host's.
        std::uint64_t sessionTime;
        bool sessionAnswers;
        std::vector<std::string> expected;  // names, newest first
    };
    const Row rows[] = {
        {"equal times: the session's record wins", 100, true, {"laptop (session)", "desk"}},
        {"older in the session: the host's record stays", 99, true, {"laptop (host)", "desk"}},
        {"newer in the session", 400, true, {"laptop (session)", "desk"}},
        {"a session without an identity adds nothing", 400, false, {"laptop (host)", "desk"}},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        // The general answer, given to runtimes that have no answer of their own. "L" and "K" are
        // the host's records, and "K" appears only here, so it must survive the merge in each row.
        StubCore::instance().script().identityJson =
            identityJson(json::array({trustedPeer("L", "laptop (host)", 100), trustedPeer("K", "desk", 50)}));
        // The session has a bridge of its own, so its runtime can serve as the key for a separate
        // answer.
        const auto session = rowRig.addSession("s", {Kind::connected, ""});
        // A session that answers nothing gets a text that does not decode.
        StubCore::instance().script().identityJsonOf[session->bridge()->runtime()] =
            row.sessionAnswers ? identityJson(json::array({trustedPeer("L", "laptop (session)", row.sessionTime)}))
                               : std::string("{not json");
        rowRig.neighbours.log.clear();
        rowRig.state->refreshIdentitySnapshot(false);
        // Names tell the two records of "L" apart, since they share an id; the order shows the
        // sort, with "K" at 50 last.
        std::vector<std::string> names;
        for (const TrustedPeerModel& peer : rowRig.state->trustedPeers()) names.push_back(peer.device_name);
        EXPECT_EQ(names, row.expected) << row.name;
        // The device book gets the sorted list.
        EXPECT_THAT(rowRig.neighbours.log.texts(), ElementsAre("DeviceBookStore.syncFromTrustedPeers([L,K])"))
            << row.name;
    }
}

TEST_F(StoreSessionsTest, SavingAndRevokingReachTheSessionRuntimes) {
    ASSERT_TRUE(rig.start());
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "dev-1", .target = "10.0.0.9"});
    const auto session = rig.addSession("s", {Kind::connected, ""});
    StubCore::instance().script().identityJson = identityJson(json::array({trustedPeer("L", "laptop", 5)}));
    // Fills the store's trust list, which the revocation below needs: its at(0) throws on an empty
    // list.
    rig.state->refreshIdentitySnapshot(true);
    const auto count = [](const char* function) { return StubCore::instance().callsOf(function).size(); };
    // Taken after the setup, so that only the probe caused by saving is measured.
    const std::size_t probesBefore = count("probe_devices_online");

    rig.state->saveWanSettings();
    EXPECT_EQ(count("set_wan_config_json"), 4u);  // three runtimes and the session's
    // The saved devices are probed against the new servers at once.
    EXPECT_EQ(count("probe_devices_online"), probesBefore + 1);

    // The core's answer loses the peer before the revocation, so a reading of the identity that
    // follows it does not bring "laptop" back. The store still holds the peer from the earlier
    // refresh.
    StubCore::instance().script().identityJson = identityJson(json::array());
    rig.state->revokeTrustedPeer(rig.state->trustedPeers().at(0));
    // One fewer than the four settings calls above, as only two of the store's own runtimes are
    // asked to forget the peer.
    EXPECT_EQ(count("remove_trusted_peer"), 3u);  // host, probe, session
    EXPECT_EQ(rig.state->statusLog(), "Revoked trust for: laptop");
}

TEST_F(StoreSessionsTest, TheHookReadsSessionsButCannotSetThem) {
    ASSERT_TRUE(rig.start());
    rig.addSession("a", {Kind::connected, ""}, 3);
    const json fields = rig.fields();
    // The whole object is compared, so a further member in a session's dump would fail here.
    EXPECT_EQ(fields["sessions"], (json{{"a", {{"phase", "connected"}, {"openWindowCount", 3}}}}));
    EXPECT_EQ(fields["activeSessionOrder"], json::array({"a"}));
    std::string error;
    // The value is a well-formed empty object, so the refusal is about the field and not the text.
    // The size check below shows that the session was not dropped.
    EXPECT_FALSE(rig.state->setFieldFromJson("sessions", "{}", &error));
    EXPECT_EQ(rig.state->sessions().size(), 1u);
    // An id without a session, here "b", is accepted in the order; the views derived from the
    // order skip such ids.
    EXPECT_TRUE(rig.state->setFieldFromJson("activeSessionOrder", R"(["b","a"])", &error)) << error;
    EXPECT_THAT(rig.state->activeSessionOrder(), ElementsAre("b", "a"));
    // One element of the wrong type is enough to refuse the whole list.
    EXPECT_FALSE(rig.state->setFieldFromJson("activeSessionOrder", R"(["b",1])", &error));
}

}  // namespace
}  // namespace quorvi::app::testing
