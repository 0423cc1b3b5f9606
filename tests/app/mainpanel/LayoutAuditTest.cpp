// The main panel's frame and the device editor, shown in each of the ten languages at the
// window's smallest size and at a common larger one: every text fits, nothing overlaps, nothing
// lies outside its window.
#include "app/devicebook/views/DeviceEditorSheet.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"
#include "tests/app/views/LayoutAudit.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>

namespace quorvi::app::testing {
namespace {

// Handling a resize or a new text can post further layout events, so one pass may leave the
// widgets half arranged. Auditing before this has run would measure the old geometry.
void settleLayout() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Puts each fault on its own indented line below the failure message; an empty list gives an empty
// string.
std::string faultLines(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    return text;
}

TEST(LayoutAudit, TheFrameAndTheEditorInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    rig.neighbours.deviceBook.plant("601550599", "d1", "");
    rig.addSession("d1", RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""}, 2);
    // Three hundred wide letters cannot fit on one line at either size, so the frame has to cope
    // with a status longer than its place.
    rig.state->setStatusLog(std::string(300, 'w'));
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {},
                           PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
    view.show();
    // The languages are taken by number, 0 to 9. This bound and those in the tests below do not
    // follow the enum by themselves when a language is added.
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        // The scope comes before retranslate(), which fetches the texts again and needs the new
        // language to be in force.
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        view.retranslate();
        // Two sizes and two tabs give four audits per language. One view serves them all, so
        // resizing and switching tabs on a living window are covered too.
        for (const QSize size : {QSize(880, 590), QSize(1280, 800)}) {
            view.resize(size);
            for (const SidebarTab tab : {SidebarTab::remoteHome, SidebarTab::securityPermissions}) {
                rig.state->setSelectedTab(tab);
                settleLayout();
                const auto faults = auditLayout(view);
                EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << faultLines(faults);
            }
        }
        view.setShowingAddDeviceSheet(true);
        settleLayout();
        QDialog* editor = view.body()->sheets().current();
        // Stops the test if no sheet came up, since the audit below reads through this pointer.
        ASSERT_TRUE(editor);
        const auto faults = auditLayout(*editor);
        EXPECT_TRUE(faults.empty()) << "editor" << faultLines(faults);
        // Closes the editor so that the next language opens its own, with its texts made under the
        // new scope.
        editor->reject();
        settleLayout();
    }
}

// The devices badge at two digits either side ("12/12") beside the Devices title, in every
// language and whichever tab is selected (the selected title is bold).
TEST(LayoutAudit, TheSidebarWithATwoDigitDevicesBadgeInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    // The ids run from d0 to d11 and the codes from 601550500 to 601550511. All twelve are set
    // online, so both numbers of the badge have two digits.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "d" + std::to_string(i);
        rig.neighbours.deviceBook.plant(std::to_string(601550500 + i), id, "");
        rig.neighbours.deviceBook.setPresence(id, DeviceOnlineState::lanOnline);
    }
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {},
                           PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
    view.show();
    view.resize(880, 590);
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        view.retranslate();
        // The first tab leaves the Devices title in its normal weight and the second makes it
        // bold, and therefore wider, beside the same badge.
        for (const SidebarTab tab : {SidebarTab::remoteHome, SidebarTab::deviceList}) {
            rig.state->setSelectedTab(tab);
            settleLayout();
            const auto faults = auditLayout(view);
            EXPECT_TRUE(faults.empty()) << faultLines(faults);
        }
    }
}

