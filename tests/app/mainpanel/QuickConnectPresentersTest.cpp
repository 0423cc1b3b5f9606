// What the quick-connect card, its step banner, the strips under the cards and the active-session
// panel show: the fill rule of a saved device, the menu, the buttons by the followed session, the
// banner and panel by phase, the strips by their sources.
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ActiveSessionQuickPanelPresenter.hpp"
#include "app/mainwindow/HomeStripsPresenter.hpp"
#include "app/mainwindow/QuickConnectCardPresenter.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

// The alias is fixed, so titles built from it, such as "Connecting · Studio Mac", can be compared
// as literals. Tests that need a badge, a status line or applications set those fields on the
// returned snapshot.
SessionSnapshot session(std::string id, Kind kind, std::string message = {}) {
    return SessionSnapshot{.id = std::move(id), .alias = "Studio Mac", .phase = {kind, std::move(message)}};
}

RemoteAppSummary app(std::string bundleID, std::string name, std::uint32_t pid) {
    RemoteAppSummary summary;
    summary.bundle_id = std::move(bundleID);
    summary.name = std::move(name);
    summary.pid = pid;
    return summary;
}

DiscoveredPeer peer(std::string name, std::vector<std::string> addresses, std::optional<std::string> code = {},
                    std::optional<std::string> endpoint = {}) {
    // The port is the same for each peer, so the LAN cards differ only by addresses, code and
    // endpoint id, the three things the strip is tested on.
    DiscoveredPeer p;
    // Must come before the move below: afterwards `name` is a moved-from string and the id could
    // no longer be built from it.
    p.device_id = name + "-id";
    p.device_name = std::move(name);
    p.addresses = std::move(addresses);
    p.port = 39481;
    p.device_code = std::move(code);
    p.endpoint_id = std::move(endpoint);
    return p;
}

TEST(QuickConnectCardPresenter, FillRuleOfASavedDevice) {
    struct Row {
        const char* target;
        std::uint16_t port;
        const char* filled;
    };
    const Row rows[] = {
        {"192.168.1.10", 39481, "192.168.1.10"},
        {"192.168.1.10", 40000, "192.168.1.10:40000"},
        {"601550599", 40000, "601 550 599"},
        {"601550599", 39481, "601 550 599"},
        {"mac.local:40100", 40000, "mac.local:40100"},
        {"quorvi://abc def", 40000, "quorvi://abcdef"},
        {"host.example", 1, "host.example:1"},
    };
    for (const Row& row : rows) EXPECT_EQ(quickConnectFillTarget(row.target, row.port), row.filled) << row.target;
}

TEST(QuickConnectCardPresenter, MenuListsTheBookInOrderAndFillsBothFields) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    EXPECT_FALSE(present(QuickConnectCardInputs{}).menu) << "no menu for an empty book";

    // Neither the ids ("b", "a") nor the aliases ("Office", "Laptop") are in alphabetical order,
    // so a menu that sorted the book would fail the checks on items 0 and 1.
    const QuickConnectCardInputs in{
        .devices = {{.id = "b", .alias = "Office", .target = "10.0.0.5", .savedPassword = "pw", .port = 40000},
                    {.id = "a", .alias = "Laptop", .target = "601550599", .port = 39481}},
    };
    const auto menu = present(in).menu;
    // ASSERT and not EXPECT, because the lines below dereference the optional; going on with an
    // empty one would be undefined behaviour. The size check two lines down guards the indexing in
    // the same way.
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->label, L10n::t("client.pick_from_book"));
    ASSERT_EQ(menu->items.size(), 2u);
    EXPECT_EQ(menu->items[0].deviceID, "b");
    EXPECT_EQ(menu->items[0].text, "Office (10.0.0.5:40000)");
    EXPECT_EQ(menu->items[0].fillTarget, "10.0.0.5:40000");
    EXPECT_EQ(menu->items[0].fillPassword, "pw");
    EXPECT_EQ(menu->items[1].text, "Laptop (601 550 599)");
    EXPECT_EQ(menu->items[1].fillPassword, "") << "an empty saved password empties the field too";
}

