// The central store's client sessions: one per saved device, the three ways of connecting with
// the password each one sends, what a connection records, disconnecting and forgetting a device.
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

// Exercises the store's client sessions against fakes: a device is planted in the fake book or
// found by discovery, the store is told to connect, and the test looks at the session made, the
// book and the shared call log. The fake sessions do not connect to anything, so a test plays the
// host by setting the phase and firing the session's callbacks itself. Several tests take a fresh
// rig per table row, because connecting changes the book, the selection and the numbering of new
// devices.
DiscoveredPeer discovered(std::string id, std::string name, std::vector<std::string> addresses, std::uint16_t port,
                          std::optional<std::string> code = std::nullopt,
                          std::optional<std::string> endpoint = std::nullopt) {
    DiscoveredPeer peer;
    peer.device_id = std::move(id);
    peer.device_name = std::move(name);
    peer.addresses = std::move(addresses);
    peer.port = port;
    peer.device_code = std::move(code);
    peer.endpoint_id = std::move(endpoint);
    return peer;
}

// Only the two fields that the notification lookup needs are set; the rest keep their defaults.
RemoteAppSummary listedApp(std::string bundleID, std::string name) {
    RemoteAppSummary app;
    app.bundle_id = std::move(bundleID);
    app.name = std::move(name);
    return app;
}

// There is no SetUp here: each test starts the rig itself, and the table tests start one of their
// own per row instead.
class StoreClientSessionsTest : public ::testing::Test {
protected:
    // Returns copies in log order, so the result stays valid after the log is cleared. The prefix
    // sets the width of the net: "RemotePeerSession" matches the calls of every session,
    // "RemotePeerSession[office]" those of one.
    std::vector<std::string> callsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& call : rig.neighbours.log.texts())
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
    // Puts the device straight into the fake book, past the store, and returns it so that the same
    // value can be passed on to a connect call.
    ManagedRemoteDevice plant(ManagedRemoteDevice device) {
        rig.neighbours.deviceBook.plant(device);
        return device;
    }
    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A
    // missing device is reported and a default one returned, so the caller's own checks still run.
    ManagedRemoteDevice stored(const std::string& id) {
        const auto device = rig.neighbours.deviceBook.device(id);
        EXPECT_TRUE(device) << "no device " << id;
        return device.value_or(ManagedRemoteDevice{});
    }

    // Built before the rig and destroyed after it, since the tests compare literal English status
    // lines.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreClientSessionsTest, EnsureSessionMakesOneSessionPerDeviceAndKeepsItsPlace) {
    ASSERT_TRUE(rig.start());
    rig.state->setShowDebugHUD(true);
    rig.state->setDefaultQualityMode(StreamQualityMode::smooth);
    // Setting the two preferences may log calls as well; from here on the log holds only what
    // making the sessions causes.
    rig.neighbours.log.clear();
    const auto office = plant({.id = "office", .alias = "Office", .target = "10.0.0.5", .port = 40001});
    const auto laptop = plant({.id = "laptop", .alias = "Laptop", .target = "10.0.0.6"});

    const auto first = rig.state->ensureSession(office);
    ASSERT_TRUE(first);
    EXPECT_EQ(rig.state->ensureSession(office), first);
    const auto second = rig.state->ensureSession(laptop);
    EXPECT_EQ(rig.state->ensureSession(office), first) << "a listed session keeps its place";
    // A new session goes to the front: "office" is made first, "laptop" is put before it, and
    // asking for "office" again moves nothing.
    EXPECT_THAT(rig.state->activeSessionOrder(), ElementsAre("laptop", "office"));

    // The index follows the order of creation and not the place in the list: "office" has 1 and
    // "laptop" has 2, although "laptop" is listed first.
    const auto& init = rig.madeSession("office")->init();
    EXPECT_EQ(init.sessionIndex, 1);
    EXPECT_EQ(init.alias, "Office");
    EXPECT_EQ(init.target, "10.0.0.5");
    EXPECT_EQ(init.port, 40001);
    EXPECT_EQ(init.wanConfig, rig.state->currentWanConfigModel());
    EXPECT_EQ(rig.madeSession("laptop")->init().sessionIndex, 2);
    ASSERT_NE(first->bridge(), nullptr) << "each session has a bridge of its own";
    EXPECT_NE(first->bridge(), second->bridge());
    // ensureSession has run three times for "office" by now, yet the preferences appear once: they
    // are applied when the session is made, not when it is looked up.
    EXPECT_THAT(callsStartingWith("RemotePeerSession[office]"),
                ElementsAre("RemotePeerSession[office].showDebugHUD(true)",
                            "RemotePeerSession[office].broadcastToSessionProxies(setDebugHUD,true)",
                            "RemotePeerSession[office].qualityMode(3)"));

    // A session missing from the order goes back to its front; the index only grows.
    rig.state->setActiveSessionOrder({"laptop"});
    // The session still exists although the order no longer names it. It has to be put back and
    // not made a second time, which the count of two made sessions confirms.
    EXPECT_EQ(rig.state->ensureSession(office), first);
    EXPECT_THAT(rig.state->activeSessionOrder(), ElementsAre("office", "laptop"));
    EXPECT_EQ(rig.neighbours.madeSessions.size(), 2u);
}

