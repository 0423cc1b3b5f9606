// The main panel on Qt's offscreen platform over a store on the stand-in core: tab routing, the
// sheets and their triggers, the device editor's add and edit paths, the once-per-turn render.
#include "app/devicebook/views/DeviceEditorSheet.hpp"
#include "app/mainwindow/SmartTargetTextField.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <QApplication>
#include <QPointer>
#include <QTest>

namespace quorvi::app::testing {
namespace {

using l10ntest::LanguageScope;

// Turns Qt text into a std::string, so that it compares directly with literals and the presenters'
// strings, and a failed check prints it readably.
std::string str(const QString& text) { return text.toStdString(); }

// Runs the posted work of this turn (renders, sheet changes).
void settle() {
    // Handling one event can post another, for example a render that opens a sheet, so a single
    // pass may stop halfway. This does not run tasks queued on the rig's own main thread.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The stub core is one shared instance, so the number may include earlier calls. Tests take it
// before the action and compare the difference.
std::size_t probes() { return StubCore::instance().callsOf("probe_devices_online").size(); }

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a store
        // that did not start.
        ASSERT_TRUE(rig.start());
        view = std::make_unique<WorkspaceMainView>(*rig.state, SteadyClock::system(), WorkspaceMainViewHooks{},
                                                   pagesCapturingContext());
        view->show();
        settle();
    }
    // The view works on the rig's state and its page factories write to `contexts` through `this`,
    // so it is destroyed here while both still exist. Left to the members' reverse order of
    // destruction, `contexts` would go before the view.
    void TearDown() override { view.reset(); }

    // Pages that keep what they are given, for the three tabs that can add a device.
    PageFactories pagesCapturingContext() {
        PageFactories pages;
        for (const SidebarTab tab : {SidebarTab::remoteHome, SidebarTab::deviceList, SidebarTab::linkDiagnostics})
            pages[tab] = [this](const PageContext& context, QWidget* parent) {
                // One entry is added for each page built, not for each tab: returning to a tab
                // builds its page again and adds another context.
                contexts.push_back(context);
                return new QWidget(parent);
            };
        return pages;
    }
    WorkspaceBodyView& body() { return *view->body(); }
    // Null when no sheet is up and also when the current sheet is of another kind, so the tests
    // use it both to reach the editor and to check that it has closed.
    DeviceEditorSheet* editor() { return dynamic_cast<DeviceEditorSheet*>(body().sheets().current()); }
    void select(SidebarTab tab) {
        // A real click on the rail, not a call to the store, so each test that changes tabs also
        // passes through the sidebar's wiring.
        QTest::mouseClick(body().sidebar()->tabButton(tab), Qt::LeftButton);
        settle();
    }

