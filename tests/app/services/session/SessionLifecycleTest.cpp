// A client session's life over the stand-in core: connecting, the core's status texts, the host it
// books, disconnecting, badges.
#include "tests/app/services/session/SessionRig.hpp"

#include "app/l10n/L10n.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

// `from` is a length of the call list read earlier. If the list has become shorter since, as after
// a reset, std::min keeps the start inside it and the result is empty.
std::vector<std::string> callsSince(std::size_t from) {
    const auto calls = StubCore::instance().calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
}

TEST(SessionStatusTest, StatusTextsDecideThePhase) {
    // The core puts "connect failed: " before its reason. The cases expect the phase message to
    // hold the reason alone, translated, without that prefix.
    const std::string wrongCode = std::string("connect failed: ") + RemotePeerSession::kWrongCodeText;
    struct Case {
        const char* name;
        std::string password;
        // True starts the case from an established connection, false from an attempt that is still
        // under way.
        bool connectedFirst;
        std::string text;
        Kind kind;
        std::string message;
        // Whether onReauthPinNeeded must be called, exactly once; otherwise it must not be called
        // at all.
        bool reauth;
    };
    // A password of blanks counts as none, so a wrong code then asks for a PIN instead of
    // reporting a bad one. The other cases guard the word "disconnected": inside a failure reason,
    // a longer text or a host's name it must not be taken for the core's own "disconnected from
    // host". The last text is Chinese for connecting to a host called "disconnected box".
    const std::vector<Case> cases = {
        {"wrong code after an empty password", "  ", false, wrongCode, Kind::error,
         std::string(L10n::t("status.reauth_pin_needed")), true},
        {"wrong code after a password", "1234", false, wrongCode, Kind::error,
         L10n::translateCoreMessage(RemotePeerSession::kWrongCodeText), false},
        {"a failure that mentions a disconnect", "1234", false, "connect failed: relay disconnected", Kind::error,
         L10n::translateCoreMessage("relay disconnected"), false},
        {"the core's disconnect", "1234", true, "disconnected from host", Kind::idle, "", false},
        {"a peer-named text with the word", "1234", true, "relay disconnected, retrying", Kind::connected, "", false},
        {"a host called disconnected", "1234", true, "正在连接 disconnected box", Kind::connected, "", false},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        if (c.connectedFirst) {
            rig.connected(c.password);
        } else {
            rig.session->connect(c.password, false);
        }
        // Taken after the set-up, so the calls made while connecting are not counted against the
        // status text.
        const auto before = StubCore::instance().calls().size();
        rig.status(c.text);
        EXPECT_EQ(rig.session->phase().kind, c.kind) << c.name;
        EXPECT_EQ(rig.session->phase().message, c.message) << c.name;
        const auto calls = callsSince(before);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "onReauthPinNeeded"), c.reauth ? 1 : 0) << c.name;
        if (c.kind == Kind::connected) {
            // A text that leaves the phase alone must neither report a change nor stop the sound
            // of the running session.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "onStateMutated"), 0) << c.name;
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "audio.stop"), 0) << c.name << ": no clean-up";
        }
    }
}

TEST(SessionStatusTest, ConnectedTextStartsTheSessionInOrder) {
    SessionRig rig;
    rig.session->connect("1234", false);
    // Set before the text is fired, because the HOST-1 in the expected onConnected comes from this
    // answer.
    StubCore::instance().script().sessionPeerJsonOf[rig.runtime()] =
        nlohmann::json{{"device_id", "HOST-1"}, {"device_name", "Box"}}.dump();
    const auto before = StubCore::instance().calls().size();
    // The name ends at the parenthesis, so the link description in it does not become part of
    // "Box".
    rig.status("connected to host: Box (局域网直连 3ms)");
    EXPECT_EQ(rig.session->remoteHostName(), "Box");
    EXPECT_EQ(rig.session->phase().kind, Kind::connected);
    std::vector<std::string> relevant;
    // Status log lines and get_ queries are left out: how many there are and where they fall is
    // not part of the order checked here.
    for (const std::string& call : callsSince(before))
        if (!call.starts_with("onStatusLog") && !call.starts_with("get_")) relevant.push_back(call);
    // Sound and stream settings go to the core first, then the request for the application list,
    // and onConnected is called last.
    EXPECT_THAT(relevant, ElementsAre("audio.setMuted 0", "send_audio_control 1 1", "send_stream_quality 0 0 0 0 1 0",
                                      "request_app_list_ex 0", "onConnected Box HOST-1 password"));
}