// What each connect path saves and which password the session connects with.
TEST_F(StoreClientSessionsTest, ConnectPathsSendOnlyThePasswordMeantForTheTarget) {
    // Offers all that a target could be taken from. The nine digits of the code win over both
    // addresses, so every row using this peer expects "987654321", and the port is the advertised
    // 40123.
    const DiscoveredPeer lanPeer = discovered("peer-id", "Studio", {"fe80::1", "10.0.0.9"}, 40123, "987 654 321");
    struct Row {
        const char* name;
        std::vector<ManagedRemoteDevice> book;
        std::string quickTarget;
        std::string quickPassword;
        std::function<void(AppState&)> connect;
        std::string sessionID;          // "dev-1": the first new device
        std::string connectedTarget;
        std::uint16_t port;
        // What the session sends and what the book holds straight after the connect call are
        // checked apart, because a typed password is sent at once but not saved yet.
        std::string passwordSent;
        std::string savedPassword;
    };
    const ManagedRemoteDevice office{.id = "office", .alias = "Office", .target = "10.0.0.5", .savedPassword = "office-pw",
                                     .port = 40001, .groupTag = "Work", .isFavorite = true, .notes = "3rd floor"};
    // Has neither a port nor a password: the row using it expects port 39481.
    const ManagedRemoteDevice blank{.id = "blank", .alias = "Blank", .target = "10.0.0.7"};
    const Row rows[] = {
        {"a grouped device code makes a new device of its digits, its password unsaved until admitted", {},
         "123 456-789", " typed-pw\n", [](AppState& s) { s.connectFromQuickInput(false); }, "dev-1", "123456789",
         39481, "typed-pw", ""},
        {"a password typed for a saved device is sent, the saved one kept until admitted", {office}, "10.0.0.5",
         "new-pw", [](AppState& s) { s.connectFromQuickInput(false); }, "office", "10.0.0.5", 40001, "new-pw",
         "office-pw"},
        {"quick connect to a saved device without a typed password uses the saved one", {office}, "10.0.0.5", "",
         [](AppState& s) { s.connectFromQuickInput(true); }, "office", "10.0.0.5", 40001, "office-pw", "office-pw"},
        {"a saved device without password takes the typed one", {blank}, "10.9.9.9", "typed-pw",
         [&](AppState& s) { s.connectDevice(blank, false); }, "blank", "10.0.0.7", 39481, "typed-pw", ""},
        {"a saved password wins over one typed for another host", {office}, "10.9.9.9", "typed-pw",
         [&](AppState& s) { s.connectDevice(office, false); }, "office", "10.0.0.5", 40001, "office-pw", "office-pw"},
        {"a password typed for this very device is sent, not yet saved", {office}, "10.0.0.5", "new-pw",
         [&](AppState& s) { s.connectDevice(office, false); }, "office", "10.0.0.5", 40001, "new-pw", "office-pw"},
        {"a discovered peer unknown to the book gets no typed password", {}, "10.9.9.9", "typed-pw",
         [&](AppState& s) { s.connectDiscoveredPeer(lanPeer, false); }, "dev-1", "987654321", 40123, "", ""},
        {"a discovered peer with the saved device's id gets its password",
         {{.id = "studio", .alias = "My Studio", .target = "10.0.0.9", .savedPassword = "studio-pw",
           .remoteDeviceID = "peer-id"}},
         "", "typed-pw", [&](AppState& s) { s.connectDiscoveredPeer(lanPeer, false); }, "studio", "987654321", 40123,
         "studio-pw", "studio-pw"},
        {"a device matched only by the advertised address keeps its password to itself",
         {{.id = "studio", .alias = "My Studio", .target = "10.0.0.9", .savedPassword = "studio-pw",
           .remoteDeviceID = "someone-else"}},
         "", "", [&](AppState& s) { s.connectDiscoveredPeer(lanPeer, false); }, "studio", "987654321", 40123, "",
         "studio-pw"},
        {"a matched device without password is not given the typed one",
         {{.id = "studio", .target = "10.0.0.9", .remoteDeviceID = "peer-id"}}, "", "typed-pw",
         [&](AppState& s) { s.connectDiscoveredPeer(lanPeer, false); }, "studio", "987654321", 40123, "", ""},
    };
    for (const Row& row : rows) {
        // A rig per row keeps the book limited to the row's own devices and makes "dev-1" the id
        // of the first new device each time.
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        for (const ManagedRemoteDevice& device : row.book) rowRig.neighbours.deviceBook.plant(device);
        // The target goes in before the password, because a changed target can fill in the
        // password of a saved device. The next line then overrides it: in the third row it empties
        // the field, so "office-pw" has to come from the book.
        rowRig.state->setQuickConnectTarget(row.quickTarget);
        rowRig.state->setQuickConnectPassword(row.quickPassword);
        row.connect(*rowRig.state);

        const auto session = rowRig.madeSession(row.sessionID);
        // Fatal, because the session is dereferenced below; a row without a session ends the test
        // here with its name.
        ASSERT_TRUE(session) << row.name;
        EXPECT_EQ(session->target(), row.connectedTarget) << row.name;
        EXPECT_EQ(session->port(), row.port) << row.name;
        EXPECT_EQ(session->phase().kind, Kind::connecting) << row.name;
        EXPECT_EQ(session->passwordUsed(), row.passwordSent) << row.name;
        EXPECT_EQ(rowRig.state->selectedSessionID(), row.sessionID) << row.name;
        const auto device = rowRig.neighbours.deviceBook.device(row.sessionID);
        ASSERT_TRUE(device) << row.name;
        EXPECT_EQ(device->savedPassword, row.savedPassword) << row.name;
        // The book's target is compared after sanitizeForUse, so the check does not fix how the
        // book spells a device code.
        EXPECT_EQ(sanitizeForUse(device->target), row.connectedTarget) << row.name;
        // No call of the log carries a password.
        for (const std::string& call : rowRig.neighbours.log.texts())
            for (const std::string_view secret : {"typed-pw", "office-pw", "studio-pw", "new-pw"})
                EXPECT_EQ(call.find(secret), std::string::npos) << row.name << ": " << call;
    }
}