    LanguageScope english{AppLanguage::en};
    StoreRig rig;
    std::unique_ptr<WorkspaceMainView> view;
    std::vector<PageContext> contexts;
};

TEST_F(PanelTest, TheWindowIsTheMainPanel) {
    EXPECT_EQ(str(view->objectName()), "quorvi.main.panel");
    EXPECT_EQ(str(view->windowTitle()), "Quorvi");
    EXPECT_EQ(view->minimumSize(), QSize(880, 590));
    EXPECT_EQ(body().sidebar()->width(), 198);
}

TEST_F(PanelTest, EachTabRoutesToANewPageAndTheHeaderFollows) {
    // A QPointer turns null when its object is deleted, which is how the loop sees that the old
    // page is really gone and not just hidden.
    QPointer<QWidget> previous = body().pages()->page();
    // The panel opens on remoteHome, so that tab comes last: each step is then a real change and
    // must replace the page.
    for (const SidebarTab tab : {SidebarTab::deviceList, SidebarTab::linkDiagnostics, SidebarTab::securityPermissions,
                                 SidebarTab::networkLogs, SidebarTab::generalSettings, SidebarTab::remoteHome}) {
        SCOPED_TRACE(std::string(sidebarTabRaw(tab)));
        select(tab);
        EXPECT_EQ(rig.state->selectedTab(), tab);
        EXPECT_TRUE(previous.isNull()) << "the page before was not replaced";
        previous = body().pages()->page();
        EXPECT_EQ(str(previous->objectName()), "quorvi.page." + std::string(sidebarTabRaw(tab)));
        EXPECT_EQ(str(body().header()->title()->text()), sidebarTabTitle(tab));
        // The header's button shows on two tabs only. The link diagnostics page can add a device
        // too, but does so through the callback in its context.
        EXPECT_EQ(body().header()->addDevice()->isVisible(),
                  tab == SidebarTab::remoteHome || tab == SidebarTab::deviceList);
        EXPECT_TRUE(body().sidebar()->tabButton(tab)->isChecked());
    }
}

TEST_F(PanelTest, TabFromTheFirstTabVisitsTheOthersInOrder) {
    // Keyboard focus needs an active window, and on the offscreen platform nobody clicks the panel
    // to activate it.
    QApplication::setActiveWindow(view.get());
    body().sidebar()->tabButton(SidebarTab::remoteHome)->setFocus(Qt::TabFocusReason);
    settle();
    for (const SidebarTab tab : {SidebarTab::deviceList, SidebarTab::linkDiagnostics, SidebarTab::securityPermissions,
                                 SidebarTab::networkLogs, SidebarTab::generalSettings}) {
        // The key goes to whichever widget has the focus now, so each step builds on the one
        // before, and one wrong stop makes the later ones fail too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), body().sidebar()->tabButton(tab)) << sidebarTabRaw(tab);
    }
}

TEST_F(PanelTest, TheAccessibilityToggleOfATabSelectsIt) {
    // Qt's Toggle action calls toggle(), which emits toggled only.
    body().sidebar()->tabButton(SidebarTab::networkLogs)->toggle();
    settle();
    EXPECT_EQ(rig.state->selectedTab(), SidebarTab::networkLogs);
}

TEST_F(PanelTest, AddDeviceFromTheHeaderAndEachPageOpensTheSameEmptyEditor) {
    // The home page was built in SetUp; these two visits build the other two pages, which gives
    // the three contexts expected below.
    select(SidebarTab::deviceList);
    select(SidebarTab::linkDiagnostics);
    ASSERT_EQ(contexts.size(), 3u);  // home, devices, link check
    std::vector<std::function<void()>> openers{[this] { QTest::mouseClick(body().header()->addDevice(), Qt::LeftButton); }};
    // The callbacks are copied out before the loop, because the return to the home tab there adds
    // a fourth context. By the time they are called, the pages they were given to have been
    // replaced, so they must not depend on those pages.
    for (const PageContext& context : contexts) openers.push_back(context.onAddDevice);
    for (std::size_t i = 0; i < openers.size(); ++i) {
        SCOPED_TRACE(i);
        // The link diagnostics tab is showing at this point and hides the header's button, so the
        // first opener needs a tab that shows it.
        if (i == 0) select(SidebarTab::remoteHome);
        openers[i]();
        settle();
        ASSERT_TRUE(editor());
        EXPECT_EQ(body().sheets().currentName(), "addDevice");
        EXPECT_EQ(str(editor()->windowTitle()), "Add Remote Device");
        EXPECT_TRUE(editor()->aliasField()->text().isEmpty());
        EXPECT_TRUE(editor()->targetField()->text().isEmpty());
        EXPECT_EQ(str(editor()->portField()->text()), "39481");
        EXPECT_EQ(str(editor()->groupPicker()->currentData().toString()), "常用");
        EXPECT_FALSE(editor()->favoriteBox()->isChecked());
        // Save stays off while the target is empty. The next test types one and sees it turn on.
        EXPECT_FALSE(editor()->saveButton()->isEnabled());
        editor()->cancelButton()->click();
        settle();
        // Cancelling must also clear the flag that opened the sheet, or the next opener would find
        // it already set and change nothing.
        EXPECT_FALSE(view->showingAddDeviceSheet());
        EXPECT_FALSE(editor());
    }
    EXPECT_TRUE(rig.neighbours.deviceBook.devices().empty());
}

TEST_F(PanelTest, SavingTheNewDeviceAddsOneAndProbesOnce) {
    view->setShowingAddDeviceSheet(true);
    settle();
    ASSERT_TRUE(editor());
    // The field groups the code while it is typed and shows "601 550 599", but the book must
    // receive "601550599" without the spaces, as checked below.
    QTest::keyClicks(editor()->targetField(), "601550599");
    EXPECT_EQ(str(editor()->targetField()->text()), "601 550 599");
    EXPECT_TRUE(editor()->saveButton()->isEnabled());
    const std::size_t before = probes();
    // Return in the target field saves without a click on the button.
    QTest::keyClick(editor()->targetField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(editor());
    EXPECT_FALSE(view->showingAddDeviceSheet());
    const auto devices = rig.neighbours.deviceBook.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].target, "601550599");
    EXPECT_EQ(devices[0].port, 39481);
    EXPECT_EQ(devices[0].groupTag, "常用");
    // Exactly one more: saving asks for the new device's presence once, and neither the closing
    // sheet nor the changed book may add a second probe.
    EXPECT_EQ(probes(), before + 1);
}

