// The Devices page with twelve saved devices in every state a card has and the drawer open over a
// connected host's applications, in each of the ten languages at the window's smallest size and a
// larger one: every text of the page fits, nothing overlaps, every control is named. With QUORVI_VIEW_SHOTS
// set, the page is drawn there in English, German and Japanese.
#include "app/devicebook/views/DeviceBookListView.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/store/AppState.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"
#include "tests/app/views/LayoutAudit.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>

namespace quorvi::app::testing {
namespace {

using Kind = RemoteSessionPhase::Kind;

// Plants the devices and sessions in a StoreRig first, then builds one WorkspaceMainView over its
// state and keeps that view through every language and size. Each pass selects the language,
// refreshes the texts, resizes, lets the events settle and only then audits the page, so the
// measured geometry belongs to the current combination. The faults of a pass are gathered into one
// message, and the optional pictures show the same settled view.
TEST(DevicesLayoutAudit, TwelveDevicesAndTheDrawerInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    const char* tags[] = {"常用", "办公", "家里", "服务器", "Lab"};
    for (int i = 1; i <= 12; ++i)
        rig.neighbours.deviceBook.plant(
            {.id = "d" + std::to_string(i),
             .alias = i == 3 ? "A rather long device alias for the design studio's render node" : "Studio Mac " + std::to_string(i),
             .target = i % 2 ? "60155059" + std::to_string(i % 10) : "192.168.100." + std::to_string(100 + i),
             .savedPassword = i % 3 ? "pw" : "",
             .port = static_cast<std::uint16_t>(i % 4 ? 39481 : 40000),
             .groupTag = tags[i % 5],
             .isFavorite = i < 3,
             .notes = i % 2 ? "" : "Main workstation"});
    rig.neighbours.deviceBook.setPresence("d1", DeviceOnlineState::lanOnline);
    rig.neighbours.deviceBook.setPresence("d2", DeviceOnlineState::wanOnline);
    auto connected = rig.addSession("d4", {Kind::connected, ""});
    connected->setAlias("Studio Mac 4");
    connected->setLinkBadge("LAN P2P · 3ms");
    std::vector<RemoteAppSummary> apps;
    for (int i = 0; i < 5; ++i) {
        // The first application has zero windows and the second an overlong name, so the tiles are
        // measured with both.
        RemoteAppSummary a;
        a.bundle_id = "org.example.app" + std::to_string(i);
        a.name = i == 1 ? "A Very Long Application Name Indeed" : "Editor " + std::to_string(i);
        a.pid = 100 + static_cast<std::uint32_t>(i);
        a.window_count = static_cast<std::uint32_t>(i);
        apps.push_back(a);
    }
    connected->setRemoteApps(apps);
    auto connecting = rig.addSession("d5", {Kind::connecting, ""});
    connecting->setAlias("Studio Mac 5");
    connecting->setStatusMessage("Punching through the NAT");
    // Twelve seconds in the past on the rig's clock, because a connection that starts just now
    // shows no elapsed time on its card.
    connecting->setConnectingStartedAt(rig.timers.now() - std::chrono::seconds(12));
    rig.addSession("d6", {Kind::error, "The host refused the password"});
    rig.state->setSelectedSessionID(std::string("d4"));
    rig.state->setSessions(rig.state->sessions());
    rig.state->setSelectedTab(SidebarTab::deviceList);

    WorkspaceMainView view(*rig.state, SteadyClock::system(), {},
                           PageFactories{{SidebarTab::deviceList, deviceListPage(*rig.settings)}});
    view.show();
    // Handling one event can post another, such as a layout request for a parent, so a single pass
    // may leave the geometry unfinished.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    const QByteArray shots = qgetenv("QUORVI_VIEW_SHOTS");
    for (int i = 0; i < 10; ++i) {
        // The cast relies on the ten languages being numbered from 0 to 9 without gaps.
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        // The view and the store were built under another language, so both have to renew the
        // texts they hold.
        view.retranslate();
        rig.state->refreshLocalizedState();
        for (const QSize size : {QSize(880, 590), QSize(1280, 800)}) {
            view.resize(size);
            settle();
            DeviceBookListView* page = nullptr;
            for (QWidget* child : view.body()->findChildren<QWidget*>())
                if (!page) page = dynamic_cast<DeviceBookListView*>(child);
            ASSERT_TRUE(page);
            // A hidden drawer would leave its texts and controls out of what this test is meant to
            // measure.
            ASSERT_TRUE(page->drawer()->isVisible());
            auto faults = auditLayout(*page);
            const auto unnamed = unnamedControls(*page);
            faults.insert(faults.end(), unnamed.begin(), unnamed.end());
            std::string text;
            for (const std::string& fault : faults) text += "\n  " + fault;
            EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << text;
            if (!shots.isEmpty() && (language == ResolvedLanguage::en || language == ResolvedLanguage::de ||
                                     language == ResolvedLanguage::ja)) {
                // The language number and the width are both in the name, so the two sizes of a
                // language do not overwrite each other.
                QDir().mkpath(QString::fromLocal8Bit(shots));
                view.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/devices-%1-%2.png")
                                                                   .arg(static_cast<int>(language))
                                                                   .arg(size.width()));
            }
        }
    }
}

}  // namespace
}  // namespace quorvi::app::testing