// The Remote Control page in each of its host states and the two sheets of a host start, in each
// of the ten languages: every text fits, nothing overlaps, every control is named.
TEST(LayoutAudit, TheHostCardAndTheHostSheetsInTenLanguages) {
    StoreRig rig;
    // Set before the store starts, so screen recording counts as granted and accessibility is the
    // one missing in the first state.
    rig.permissions.preflight = true;
    ASSERT_TRUE(rig.start());
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {},
                           PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
    view.show();
    // Joins the layout faults and the controls without a name into one list, so a single failure
    // message reports both kinds together with the state they were found in.
    const auto audit = [](const QWidget& window, const std::string& what) {
        auto faults = auditLayout(window);
        const auto unnamed = unnamedControls(window);
        faults.insert(faults.end(), unnamed.begin(), unnamed.end());
        EXPECT_TRUE(faults.empty()) << what << faultLines(faults);
    };
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        view.retranslate();
        // Puts the state back before each language. The round before ended with hosting on, the
        // password revealed and a badge set, and without these four lines the first audit would
        // look at that instead.
        rig.state->setHostLinkBadge("");
        rig.state->setIsHostRunning(false);
        rig.state->setHasAccessibilityPermission(false);
        rig.state->setIsHostPasswordRevealed(false);
        for (const QSize size : {QSize(880, 590), QSize(1280, 800)}) {
            view.resize(size);
            settleLayout();
            audit(view, "off, a permission missing");
        }
        rig.state->setHasAccessibilityPermission(true);
        rig.state->setIsHostRunning(true);
        rig.state->setIsHostPasswordRevealed(true);
        // Hosting is audited with the password in clear and the badge beside the status, which
        // puts the most text on the card, and at the smaller size only.
        rig.state->setHostLinkBadge(std::string(L10n::t("tier.lan")) + " \u00B7 3ms");
        view.resize(880, 590);
        settleLayout();
        audit(view, "hosting");

        rig.state->setShowingAntiFraudSheet(true);
        settleLayout();
        ASSERT_TRUE(view.body()->sheets().current());
        audit(*view.body()->sheets().current(), "warning");
        // Both sheets are reached through the same current(), so the warning is closed before the
        // guide is opened; otherwise the next audit could look at the wrong one.
        rig.state->cancelAntiFraudWarning();
        settleLayout();

        rig.state->setHasAccessibilityPermission(false);
        rig.state->openPermissionGuide(true);
        settleLayout();
        ASSERT_TRUE(view.body()->sheets().current());
        audit(*view.body()->sheets().current(), "guide");
        rig.state->setHasScreenRecordingPermission(false);
        // Runs the re-check so that its feedback replaces the tip, which gives the guide a second
        // layout to audit.
        rig.state->recheckPermissionsAndStartIfReady();
        settleLayout();
        audit(*view.body()->sheets().current(), "guide with feedback");
        rig.state->cancelPermissionGuide();
        // Gives screen recording back, as the reset at the top of the loop does not touch it.
        rig.state->setHasScreenRecordingPermission(true);
        settleLayout();
    }
}

// A view as it is drawn, to QUORVI_VIEW_SHOTS/<name>.png when that folder is given.
void shootWhenAsked(QWidget& window, const std::string& name) {
    const QByteArray folder = qgetenv("QUORVI_VIEW_SHOTS");
    // With the variable unset or empty nothing is drawn or written, so an ordinary run leaves no
    // files.
    if (folder.isEmpty()) return;
    // Creates missing parent folders as well and accepts a folder that already exists.
    QDir().mkpath(QString::fromLocal8Bit(folder));
    // A later run with the same name writes over the earlier picture. The result of the save is
    // not checked, so a picture that cannot be written does not fail the audit.
    window.grab().save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name) + ".png");
}