TEST_F(PanelTest, EscapeCancelsTheEditor) {
    view->setShowingAddDeviceSheet(true);
    settle();
    // A valid target is typed first, so that Save would be possible and the empty book at the end
    // proves that Escape discarded the input.
    QTest::keyClicks(editor()->targetField(), "601550599");
    QTest::keyClick(editor()->aliasField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(editor());
    EXPECT_FALSE(view->showingAddDeviceSheet());
    EXPECT_TRUE(rig.neighbours.deviceBook.devices().empty());
}

TEST_F(PanelTest, ThePortAsTypedIsThePortSaved) {
    // Empty text, letters, a leading space, a negative number and 70000, which is above the 16-bit
    // limit of 65535, all fall back to 39481. A plus sign is accepted, so "+22" gives 22, and "0"
    // is a valid number that is kept as 0.
    const std::pair<const char*, std::uint16_t> rows[] = {{"8080", 8080}, {"", 39481},  {"abc", 39481}, {"70000", 39481},
                                                          {" 80", 39481}, {"-5", 39481}, {"+22", 22},     {"0", 0}};
    for (const auto& [text, port] : rows) {
        SCOPED_TRACE(text);
        // The device is planted again for each row and removed at its end, so a port saved by one
        // row cannot pass for the result of the next.
        rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "d", .alias = "A", .target = "601550599"});
        view->setEditingDevice(rig.neighbours.deviceBook.device("d"));
        settle();
        ASSERT_TRUE(editor());
        editor()->portField()->selectAll();
        // Needed for the row with the empty text: typing "" sends no keys, so the selected old
        // port would otherwise stay in the field.
        QTest::keyClick(editor()->portField(), Qt::Key_Delete);
        QTest::keyClicks(editor()->portField(), text);
        editor()->saveButton()->click();
        settle();
        ASSERT_TRUE(rig.neighbours.deviceBook.device("d"));
        EXPECT_EQ(rig.neighbours.deviceBook.device("d")->port, port);
        rig.neighbours.deviceBook.removeDevice("d");
    }
}