TEST_F(StoreClientSessionsTest, NewAndDiscoveredDevicesAreFiledAsTheBookExpects) {
    ASSERT_TRUE(rig.start());
    // A new address: default port, no alias, the default group, the typed password.
    rig.state->setQuickConnectTarget("10.1.2.3");
    rig.state->setQuickConnectPassword("pw-1234");
    rig.state->connectFromQuickInput(false);
    // The id shows that the book numbered it as the first new device. No port was typed, so the
    // default 39481 is expected.
    const ManagedRemoteDevice made = stored("dev-1");
    EXPECT_EQ(made.alias, "");
    EXPECT_EQ(made.port, 39481);
    EXPECT_EQ(made.groupTag, "常用");
    EXPECT_FALSE(made.isFavorite);

    // A discovered favourite keeps its group, mark and notes; its target follows the peer.
    plant({.id = "fav", .alias = "Fav", .target = "10.0.0.20", .remoteDeviceID = "fav-id", .groupTag = "Home",
           .isFavorite = true, .notes = "desk"});
    rig.state->connectDiscoveredPeer(discovered("fav-id", "", {"10.0.0.21"}, 40555, "12345", " ep-fav "), false);
    const ManagedRemoteDevice fav = stored("fav");
    EXPECT_EQ(fav.target, "ep-fav") << "fewer than nine code digits: the endpoint id";
    EXPECT_EQ(fav.groupTag, "Home");
    EXPECT_TRUE(fav.isFavorite);
    EXPECT_EQ(fav.notes, "desk");
    EXPECT_EQ(fav.port, 40555);
    // Connecting to a discovered peer also moves the quick-connect field to the target that was
    // chosen.
    EXPECT_EQ(rig.state->quickConnectTarget(), "ep-fav");

    // Without code and endpoint id: its IPv4 address; a new device takes the peer's name.
    rig.state->connectDiscoveredPeer(discovered("x", "Nameless", {"fe80::2", "10.0.0.30"}, 40000), false);
    // The favourite was already in the book and used up no number, so this is the second new
    // device. Its link-local IPv6 address comes first in the list but is skipped for 10.0.0.30.
    const ManagedRemoteDevice nameless = stored("dev-2");
    EXPECT_EQ(nameless.target, "10.0.0.30");
    EXPECT_EQ(nameless.alias, "Nameless");
    EXPECT_EQ(nameless.groupTag, "常用");

    // An empty quick-connect field only asks for a target.
    rig.neighbours.log.clear();
    // Blanks and tabs alone count as empty.
    rig.state->setQuickConnectTarget(" \t ");
    rig.state->connectFromQuickInput(false);
    EXPECT_EQ(rig.state->statusLog(), "Please enter a 9-digit device code, quorvi:// link, or IP/host");
    // The log was cleared just before, so the two empty results prove that the attempt reached
    // neither a session nor the book.
    EXPECT_TRUE(callsStartingWith("RemotePeerSession").empty());
    EXPECT_TRUE(callsStartingWith("DeviceBookStore.addOrUpdateDevice").empty());
}