TEST(SessionStatusTest, WithoutAParenthesisTheWholeRestIsTheName) {
    SessionRig rig;
    rig.session->connect("", false);
    // The blanks around the name are trimmed; those inside it stay.
    rig.status("connected to host:   Living Room Mac  ");
    EXPECT_EQ(rig.session->remoteHostName(), "Living Room Mac");
}

// Several sessions share one identity: the most recently trusted peer may be another session's
// host, and an untrusted host is not in the list at all.
TEST(SessionStatusTest, TheBookedDeviceIsTheHostOfThisSession) {
    struct Case {
        const char* name;
        std::vector<std::string> trustedAtConnect;  // most recent first
        // The host the core reports for this session's runtime; nullopt stands for a core that has
        // no answer.
        std::optional<std::string> sessionPeer;
        std::string password;
        std::string expected;
    };
    // "password" needs a known host that was not trusted at connect and a password that is not
    // blank. In the first case MINE was trusted already, so the password does not count; in the
    // third the password is a blank. Without a session peer the device id stays empty, which
    // leaves two spaces in the expected line, and OTHER must not be booked in its place.
    const std::vector<Case> cases = {
        {"another session's host trusted last", {"OTHER", "MINE"}, "MINE", "1234", "onConnected Box MINE trusted"},
        {"an untrusted host admitted by password", {"OTHER"}, "MINE", "1234", "onConnected Box MINE password"},
        {"an untrusted host without a password", {"OTHER"}, "MINE", " ", "onConnected Box MINE trusted"},
        {"no live session peer", {"OTHER"}, std::nullopt, "1234", "onConnected Box  trusted"},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        nlohmann::json peers = nlohmann::json::array();
        std::uint64_t stamp = 100;
        // The stamps fall from 100, so the first id of a case is the most recently trusted one.
        for (const std::string& id : c.trustedAtConnect) peers.push_back(trustedPeer(id, id, stamp--));
        StubCore::instance().script().identityJson = identityJson(peers);
        rig.session->connect(c.password, false);
        // Admission adds the host to the shared list before the connected text arrives.
        if (c.sessionPeer) {
            // Stamp 200 puts this session's host ahead of the others. As the list now holds MINE
            // in the second case too, "password" there has to rest on the list as it was at
            // connect.
            peers.insert(peers.begin(), trustedPeer(*c.sessionPeer, "Box", 200));
            StubCore::instance().script().identityJson = identityJson(peers);
            StubCore::instance().script().sessionPeerJsonOf[rig.runtime()] =
                nlohmann::json{{"device_id", *c.sessionPeer}, {"device_name", "Box"}}.dump();
        }
        rig.status("connected to host: Box");
        const auto calls = StubCore::instance().calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.expected), 1) << c.name << ": " << ::testing::PrintToString(calls);
    }
}

TEST(SessionStatusTest, TwoSessionsAtOnceBookTheirOwnHosts) {
    SessionRig first("A");
    SessionRig second("B", 1, false);
    first.session->connect("1", false);
    second.session->connect("2", false);
    // HOST-B has the higher stamp. A session that simply took the most recent peer would book
    // HOST-B for both.
    StubCore::instance().script().identityJson =
        identityJson(nlohmann::json::array({trustedPeer("HOST-B", "b", 2), trustedPeer("HOST-A", "a", 1)}));
    StubCore::instance().script().sessionPeerJsonOf[first.runtime()] =
        nlohmann::json{{"device_id", "HOST-A"}, {"device_name", "a"}}.dump();
    StubCore::instance().script().sessionPeerJsonOf[second.runtime()] =
        nlohmann::json{{"device_id", "HOST-B"}, {"device_name", "b"}}.dump();
    first.status("connected to host: a");
    second.status("connected to host: b");
    const auto calls = StubCore::instance().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onConnected a HOST-A password"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onConnected b HOST-B password"), 1);
}