// The quick-connect card with its banner, the strips and the session panels, in each of the ten
// languages, tall enough to show the whole page: every text fits, nothing overlaps, every control
// is named.
TEST(LayoutAudit, TheQuickConnectCardStripsAndPanelsInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    // Mixes the kinds of device. Odd numbers get a nine-digit code and even ones an IPv4 address,
    // while every third has port 40000 instead of 39481: device 3 is a code with port 40000, and
    // device 4 an address with port 39481.
    for (int i = 1; i <= 7; ++i)
        rig.neighbours.deviceBook.plant({.id = "d" + std::to_string(i), .alias = "Studio Mac " + std::to_string(i),
                                         .target = i % 2 ? "60155059" + std::to_string(i) : "192.168.1.1" + std::to_string(i),
                                         .port = static_cast<std::uint16_t>(i % 3 ? 39481 : 40000)});
    rig.neighbours.deviceBook.setPresence("d1", DeviceOnlineState::lanOnline);
    std::vector<DiscoveredPeer> peers;
    for (const char* name : {"Design iMac", "Build Server", "Mini"}) {
        DiscoveredPeer peer;
        peer.device_id = name;
        peer.device_name = name;
        // The long IPv6 address comes first, which gives the strip a far wider text than an IPv4
        // address would.
        peer.addresses = {"fe80::1c2d:3e4f:5a6b:7c8d", "192.168.1.23"};
        peer.port = 39481;
        peers.push_back(peer);
    }
    rig.state->setDiscoveredPeers(peers);
    rig.state->setQuickConnectTarget("601550599");
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {},
                           PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
    view.show();
    const auto audit = [](const QWidget& window, const std::string& what) {
        auto faults = auditLayout(window);
        const auto unnamed = unnamedControls(window);
        faults.insert(faults.end(), unnamed.begin(), unnamed.end());
        EXPECT_TRUE(faults.empty()) << what << faultLines(faults);
    };
    // The pictures are named by the language's number, so the first language gives home-frequent-0
    // and home-dock-0.
    const auto languageName = [](ResolvedLanguage language) {
        return std::to_string(static_cast<int>(language));
    };
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        view.retranslate();
        // Drops the three sessions of the round before. The first audit needs a page without an
        // active session, and the ids d1 to d3 are used again below.
        rig.state->setSessions({});
        rig.state->setActiveSessionOrder({});
        // A failed attempt with a long message, and no active session: the frequent devices.
        auto failed = rig.addSession("d3", {RemoteSessionPhase::Kind::error,
                                            "The host refused the connection: the access password is wrong, or this "
                                            "device is not trusted by the host any more. Check the password and try "
                                            "again."});
        failed->setAlias("Studio Mac 3");
        rig.state->setSelectedSessionID("d3");
        rig.state->setStatusLog("x");
        // The heights are far above those of the other tests, so that the page fits without
        // scrolling and its lower parts are audited as well.
        for (const QSize size : {QSize(880, 1500), QSize(1280, 1200)}) {
            view.resize(size);
            settleLayout();
            audit(view, "failed, frequent devices");
        }
        // Taken after the loop, so the picture shows the larger width, 1280 by 1200.
        shootWhenAsked(view, "home-frequent-" + languageName(language));

        // One session connecting (followed), one connected with applications and a badge.
        auto connecting = rig.addSession("d1", {RemoteSessionPhase::Kind::connecting, ""});
        connecting->setAlias("Studio Mac 1");
        connecting->setStatusMessage("Trying a direct connection over the local network, then the relay...");
        // Set twelve seconds back on the rig's clock, so the session counts as having been
        // connecting for a while.
        connecting->setConnectingStartedAt(rig.timers.now() - std::chrono::seconds(12));
        // The failed session of the first half is still there, so failed, connecting and connected
        // sessions are now in the store together.
        auto connected = rig.addSession("d2", {RemoteSessionPhase::Kind::connected, ""}, 3);
        connected->setAlias("Studio Mac 2");
        connected->setLinkBadge(std::string(L10n::t("tier.lan")) + " \u00B7 2ms");
        std::vector<RemoteAppSummary> apps;
        // Five applications with names from five to thirteen characters, so the dock has to place
        // short and long labels side by side.
        for (const char* name : {"Safari", "Xcode", "Final Cut Pro", "Terminal", "Notes"}) {
            RemoteAppSummary app;
            app.bundle_id = std::string("com.example.") + name;
            app.name = name;
            apps.push_back(app);
        }
        connected->setRemoteApps(apps);
        // Moves the selection from the failed session to the connecting one, so the second audit
        // sees the page follow an attempt in progress.
        rig.state->setSelectedSessionID("d1");
        rig.state->setStatusLog("y");
        for (const QSize size : {QSize(880, 1500), QSize(1280, 1200)}) {
            view.resize(size);
            settleLayout();
            audit(view, "connecting, the dock");
        }
        shootWhenAsked(view, "home-dock-" + languageName(language));
    }
}

}  // namespace
}  // namespace quorvi::app::testing