TEST_F(PanelTest, EditingWithALiveSessionUpdatesTheSession) {
    rig.neighbours.deviceBook.plant(
        ManagedRemoteDevice{.id = "d1", .alias = "Old", .target = "601550599", .port = 39481, .groupTag = "Lab"});
    // The session has the same id as the device, "d1", and that is what ties the edit to it.
    const auto session = rig.addSession("d1", RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""});
    view->setEditingDevice(rig.neighbours.deviceBook.device("d1"));
    settle();
    ASSERT_TRUE(editor());
    EXPECT_EQ(str(editor()->targetField()->text()), "601 550 599");
    EXPECT_EQ(editor()->groupPicker()->currentIndex(), -1) << "a tag outside the presets selects none";
    editor()->aliasField()->selectAll();
    QTest::keyClicks(editor()->aliasField(), "New");
    editor()->targetField()->selectAll();
    QTest::keyClicks(editor()->targetField(), "10.0.0.7");
    editor()->portField()->selectAll();
    QTest::keyClicks(editor()->portField(), "2222");
    // Taken just before saving, so that the check below counts only the probe that the save
    // causes.
    const std::size_t before = probes();
    editor()->saveButton()->click();
    settle();
    const auto stored = rig.neighbours.deviceBook.device("d1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->alias, "New");
    // The picker had nothing selected, yet the stored tag survives: saving without choosing a
    // group must keep the old one and not write an empty or default tag.
    EXPECT_EQ(stored->groupTag, "Lab");
    EXPECT_EQ(session->alias(), "New");
    EXPECT_EQ(session->target(), "10.0.0.7");
    // Alias, target and port all reach the live session object, not only the book.
    EXPECT_EQ(session->port(), 2222);
    EXPECT_EQ(probes(), before + 1);
    EXPECT_FALSE(view->editingDevice());
}

TEST_F(PanelTest, EditingWithoutASessionChangesOnlyTheBook) {
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "d1", .alias = "Old", .target = "601550599"});
    // A session is live, but for another device. Renaming d1 must leave it alone, which would fail
    // if the edit went to whatever session happens to be there.
    const auto other = rig.addSession("d2", RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""});
    view->setEditingDevice(rig.neighbours.deviceBook.device("d1"));
    settle();
    editor()->aliasField()->selectAll();
    QTest::keyClicks(editor()->aliasField(), "New");
    editor()->saveButton()->click();
    settle();
    EXPECT_EQ(rig.neighbours.deviceBook.device("d1")->alias, "New");
    EXPECT_NE(other->alias(), "New");
}

TEST_F(PanelTest, TheHostSheetsFollowTheStoreAndTheWarningRefusesEscape) {
    rig.state->setShowingAntiFraudSheet(true);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "antiFraud");
    QDialog* warning = body().sheets().current();
    QTest::keyClick(warning, Qt::Key_Escape);
    QCloseEvent close;
    QApplication::sendEvent(warning, &close);  // not spontaneous: the host's own close is allowed
    settle();
    // A window manager's close is spontaneous; the warning stays.
    rig.state->setShowingAntiFraudSheet(true);
    settle();
    ASSERT_EQ(body().sheets().currentName(), "antiFraud");
    QTest::keyClick(body().sheets().current(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "antiFraud");
    // The store's flag is checked as well as the sheet: a refused Escape must not leave the
    // warning visible while the store believes it is gone.
    EXPECT_TRUE(rig.state->showingAntiFraudSheet());
    // Clearing the flag in the store takes the warning down, so the sheet follows the store in
    // both directions.
    rig.state->setShowingAntiFraudSheet(false);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "");

    rig.state->setShowingPermissionGuideSheet(true);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "permissionGuide");
    // Unlike the warning, this sheet may be rejected, and rejecting it writes back to the store's
    // flag; otherwise the flag would stay set with no sheet on screen.
    body().sheets().current()->reject();
    settle();
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_EQ(body().sheets().currentName(), "");
}

TEST_F(PanelTest, ATriggerRaisedWhileASheetIsUpWaitsForIt) {
    view->setShowingAddDeviceSheet(true);
    settle();
    // The second trigger neither replaces the open editor nor gets lost: its flag stays set, and
    // the sheet appears once the editor is cancelled.
    rig.state->setShowingPermissionGuideSheet(true);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "addDevice");
    editor()->cancelButton()->click();
    settle();
    EXPECT_EQ(body().sheets().currentName(), "permissionGuide");
    body().sheets().current()->reject();
    settle();
}