// The password recorded on connection is the one the session sent, and only when the host took it.
TEST_F(StoreClientSessionsTest, AConnectionRecordsThePasswordTheSessionUsedOnlyAfterAPasswordAdmission) {
    struct Row {
        const char* name;
        // Passed to onConnected as its last argument. It decides whether the password goes along
        // when the book records the connection.
        bool passwordAdmitted;
        std::string expectedSaved;
        const char* expectedCall;
    };
    // The saved password is "office-pw" in both rows, so it cannot tell them apart. The difference
    // lies in the logged call, "password=set" against "password=none", which also keeps the
    // password itself out of the log.
    const Row rows[] = {
        {"admitted by password", true, "office-pw",
         "DeviceBookStore.recordConnectedHost(office,Office Mac,remote-1,10.0.0.5,40001,password=set)"},
        {"admitted as a trusted peer", false, "office-pw",
         "DeviceBookStore.recordConnectedHost(office,Office Mac,remote-1,10.0.0.5,40001,password=none)"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        rowRig.neighbours.deviceBook.plant(
            {.id = "office", .target = "10.0.0.5", .savedPassword = "office-pw", .port = 40001});
        // The quick-connect field holds another host and its password.
        rowRig.state->setQuickConnectTarget("10.9.9.9");
        // A decoy: if the store recorded what the field holds and not what the session sent, the
        // book would end up with "other-host-pw".
        rowRig.state->setQuickConnectPassword("other-host-pw");
        rowRig.state->connectDevice(*rowRig.neighbours.deviceBook.device("office"), false);
        const auto session = rowRig.madeSession("office");
        ASSERT_TRUE(session);
        // The phase is set by hand before the callback, so that the store finds a connected
        // session when onConnected runs.
        session->setPhase({Kind::connected, ""});
        rowRig.neighbours.log.clear();
        // Cleared so that the selection checked at the end can come only from onConnected;
        // connecting had already selected the session.
        rowRig.state->setSelectedSessionID(std::nullopt);
        session->callbacks().onConnected(*session, "Office Mac", "remote-1", row.passwordAdmitted);

        EXPECT_EQ(rowRig.neighbours.deviceBook.device("office")->savedPassword, row.expectedSaved) << row.name;
        EXPECT_THAT(rowRig.neighbours.log.texts(), ::testing::Contains(row.expectedCall)) << row.name;
        // Clipboard synchronisation is the first thing to start, before the book records the host.
        EXPECT_EQ(rowRig.neighbours.log.texts().front(), "ClipboardSyncManager.start()") << row.name;
        // The device was planted without an alias. The host's name is taken over by the book and
        // passed from there to the session.
        EXPECT_EQ(session->alias(), "Office Mac") << row.name << ": the book's alias";
        EXPECT_EQ(rowRig.state->selectedSessionID(), "office") << row.name;
    }
}

// A typed password replaces the saved one only once the host has admitted it: a mistyped attempt
// keeps the working password.
TEST_F(StoreClientSessionsTest, ATypedPasswordIsSavedOnlyAfterTheHostAdmitsIt) {
    struct Row {
        const char* name;
        std::function<void(AppState&, const ManagedRemoteDevice&)> connect;
        bool admitted;
        // The book starts with "right" and the typed password is "wrong", whatever the host then
        // decides. A refusal has to leave "right" in place, and an admission has to replace it
        // with "wrong".
        std::string expectedSaved;
    };
    const Row rows[] = {
        {"quick connect, refused", [](AppState& s, const ManagedRemoteDevice&) { s.connectFromQuickInput(false); },
         false, "right"},
        {"quick connect, admitted", [](AppState& s, const ManagedRemoteDevice&) { s.connectFromQuickInput(false); },
         true, "wrong"},
        {"saved device, refused", [](AppState& s, const ManagedRemoteDevice& d) { s.connectDevice(d, false); }, false,
         "right"},
        {"saved device, admitted", [](AppState& s, const ManagedRemoteDevice& d) { s.connectDevice(d, false); }, true,
         "wrong"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        const ManagedRemoteDevice office{.id = "office", .target = "10.0.0.5", .savedPassword = "right", .port = 40001};
        rowRig.neighbours.deviceBook.plant(office);
        // Naming the saved device's address makes the password typed on the next line one for this
        // very device, so it takes precedence over "right" on both paths.
        rowRig.state->setQuickConnectTarget("10.0.0.5");
        rowRig.state->setQuickConnectPassword("wrong");
        row.connect(*rowRig.state, office);
        const auto session = rowRig.madeSession("office");
        ASSERT_TRUE(session) << row.name;
        EXPECT_EQ(session->passwordUsed(), "wrong") << row.name;
        // Checked between the connect call and the host's answer, since a store that saved too
        // early and never took it back would otherwise show up only in the refused rows.
        EXPECT_EQ(rowRig.neighbours.deviceBook.device("office")->savedPassword, "right")
            << row.name << ": nothing saved while the attempt runs";
        if (row.admitted) {
            session->setPhase({Kind::connected, ""});
            session->callbacks().onConnected(*session, "Office Mac", "remote-1", true);
        } else {
            // A refusal is played by the phase alone: onConnected is not fired, and so nothing
            // gives the store a reason to save.
            session->setPhase({Kind::error, "Authentication failed"});
        }
        EXPECT_EQ(rowRig.neighbours.deviceBook.device("office")->savedPassword, row.expectedSaved) << row.name;
    }
}

TEST_F(StoreClientSessionsTest, SessionCallbacksReachTheStore) {
    ASSERT_TRUE(rig.start());
    // The saved password matters further down, where the field has to stay empty in spite of it.
    const auto device = plant({.id = "code", .target = "123456789", .savedPassword = "filled"});
    rig.state->connectDevice(device, false);
    const auto session = rig.madeSession("code");
    ASSERT_TRUE(session);
    session->callbacks().onStatusLog("[code] connecting");
    EXPECT_EQ(rig.state->statusLog(), "[code] connecting");

    int redraws = 0;
    QObject::connect(rig.state.get(), &AppState::changed, [&](AppState::Field field) {
        if (field == AppState::Field::sessions) ++redraws;
    });
    session->callbacks().onStateMutated();
    EXPECT_EQ(redraws, 1);

    // A refusal without password: the field shows the target for the password to be typed, even
    // though the saved device fills its password in as the target changes.
    rig.state->setQuickConnectPassword("");
    // With the selection cleared, the session can be selected at the end only by the callback.
    rig.state->setSelectedSessionID(std::nullopt);
    session->callbacks().onReauthPinNeeded(*session);
    // The session's target is "123456789"; the field shows it in groups of three.
    EXPECT_EQ(rig.state->quickConnectTarget(), "123 456 789");
    EXPECT_EQ(rig.state->quickConnectPassword(), "");
    EXPECT_EQ(rig.state->selectedSessionID(), "code");
}

TEST_F(StoreClientSessionsTest, ClipboardNotificationsAndBadgesOfASessionReachTheirManagers) {
    ASSERT_TRUE(rig.start());
    rig.state->connectDevice(plant({.id = "mac", .target = "10.0.0.5"}), false);
    const auto session = rig.madeSession("mac");
    ASSERT_TRUE(session);
    // The second bundle id begins with the first one, so a lookup by prefix could pick the wrong
    // name.
    session->setRemoteApps({listedApp("com.apple.mail", "Mail"), listedApp("com.apple.mail.helper", "Mail Helper")});
    const auto& callbacks = session->callbacks();
    rig.neighbours.log.clear();

    // Fields that the host did not send appear as nil in the logged call.
    callbacks.onRemoteClipboard({.hash = "h1", .clipKind = 1, .text = "hello"});
    // The paste shortcut looks at the local clipboard only while synchronisation runs and is on.
    callbacks.onBeforePasteShortcut();
    // Three shortcuts are tried: before synchronisation runs, while it runs but is switched off,
    // and while it runs and is switched on. Only the third may look at the clipboard, hence the
    // single call expected below.
    rig.neighbours.clipboardSync.start();
    rig.state->setClipboardSyncEnabled(false);
    callbacks.onBeforePasteShortcut();
    rig.state->setClipboardSyncEnabled(true);
    callbacks.onBeforePasteShortcut();
    EXPECT_THAT(callsStartingWith("ClipboardSyncManager.applyRemoteClipboard"),
                ElementsAre("ClipboardSyncManager.applyRemoteClipboard(\"h1\",1,\"hello\",nil,nil)"));
    EXPECT_EQ(callsStartingWith("ClipboardSyncManager.checkLocalPasteboardIfChanged").size(), 1u);

    // The display name is the listed application's with exactly that bundle id.
    callbacks.onPresentNotification(*session, {.bundleID = "com.apple.mail", .appName = "mail", .title = "New",
                                               .subtitle = "From A", .body = "Hi", .iconPNG = "png"});
    // Differs from the listed id by one capital letter. The comparison is exact, so the display
    // name stays empty in the logged call, and the application name from the notification is
    // passed on beside it.
    callbacks.onPresentNotification(*session, {.bundleID = "com.apple.Mail", .appName = "Mail?", .title = "T"});
    EXPECT_THAT(callsStartingWith("ClientNotificationManager.present"),
                ElementsAre("ClientNotificationManager.presentRemoteNotification(mac::com.apple.mail,Mail,mail,New,"
                            "From A,Hi,icon)",
                            "ClientNotificationManager.presentRemoteNotification(mac::com.apple.Mail,,Mail?,T,,,no icon)"));

    // Badges only while notification synchronisation is on.
    rig.state->setNotificationSyncEnabled(false);
    // This badge is dropped and not kept for later: after synchronisation is switched on again,
    // only "4" reaches the dock.
    callbacks.onUpdateDockBadge("mac::com.apple.mail", "3");
    rig.state->setNotificationSyncEnabled(true);
    callbacks.onUpdateDockBadge("mac::com.apple.mail", "4");
    EXPECT_THAT(callsStartingWith("DockProxyManager"), ElementsAre("DockProxyManager.updateBadge(mac::com.apple.mail,4)"));

    // A file the host sent for the clipboard joins the store's clipboard-file batch.
    const std::filesystem::path folder = rig.dir.path() / "inbox" / "blob-1";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the callback names it.
    std::ofstream(folder / "notes.txt") << "notes";
    const std::string received = (folder / "notes.txt").string();
    callbacks.onRemoteClipboardFile(received);
    // The batch waits on a timer and is then handed over on the main thread, so both have to be
    // moved on by hand before the call appears in the log.
    rig.timers.advance(std::chrono::milliseconds(140));
    rig.mainThread.runPending();
    EXPECT_THAT(callsStartingWith("ClipboardSyncManager.applyRemoteClipboardFiles"),
                ElementsAre("ClipboardSyncManager.applyRemoteClipboardFiles([" + received + "])"));
}

TEST_F(StoreClientSessionsTest, DisconnectingEndsSessionsButKeepsThem) {
    ASSERT_TRUE(rig.start());
    // One session in each of the phases that matter here: connected, connecting and idle.
    const auto a = rig.addSession("a", {Kind::connected, ""});
    const auto b = rig.addSession("b", {Kind::connecting, ""});
    const auto c = rig.addSession("c", {Kind::idle, ""});
    rig.state->setSelectedSessionID("a");
    rig.neighbours.log.clear();

    rig.state->disconnectSession("a");
    EXPECT_EQ(a->phase().kind, Kind::idle);
    // The session that is still connecting qualifies as the next selection, but it does not keep
    // the clipboard going: "a" was the only connected one, so synchronisation stops.
    EXPECT_EQ(rig.state->selectedSessionID(), "b") << "the next connecting or connected session";
    EXPECT_THAT(callsStartingWith("ClipboardSyncManager"), ElementsAre("ClipboardSyncManager.stop()"));
    EXPECT_EQ(rig.state->sessions().size(), 3u);
    // An unknown id has to be ignored; the checks after it still find three sessions in their old
    // state.
    rig.state->disconnectSession("nobody");

    // Brings "a" back, so that the mass disconnect has one connected and one connecting session to
    // end. The idle "c" gets no disconnect call.
    a->setPhase({Kind::connected, ""});
    rig.state->setIsHostRunning(true);
    rig.neighbours.log.clear();
    rig.state->disconnectAllClientSessions();
    EXPECT_THAT(callsStartingWith("RemotePeerSession"),
                ElementsAre("RemotePeerSession[a].disconnect()", "RemotePeerSession[b].disconnect()"));
    EXPECT_TRUE(callsStartingWith("ClipboardSyncManager").empty()) << "the host still shares the clipboard";
    EXPECT_EQ(rig.state->selectedSessionID(), std::nullopt);
    EXPECT_EQ(rig.state->statusLog(), "Disconnected all remote sessions");
    // Disconnecting removes nothing from the list, so the sessions can be used again.
    EXPECT_THAT(rig.state->activeSessionOrder(), ElementsAre("a", "b", "c"));

    rig.state->setIsHostRunning(false);
    rig.neighbours.log.clear();
    // Every session is idle already, and still the clipboard is stopped: what decides is that
    // neither a client nor the host needs it now.
    rig.state->disconnectAllClientSessions();
    EXPECT_THAT(callsStartingWith("ClipboardSyncManager"), ElementsAre("ClipboardSyncManager.stop()"));
    EXPECT_EQ(c->phase().kind, Kind::idle);
}

TEST_F(StoreClientSessionsTest, DeletingADeviceForgetsItsSessionTrustAndDiagnosis) {
    ASSERT_TRUE(rig.start());
    // The remote id is what ties the device to an entry of the trust list; the device without one
    // at the end of the test shows the other case.
    const auto doomed = plant({.id = "doomed", .alias = "Old Mac", .target = "10.0.0.5", .savedPassword = "pw-1234",
                               .remoteDeviceID = "remote-9"});
    plant({.id = "kept", .target = "10.0.0.6", .savedPassword = "pw-5678"});
    rig.state->connectDevice(doomed, false);
    rig.madeSession("doomed")->setPhase({Kind::connected, ""});
    // A second connected session gives the selection somewhere to go when the first one is
    // deleted, and lends its bridge to the diagnosis below.
    rig.addSession("kept", {Kind::connected, ""});

    // A diagnosis of it runs and an earlier one is stored.
    rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device("kept"), false);
    // Started on "kept" first, so that a finished report of another device is stored by the time
    // "doomed" is deleted.
    rig.state->startLinkDiagnostics(std::nullopt);
    // (A live-session diagnosis: that device is connected.)
    StubCore::instance().fireDiagResult(rig.state->sessions().at("kept")->bridge()->runtime(), R"({"ok":true})");
    // The result is taken over on the main thread; without this step the report would not be
    // stored before the next diagnosis starts.
    rig.mainThread.runPending();
    rig.state->selectDeviceForDiagnostics(doomed, false);
    rig.state->setDiagPasswordInput("typed");
    rig.state->startLinkDiagnostics(std::nullopt);
    ASSERT_TRUE(rig.state->diagIsRunning());
    // Starting the diagnoses may already have cancelled something, so only the increase during the
    // deletion is compared.
    const std::size_t cancelsBefore = StubCore::instance().callsOf("cancel_diagnosis").size();
    // Selected on purpose, so that the deletion has to move the selection on to "kept".
    rig.state->setSelectedSessionID("doomed");
    rig.neighbours.log.clear();

    rig.state->deleteManagedDevice(doomed);

    EXPECT_EQ(rig.state->sessions().count("doomed"), 0u);
    EXPECT_THAT(rig.state->activeSessionOrder(), ElementsAre("kept"));
    EXPECT_THAT(callsStartingWith("RemotePeerSession[doomed]"), ElementsAre("RemotePeerSession[doomed].disconnect()"));
    // Two removals are expected for the one identity; the last check of this test builds on that
    // count.
    EXPECT_THAT(StubCore::instance().callsOf("remove_trusted_peer"),
                ElementsAre("remove_trusted_peer remote-9", "remove_trusted_peer remote-9"));
    EXPECT_THAT(callsStartingWith("DeviceBookStore.removeDevice"), ElementsAre("DeviceBookStore.removeDevice(doomed)"));
    EXPECT_FALSE(rig.neighbours.deviceBook.device("doomed"));
    EXPECT_EQ(rig.state->selectedSessionID(), "kept");
    EXPECT_FALSE(rig.state->diagIsRunning());
    // Exactly one more cancellation: the running diagnosis of the deleted device is stopped once.
    EXPECT_EQ(StubCore::instance().callsOf("cancel_diagnosis").size(), cancelsBefore + 1);
    EXPECT_EQ(rig.state->diagSelectedDeviceID(), std::nullopt);
    // The password typed for the diagnosis goes with the device, so it cannot be used for the next
    // one selected.
    EXPECT_EQ(rig.state->diagPasswordInput(), "");
    EXPECT_EQ(rig.state->diagReportsByDeviceID().count("kept"), 1u) << "another device's report stays";
    EXPECT_EQ(rig.state->statusLog(), "Removed device: Old Mac");

    // A device without remote identity touches no trust list.
    plant({.id = "plain", .alias = "Plain", .target = "10.0.0.8"});
    rig.state->deleteManagedDevice(*rig.neighbours.deviceBook.device("plain"));
    // Still the two calls from the first deletion, so the device without a remote id has added
    // none.
    EXPECT_EQ(StubCore::instance().callsOf("remove_trusted_peer").size(), 2u);
}

}  // namespace
}  // namespace quorvi::app::testing