TEST(SessionStatusTest, ConnectingShowsTheFormattedTargetAndHandshake) {
    SessionRig rig;
    // The rig's target 123456789 is shown in groups of three. The password is two blanks, so the
    // recorded connect_smart call ends in three spaces: one separator and the password itself.
    rig.session->connect("  ", false);
    EXPECT_EQ(rig.session->statusMessage(), "Connecting to 123 456 789...");
    EXPECT_EQ(rig.session->linkBadge(), L10n::t("status.handshaking"));
    // The password goes to the core unchanged.
    EXPECT_THAT(rig.coreCalls("connect_smart"), ElementsAre("connect_smart 123456789 51000   "));
    // 2600 ms count as 2 seconds: the elapsed time is cut, not rounded.
    rig.timers.advance(std::chrono::milliseconds(2600));
    EXPECT_EQ(rig.session->elapsedConnectingSeconds(rig.timers.now()), 2);
    // This moment lies 2.4 seconds before the attempt began. The answer is held at 0 instead of
    // going negative.
    EXPECT_EQ(rig.session->elapsedConnectingSeconds(rig.timers.now() - std::chrono::seconds(5)), 0);
}

TEST(SessionStatusTest, LinkQualityMakesTheBadge) {
    SessionRig rig;
    rig.connected();
    rig.control({{"type", "link_quality"}, {"link_mode", "lan"}, {"rtt_ms", 12}});
    EXPECT_EQ(rig.session->linkBadge(), "LAN Direct \u00B7 12ms");
    // With a round trip of 0 the badge leaves out both the dot and the time.
    rig.control({{"type", "link_quality"}, {"link_mode", "lan"}, {"rtt_ms", 0}});
    EXPECT_EQ(rig.session->linkBadge(), "LAN Direct");
}

TEST(SessionStatusTest, DisconnectKeepsTheStatusLineUntilTextsAreRefreshed) {
    SessionRig rig;
    rig.connected();
    const std::string line = rig.session->statusMessage();
    rig.session->disconnect();
    EXPECT_EQ(rig.session->phase().kind, Kind::idle);
    // Disconnecting changes the phase and clears the badge at once but leaves the text as it was.
    // refreshLocalizedStrings then makes the line anew from the idle phase.
    EXPECT_EQ(rig.session->statusMessage(), line);
    EXPECT_EQ(rig.session->linkBadge(), "");
    rig.session->refreshLocalizedStrings();
    EXPECT_EQ(rig.session->statusMessage(), L10n::t("status.disconnected"));
}

TEST(SessionStatusTest, AnAttemptGivenUpStaysGivenUpWhateverItReportsLate) {
    // The user disconnects while the attempt is under way; the core then reports the attempt's end.
    for (const std::string late : {"connect failed: the coordination service did not answer",
                                   "connected to host: Box (LAN 3ms)"}) {
        SessionRig rig;
        rig.session->connect("pw", false);
        rig.session->disconnect();
        const auto before = StubCore::instance().calls().size();
        rig.status(late);
        EXPECT_EQ(rig.session->phase().kind, Kind::idle) << late;
        const auto calls = callsSince(before);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("onConnected"); }),
                  0)
            << late;
        // The connected text would normally start the session and ask for the application list. No
        // such request shows that the late success was dropped before that step.
        EXPECT_TRUE(StubCore::instance().callsOf("request_app_list_ex").empty()) << late;
    }
    // A new attempt after it is heard again.
    SessionRig rig;
    rig.session->connect("pw", false);
    rig.session->disconnect();
    rig.session->connect("pw", false);
    // The same failure text was ignored in the loop above. After a second connect it belongs to a
    // live attempt and ends in the error phase.
    rig.status("connect failed: the coordination service did not answer");
    EXPECT_EQ(rig.session->phase().kind, Kind::error);
}

TEST(SessionStatusTest, HostSpeakerMuteWaitsForTheConnection) {
    SessionRig rig;
    // Nothing is connected yet, so the choice is only remembered. It goes out with the audio
    // control of the new connection, whose last digit is 0 here and 1 when the setting was never
    // touched.
    rig.session->setMuteHostSpeakers(false);
    EXPECT_TRUE(rig.coreCalls("send_audio_control").empty());
    rig.connected();
    EXPECT_THAT(rig.coreCalls("send_audio_control"), ElementsAre("send_audio_control 1 0"));
}

TEST(SessionStatusTest, AReleasedSessionIgnoresWhatWasPostedForIt) {
    SessionRig rig;
    rig.session->connect("", false);
    StubCore::instance().fireStatus(rig.runtime(), "connected to host: Box");
    rig.session.reset();
    // The posted task is still in the queue and does run, hence the 1. It has to cope with a
    // session that no longer exists.
    EXPECT_EQ(rig.mainThread.runPending(), 1u);
}

}  // namespace
}  // namespace quorvi::app::testing