TEST(QuickConnectCardPresenter, ButtonsAreOffOnlyWhileTheFollowedSessionConnects) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    struct Row {
        const char* name;
        std::optional<SessionSnapshot> followed;
        bool enabled;
    };
    // The card knows only the session it follows. With none followed the buttons stay on, and a
    // failed session turns them on again so that the user can retry.
    const Row rows[] = {
        {"no session followed (another one may be connected)", std::nullopt, true},
        {"followed and connecting", session("s", Kind::connecting), false},
        {"followed and failed", session("s", Kind::error, "refused"), true},
    };
    for (const Row& row : rows) {
        const auto model = present(QuickConnectCardInputs{.followed = row.followed});
        EXPECT_EQ(model.buttonsEnabled, row.enabled) << row.name;
        // The caption is tied to the same flag as the buttons: the "connecting" text appears
        // exactly in the row where they are off, and the failed row is back to the normal caption.
        EXPECT_EQ(model.connectText, L10n::t(row.enabled ? "client.connect_pick_apps" : "client.connecting"))
            << row.name;
    }
}

TEST(QuickConnectCardPresenter, EyeFollowsTheRevealFlag) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // Symbol and help text name what a click would do, not the present state: a hidden password
    // offers the plain eye and the "show" help, a revealed one the struck-out eye and the "hide"
    // help.
    const auto hidden = present(QuickConnectCardInputs{.isQuickPasswordRevealed = false});
    EXPECT_FALSE(hidden.passwordRevealed);
    EXPECT_EQ(hidden.eyeSymbol, "eye");
    EXPECT_EQ(hidden.eyeHelp, L10n::t("client.pw_show_help"));
    const auto shown = present(QuickConnectCardInputs{.isQuickPasswordRevealed = true});
    EXPECT_EQ(shown.eyeSymbol, "eye.slash");
    EXPECT_EQ(shown.eyeHelp, L10n::t("client.pw_hide_help"));
}

TEST(QuickConnectStepBanner, ShowsOnlyForConnectingAndFailedSessions) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // Idle and connected leave both halves of the banner empty. The connecting and the error half
    // are separate optionals, and the checks below expect just one of them to be set at a time.
    EXPECT_TRUE(presentBanner(session("s", Kind::idle)).empty());
    EXPECT_TRUE(presentBanner(session("s", Kind::connected)).empty());

    SessionSnapshot connecting = session("s", Kind::connecting);
    connecting.statusMessage = "Punching through NAT...";
    const auto first = presentBanner(connecting);
    ASSERT_TRUE(first.connecting);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.connecting->title, "Connecting · Studio Mac");
    EXPECT_FALSE(first.connecting->elapsed) << "no counter within the first second";
    EXPECT_EQ(first.connecting->status, "Punching through NAT...");
    EXPECT_EQ(first.connecting->cancel, L10n::t("btn.cancel"));
    // One second is the first value that shows a counter. The value 61 shows that the count stays
    // in plain seconds and is not split into minutes.
    for (const std::int64_t seconds : {1, 2, 61}) {
        connecting.elapsedConnectingSeconds = seconds;
        const auto later = presentBanner(connecting);
        ASSERT_TRUE(later.connecting);
        EXPECT_EQ(later.connecting->elapsed, L10n::f("home.waited_sec", seconds));
    }

    const auto failed = presentBanner(session("s", Kind::error, "The host refused the password"));
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.connecting);
    EXPECT_EQ(failed.error->message, "The host refused the password") << "the message unchanged";
}

TEST(QuickConnectStepBanner, CardCarriesTheBannerOfTheFollowedSession) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // Without a followed session the card's banner is empty. With one, the card's model holds the
    // same error text that presentBanner gives for a failed session.
    EXPECT_TRUE(present(QuickConnectCardInputs{}).banner.empty());
    const auto model = present(QuickConnectCardInputs{.followed = session("s", Kind::error, "timed out")});
    ASSERT_TRUE(model.banner.error);
    EXPECT_EQ(model.banner.error->message, "timed out");
}