TEST_F(PanelTest, ShownAgainAfterACloseTheBodyIsNew) {
    view->setShowingAddDeviceSheet(true);
    settle();
    // Held weakly, so that the check after the second show can tell a deleted body from one that
    // was kept and reused.
    QPointer<WorkspaceBodyView> first = view->body();
    view->close();
    settle();
    view->show();
    settle();
    EXPECT_TRUE(first.isNull());
    // The add-device flag was set when the panel closed. It has to be reset, or the new body would
    // open the editor at once.
    EXPECT_FALSE(view->showingAddDeviceSheet());
    EXPECT_EQ(body().sheets().currentName(), "");
    // A store trigger raised now opens one sheet, over the new body only.
    rig.state->setShowingPermissionGuideSheet(true);
    settle();
    EXPECT_EQ(body().sheets().currentName(), "permissionGuide");
    int hosts = 0;
    // The search covers the whole tree under the view, so a sheet host left over from the first
    // body would make the count two, and both could answer the same store trigger.
    for (QObject* child : view->findChildren<QObject*>()) hosts += dynamic_cast<SheetHost*>(child) ? 1 : 0;
    EXPECT_EQ(hosts, 1);
    int shown = 0;
    for (QDialog* dialog : view->findChildren<QDialog*>()) shown += dialog->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    body().sheets().current()->reject();
    settle();
}

TEST_F(PanelTest, ManyChangesInOneTurnRenderOnce) {
    const int before = body().refresh().renders();
    for (int i = 0; i < 1000; ++i) rig.state->setStatusLog("line " + std::to_string(i));
    settle();
    EXPECT_EQ(body().refresh().renders(), before + 1);
    EXPECT_EQ(str(body().statusBar()->status()->fullText()), "line 999");
    EXPECT_EQ(str(body().statusBar()->status()->toolTip()), "line 999");
}

TEST_F(PanelTest, ALongStatusLineIsOneLineCutShort) {
    const std::string longLine(2000, 'x');
    rig.state->setStatusLog(longLine);
    settle();
    ElidedLabel* line = body().statusBar()->status();
    // The displayed text is shorter than the 2000 characters set and ends in the ellipsis
    // character U+2026, so the line is cut and not wrapped.
    EXPECT_LT(line->text().size(), 2000);
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026)));
    // Allows one line of text plus a pixel; a second line would exceed it and push the status bar
    // higher.
    EXPECT_LE(line->sizeHint().height(), line->fontMetrics().height() + 1);
}