TEST(ActiveSessionQuickPanelPresenter, PhaseTable) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    struct Row {
        Kind kind;
        std::string_view dot;
        bool enabled;
        const char* lastKey;
        bool connectingLine;
    };
    // Only a connected session gets the green dot and working controls. Only a connecting one gets
    // the cancel caption and the connecting line; idle and error share the orange dot, the
    // disabled controls and the disconnect caption.
    const Row rows[] = {
        {Kind::connecting, "orange", false, "btn.cancel_connect", true},
        {Kind::connected, "green", true, "btn.disconnect", false},
        {Kind::idle, "orange", false, "btn.disconnect", false},
        {Kind::error, "orange", false, "btn.disconnect", false},
    };
    for (const Row& row : rows) {
        // Each row gets the same message and the same single application, so the differences
        // between the models come from the phase alone. The connecting row therefore has an
        // application in its snapshot and must still show no chips.
        SessionSnapshot s = session("s", row.kind, "failed");
        s.remoteApps = {app("com.apple.Safari", "Safari", 10)};
        const auto model = present(s);
        const auto name = remoteSessionPhaseRaw(row.kind);
        EXPECT_EQ(model.dot, row.dot) << name;
        EXPECT_EQ(model.audioEnabled, row.enabled) << name;
        EXPECT_EQ(model.muteHostEnabled, row.enabled) << name;
        EXPECT_EQ(model.actionsEnabled, row.enabled) << name;
        EXPECT_EQ(model.lastButton, L10n::t(row.lastKey)) << name;
        EXPECT_EQ(model.connecting.has_value(), row.connectingLine) << name;
        // Outside connecting, a session that holds an application list keeps its strip.
        EXPECT_EQ(model.chips.size(), row.connectingLine ? 0u : 1u) << name;
        // No row shows the syncing line. The next test gets it from a connected session whose
        // application list is still empty.
        EXPECT_FALSE(model.syncing) << name;
    }
}

TEST(ActiveSessionQuickPanelPresenter, HeaderAndLowerSection) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // The snapshot is presented twice: first connected but without badge or applications, then
    // with both. The change from the syncing line to the chips comes from filling remoteApps.
    SessionSnapshot s = session("s", Kind::connected);
    s.openWindowCount = 3;
    const auto syncing = present(s);
    EXPECT_FALSE(syncing.badge) << "no badge, no capsule";
    EXPECT_EQ(syncing.windows, "3 window(s) open");
    EXPECT_EQ(syncing.syncing, std::string(L10n::t("session.syncing_apps")));
    EXPECT_TRUE(syncing.chips.empty());

    s.linkBadge = "LAN Direct";
    s.isAudioMuted = true;
    // Set together with the muted audio on purpose: the model must disable the mute-host box
    // without clearing its check mark, so enabled and checked have to be separate values.
    s.muteHostSpeakers = true;
    s.remoteApps = {app("com.apple.Safari", "Safari", 10), app("com.apple.Notes", "Notes", 11)};
    // Only Safari has an icon on record, so the first chip reports a composited icon and the
    // second, Notes, falls back to the "app.fill" symbol.
    s.iconBundleIDs = {"com.apple.Safari"};
    const auto model = present(s);
    EXPECT_EQ(model.badge, "LAN Direct");
    EXPECT_EQ(model.audioText, L10n::t("session.audio_muted"));
    EXPECT_EQ(model.audioSymbol, "speaker.slash.fill");
    EXPECT_TRUE(model.audioEnabled);
    EXPECT_FALSE(model.muteHostEnabled) << "muted audio holds the mute-host box";
    EXPECT_TRUE(model.muteHostChecked) << "and keeps its value";
    EXPECT_FALSE(model.syncing);
    ASSERT_EQ(model.chips.size(), 2u);
    EXPECT_EQ(model.chips[0].name, "Safari");
    EXPECT_TRUE(model.chips[0].hasCompositedIcon);
    EXPECT_EQ(model.chips[1].bundleID, "com.apple.Notes");
    EXPECT_FALSE(model.chips[1].hasCompositedIcon);
    EXPECT_EQ(model.chips[1].fallbackSymbol, "app.fill");

    SessionSnapshot connecting = session("c", Kind::connecting);
    connecting.statusMessage = "Handshaking...";
    EXPECT_FALSE(present(connecting).connecting->elapsed);
    // Before this the elapsed text is absent; four seconds give "Elapsed 4s". The panel and the
    // card's banner read the same snapshot field but word it separately.
    connecting.elapsedConnectingSeconds = 4;
    EXPECT_EQ(present(connecting).connecting->elapsed, "Elapsed 4s");
}

TEST(HomeStripsPresenter, NothingShowsForEmptySources) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // Each strip is an optional of its own, so an empty source leaves out the whole strip instead
    // of giving one with no cards.
    const auto model = present(HomeStripsInputs{});
    EXPECT_FALSE(model.lan);
    EXPECT_FALSE(model.dock);
    EXPECT_FALSE(model.frequent);
}

TEST(HomeStripsPresenter, LanCardsInTheCoresOrder) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    // "Zeta" stands before "Alpha" so that sorting by name would show. The last three peers have
    // no address and differ only in what else could be dialled: a nine-digit code, nothing usable,
    // or an endpoint id.
    const HomeStripsInputs in{.discoveredPeers = {
                                  peer("Zeta", {"fe80::1", "10.0.0.2"}),
                                  peer("Alpha", {"fe80::9", "fd00::2"}),
                                  peer("Coded", {}, "601 550 599"),
                                  peer("Bare", {}, "12345", " \t"),
                                  peer("Endpoint", {}, std::nullopt, "ep-7"),
                              }};
    const auto lan = present(in).lan;
    ASSERT_TRUE(lan);
    ASSERT_EQ(lan->cards.size(), 5u);
    EXPECT_EQ(lan->cards[0].name, "Zeta");
    EXPECT_EQ(lan->cards[0].address, "10.0.0.2") << "IPv4 first";
    EXPECT_EQ(lan->cards[1].address, "fe80::9") << "all IPv6: the first";
    EXPECT_EQ(lan->cards[2].address, "\u2014") << "no address";
    EXPECT_TRUE(lan->cards[2].connectEnabled) << "a nine-digit code can be dialled";
    // The peer does have a code and an endpoint id, but "12345" is not nine digits and the
    // endpoint holds only a space and a tab. Checking merely that the fields are present would
    // wrongly enable the button.
    EXPECT_FALSE(lan->cards[3].connectEnabled) << "nothing to dial";
    EXPECT_TRUE(lan->cards[4].connectEnabled) << "an endpoint id can be dialled";
    // The index is the peer's position in discoveredPeers, which leads from a card back to its
    // peer.
    EXPECT_EQ(lan->cards[3].peerIndex, 3u);
}

TEST(HomeStripsPresenter, TheDockTakesThePlaceOfTheFrequentDevices) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    HomeStripsInputs in;
    // Seven devices are one more than the strip shows: it stops at six cards, while the "Manage
    // All" caption still counts seven.
    for (int i = 1; i <= 7; ++i)
        in.devices.push_back({.id = "d" + std::to_string(i), .alias = "Mac " + std::to_string(i),
                              .target = "10.0.0." + std::to_string(i), .port = 39481});
    // Both kinds of online give a green dot. Devices d4 to d7 have no entry at all and must look
    // like d3, which is known to be offline.
    in.presenceByID = {{"d1", DeviceOnlineState::lanOnline}, {"d2", DeviceOnlineState::wanOnline},
                       {"d3", DeviceOnlineState::offline}};
    const auto frequent = present(in).frequent;
    ASSERT_TRUE(frequent);
    EXPECT_EQ(frequent->manageAll, "Manage All (7)");
    ASSERT_EQ(frequent->cards.size(), 6u);
    EXPECT_EQ(frequent->cards[0].target, "10.0.0.1");
    std::vector<std::string_view> dots;
    for (const auto& card : frequent->cards) dots.push_back(card.dot);
    EXPECT_THAT(dots, ElementsAre("green", "green", "grey", "grey", "grey", "grey"))
        << "a device the probes have not reported is grey";

    // The seven devices stay in the input, so the frequent strip vanishes because of the session
    // and not for want of devices. A session that is still connecting is enough to bring up the
    // dock, and it counts in the title.
    in.connectedSessions = {session("d5", Kind::connecting)};
    const auto withSession = present(in);
    ASSERT_TRUE(withSession.dock);
    EXPECT_EQ(withSession.dock->title, L10n::f("home.active_sessions", 1));
    EXPECT_THAT(withSession.dock->sessionIDs, ElementsAre("d5"));
    EXPECT_FALSE(withSession.frequent) << "no device cards beside the dock";
}

}  // namespace
}  // namespace quorvi::app::testing