TEST_F(PanelTest, TheUpdateNoticeFollowsTheUpdater) {
    auto* pill = body().sidebar()->findChild<QPushButton*>("quorvi.sidebar.updatePill");
    ASSERT_TRUE(pill);
    EXPECT_FALSE(pill->isVisible());
    rig.neighbours.updater.setReleaseInfo(ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v9.9.9"});
    settle();
    EXPECT_TRUE(pill->isVisible());
    // Told whole by its tooltip; shown whole, or cut short with an ellipsis where the rail is
    // too narrow for it.
    EXPECT_EQ(str(pill->toolTip()), "New v9.9.9 · Update");
    const QString shown = pill->text();
    // chopped(1) drops the ellipsis, and what is left must be the beginning of the full text. For
    // example, "New v9.9…" becomes "New v9.9", with which the tooltip "New v9.9.9 · Update"
    // starts.
    EXPECT_TRUE(shown == pill->toolTip() || (shown.endsWith(QChar(0x2026)) && pill->toolTip().startsWith(shown.chopped(1))))
        << str(shown);
    pill->click();
    // There is no settle() before this check, so the click must set the flag directly and not in a
    // later turn.
    EXPECT_TRUE(rig.neighbours.updater.showingUpdateSheet());
    rig.neighbours.updater.setReleaseInfo(std::nullopt);
    settle();
    EXPECT_FALSE(pill->isVisible());
}

TEST_F(PanelTest, TheDevicesBadgeFollowsTheBook) {
    QLabel* badge = body().sidebar()->tabButton(SidebarTab::deviceList)->badge();
    EXPECT_FALSE(badge->isVisible());
    // The first arguments are the nine-digit strings 601550590 to 601550594, so no two planted
    // devices are the same.
    for (int i = 0; i < 5; ++i) rig.neighbours.deviceBook.plant(std::to_string(60155059 * 10 + i), "d" + std::to_string(i), "");
    rig.state->setStatusLog("book changed");  // the fake book does not announce plants
    settle();
    EXPECT_TRUE(badge->isVisible());
    // With nobody online the badge shows the bare total. The next test has one device online and
    // gets the "1/2" form.
    EXPECT_EQ(str(badge->text()), "5");
    EXPECT_EQ(str(badge->toolTip()), "0 online / 5 total (0 connected)");
}

// The counters come from the store: a connected session's device is online whatever the last
// probe said; a connecting session counts nowhere.
TEST_F(PanelTest, SessionsDriveTheBadgeTheSessionRowAndTheStatusDot) {
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "d1", .target = "601550599"});
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "d2", .target = "601550598"});
    // The last probe calls d1 offline, so the online count of 1 further down can come only from
    // its connected session.
    rig.neighbours.deviceBook.setPresence("d1", DeviceOnlineState::offline);
    const auto session = rig.addSession("d1", RemoteSessionPhase{RemoteSessionPhase::Kind::connecting, ""});
    settle();
    QLabel* badge = body().sidebar()->tabButton(SidebarTab::deviceList)->badge();
    auto* disconnectAll = body().sidebar()->findChild<QPushButton*>("quorvi.sidebar.disconnectAll");
    ASSERT_TRUE(disconnectAll);
    // The connecting session changes nothing yet: the badge shows only the total, the disconnect
    // button is hidden and the dot is grey.
    EXPECT_EQ(str(badge->text()), "2");
    EXPECT_FALSE(disconnectAll->isVisible());
    EXPECT_EQ(body().statusBar()->dot()->tone(), "grey");

    session->setPhase(RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""});
    // The phase was changed inside the session object. Setting the same list again passes the
    // change through the store, from which the badge, the button and the dot are drawn.
    rig.state->setSessions(rig.state->sessions());
    settle();
    EXPECT_EQ(str(badge->text()), "1/2");
    EXPECT_EQ(str(badge->toolTip()), "1 online / 2 total (1 connected)");
    EXPECT_TRUE(disconnectAll->isVisible());
    EXPECT_EQ(str(disconnectAll->text()), "Disconnect All");
    EXPECT_EQ(body().statusBar()->dot()->tone(), "green");
}

TEST_F(PanelTest, EveryControlIsNamed) {
    view->setShowingAddDeviceSheet(true);
    settle();
    for (QWidget* window : {static_cast<QWidget*>(view.get()), static_cast<QWidget*>(editor())}) {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) continue;
            // A button's visible text serves as its name when no accessible name is set, so only a
            // button with neither fails, typically one that shows just an icon.
            const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            EXPECT_FALSE(name.isEmpty()) << str(button->objectName());
        }
        for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
            // The line edit inside a combo box is a part of that control, so it is not asked for a
            // name of its own.
            if (!field->isVisible() || field->parentWidget()->inherits("QComboBox")) continue;
            EXPECT_FALSE(field->accessibleName().isEmpty() && field->placeholderText().isEmpty())
                << str(field->objectName());
        }
    }
    EXPECT_EQ(str(editor()->eyeButton()->accessibleName()), "Show password");
    editor()->eyeButton()->click();
    // The name says what the next click does, so it must change together with the echo mode; a
    // fixed name would mislead a screen reader after the first click.
    EXPECT_EQ(str(editor()->eyeButton()->accessibleName()), "Hide password");
    EXPECT_EQ(editor()->passwordField()->echoMode(), QLineEdit::Normal);
}

}  // namespace
}  // namespace quorvi::app::testing
