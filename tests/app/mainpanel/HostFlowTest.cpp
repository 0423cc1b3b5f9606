// The Remote Control page's host card and the two sheets of a host start, on Qt's offscreen
// platform over a store on the stand-in core with fake permissions and manual timers: what each
// control calls, the warning's countdown, the guide's polling and re-checks, and the starts they
// lead to.
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/HostAntiFraudWarningSheet.hpp"
#include "app/mainwindow/HostPermissionGuideSheet.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/mainpanel/RemoteHomePanelFixture.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"

#include <QAbstractButton>
#include <QKeySequence>
#include <QTest>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;

std::string shownText(const QString& text) { return text.toStdString(); }
std::string keyText(std::string_view key) { return std::string(L10n::t(key)); }

// Adds the host start's vocabulary to the panel fixture. The helpers look the card and the sheets
// up at each call, and those that act also settle, so a test reads as a sequence of user steps,
// each followed by checks on the result.
class HostFlowTest : public RemoteHomePanelFixture {
protected:
    // The store starts with the permissions as given; the panel shows the Remote Control page.
    void open(bool screen, bool accessibility) {
        rig.permissions.preflight = screen;
        rig.permissions.accessibility = accessibility;
        showPanel();
    }
    // Has the stub core answer with an identity and makes the store read it. Until this has run,
    // the card shows the placeholder code; afterwards it shows 123 456 789.
    void readIdentity() {
        StubCore::instance().script().identityJson = identityJson(nlohmann::json::array());
        rig.state->refreshIdentitySnapshot(false);
        settle();
    }
    // Finds the card through the page now shown, so it needs the Remote Control page to be
    // selected.
    ThisDeviceHostCardView& card() {
        auto* page = dynamic_cast<RemoteControlHomeView*>(view->body()->pages()->page());
        EXPECT_TRUE(page);
        return *page->hostCard();
    }
    // The name of the sheet on show, or an empty string when there is none; tests compare with ""
    // to say that a sheet has closed.
    std::string sheet() { return view->body()->sheets().currentName(); }
    // Null when no sheet is shown or when it is another one, so check sheet() or the pointer
    // before using the result.
    HostAntiFraudWarningSheet* warning() {
        return dynamic_cast<HostAntiFraudWarningSheet*>(view->body()->sheets().current());
    }
    HostPermissionGuideSheet* guide() {
        return dynamic_cast<HostPermissionGuideSheet*>(view->body()->sheets().current());
    }
    // The button must be visible, as it would have to be for a user. A failed ASSERT leaves this
    // helper but not the calling test. The settle at the end lets the click's effects reach the
    // store and the view before the next check.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible()) << shownText(button->objectName());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // Counts the start requests that reached the core, which shows a doubled start that
    // isHostRunning() alone would hide.
    std::size_t starts() { return StubCore::instance().callsOf("start_host").size(); }
    // The warning shown and counted down: confirm it.
    void confirmWarning(bool dontShowAgain) {
        ASSERT_EQ(sheet(), "antiFraud");
        // Three seconds is the whole countdown; the confirm button stays disabled until it has run
        // out.
        advance(3s);
        // The box is set before the click because confirming closes the sheet and takes the box
        // with it.
        warning()->dontShowAgain()->setChecked(dontShowAgain);
        click(warning()->confirmButton());
    }

    void recheckShows(bool screen, const char* feedback, bool relaunch);
};

// ---- The host card ------------------------------------------------------------------------------

TEST_F(HostFlowTest, TheCardShowsTheStoreAndEachControlCallsItsAction) {
    // With both permissions granted, a start goes from the warning straight to hosting and no
    // guide comes between.
    open(true, true);
    readIdentity();
    ThisDeviceHostCardView& c = card();
    EXPECT_EQ(shownText(c.code()->text()), "123 456 789");
    EXPECT_TRUE(c.code()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(c.borderTone(), "neutral");
    EXPECT_EQ(shownText(c.mask()->text()), "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_TRUE(c.changeMenu()->isVisible());

    click(c.copyCode());
    EXPECT_EQ(rig.pasteboard.text, "123 456 789");
    click(c.reveal());
    EXPECT_TRUE(rig.state->isHostPasswordRevealed());
    ASSERT_TRUE(c.passwordField()->isVisible());
    EXPECT_EQ(shownText(c.passwordField()->text()), rig.state->hostPIN());
    // Selecting everything first makes the typed digits replace the current password instead of
    // being added to it.
    c.passwordField()->selectAll();
    QTest::keyClicks(c.passwordField(), "2468");
    settle();
    // The edit reaches the store from typing alone, without Return or a change of focus.
    EXPECT_EQ(rig.state->hostPIN(), "2468");
    c.strong()->trigger();
    settle();
    // The menu entry leaves the making of the new password to the core, and one trigger must cause
    // one call. The field then has to show the store's new value, not the 2468 typed before.
    EXPECT_EQ(StubCore::instance().callsOf("generate_access_code").size(), 1u);
    EXPECT_EQ(shownText(c.passwordField()->text()), rig.state->hostPIN());

    // Start: the pill and the large button both raise the warning.
    for (QAbstractButton* start : std::initializer_list<QAbstractButton*>{c.pill(), c.startHost()}) {
        // Each round ends with Cancel, so the second button also starts from a page without a
        // sheet.
        click(start);
        EXPECT_EQ(sheet(), "antiFraud");
        click(warning()->cancelButton());
        EXPECT_EQ(sheet(), "");
    }
    click(c.startHost());
    confirmWarning(false);
    ASSERT_TRUE(rig.state->isHostRunning());
    // The card is looked up again after the start, so the checks below do not rely on the page
    // having kept the same widget.
    ThisDeviceHostCardView& on = card();
    EXPECT_EQ(shownText(on.pill()->text()), "Host Active · Click to Stop");
    EXPECT_EQ(on.borderTone(), "green");
    EXPECT_FALSE(on.passwordField()->isEnabled());
    EXPECT_FALSE(on.changeMenu()->isVisible());
    EXPECT_TRUE(on.copyCodePin()->isVisible());
    EXPECT_FALSE(on.startHost()->isVisible());
    // "&" in a text is shown as such: no button takes it for a shortcut.
    for (const QAbstractButton* button : on.findChildren<QAbstractButton*>())
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << shownText(button->text());
    click(on.copyCodePin());
    // The invitation takes the code first and the password second, both as they stand in the store
    // at the time of the click.
    EXPECT_EQ(rig.pasteboard.text, L10n::f("invite.template", "123 456 789", rig.state->hostPIN()));
    // The badge is written to the store directly, as no real link comes up over the stub core.
    rig.state->setHostLinkBadge(keyText("tier.lan") + " · 3ms");
    settle();
    EXPECT_TRUE(on.badge()->isVisible());
    EXPECT_EQ(shownText(on.badge()->text()), "· LAN Direct · 3ms");
    EXPECT_EQ(on.statusIconSymbol(), "checkmark.shield.fill");
    click(on.stop());
    EXPECT_FALSE(rig.state->isHostRunning());
    EXPECT_EQ(rig.state->coordStatusText(), "Host service not running");
    // The test never clears the badge itself, so its going away follows from the stop.
    EXPECT_FALSE(card().badge()->isVisible());
}

TEST_F(HostFlowTest, ThePlaceholderCodeHoldsBothCopiesBack) {
    // No identity is read at first, which leaves the store at its placeholder code.
    open(true, true);
    ThisDeviceHostCardView& c = card();
    ASSERT_EQ(shownText(c.code()->text()), "--- --- ---");
    EXPECT_FALSE(c.copyCode()->isEnabled());
    EXPECT_FALSE(c.copyInvite()->isEnabled());
    // Reached another way (the hook, a stale click), the actions leave the clipboard alone.
    rig.state->copyMyDeviceCode();
    rig.state->copyInvitationBundle();
    // Counts writes instead of comparing the text, so even a write of an empty string would be
    // noticed.
    EXPECT_EQ(rig.pasteboard.writes, 0);
    // The refusal is reported in the status log, so the action is not silently dropped.
    EXPECT_EQ(rig.state->statusLog(), keyText("log.code_not_ready"));
    readIdentity();
    // The same card object enables its buttons once the code arrives; the page does not have to be
    // opened again.
    EXPECT_TRUE(c.copyCode()->isEnabled());
    EXPECT_TRUE(c.copyInvite()->isEnabled());
}

TEST_F(HostFlowTest, TheOrangeRowOpensTheGuideWithAStartOnlyWhileOff) {
    // Screen recording is granted and accessibility is not, which is what the text of the row
    // names.
    open(true, false);
    ThisDeviceHostCardView& c = card();
    ASSERT_TRUE(c.warning()->isVisible());
    EXPECT_FALSE(c.statusText()->isVisible());
    EXPECT_EQ(shownText(c.warning()->accessibleName()), "Missing Accessibility permission · Click to open System Settings");
    click(c.warning());
    EXPECT_EQ(sheet(), "permissionGuide");
    // The host is off, so the guide is opened with a start waiting for the permission.
    EXPECT_TRUE(rig.state->pendingStartHostAfterPermission());
    // Cancelling closes the sheet and drops the waiting start, so the flag checked in the second
    // half cannot be left over from the first.
    click(guide()->cancelButton());

    // Starts through the store and so passes by the warning. A missing accessibility permission
    // does not prevent this start, which is how a card can be hosting and orange at once.
    ASSERT_TRUE(rig.state->startHost());
    settle();
    click(card().warning());
    EXPECT_EQ(sheet(), "permissionGuide");
    EXPECT_FALSE(rig.state->pendingStartHostAfterPermission());
    // The main button's label depends on the waiting start: with none it offers a re-check, and
    // with one it offers to start now.
    EXPECT_EQ(shownText(guide()->mainButton()->text()), "Re-check Permissions");
}

// ---- The warning --------------------------------------------------------------------------------

TEST_F(HostFlowTest, TheWarningCountsDownBeforeItCanBeConfirmed) {
    open(true, true);
    click(card().startHost());
    HostAntiFraudWarningSheet* w = warning();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width(), HostAntiFraudWarningSheet::kWidth);
    EXPECT_GE(w->confirmButton()->width(), HostAntiFraudWarningSheet::kConfirmMinimumWidth);
    // Each round reads the label, tries the disabled button and then lets one second pass. The
    // sheet opens at 3s, so the third round leaves it at three seconds elapsed and ready to
    // confirm.
    for (const char* label : {"I Understand (3s)", "I Understand (2s)", "I Understand (1s)"}) {
        EXPECT_EQ(shownText(w->confirmButton()->text()), label);
        EXPECT_FALSE(w->confirmButton()->isEnabled());
        // The click lands on a disabled button and must neither close the sheet nor count as a
        // confirmation for later.
        QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(sheet(), "antiFraud");
        advance(1s);
    }
    EXPECT_EQ(shownText(w->confirmButton()->text()), "I Understand");
    EXPECT_TRUE(w->confirmButton()->isEnabled());
    // The end of the countdown starts nothing by itself; the host waits for the click.
    EXPECT_EQ(starts(), 0u);
    click(w->confirmButton());
    EXPECT_EQ(sheet(), "");
    EXPECT_TRUE(rig.state->isHostRunning());
    EXPECT_EQ(starts(), 1u);
}

TEST_F(HostFlowTest, AWarningClosedMidCountdownLeavesNothingScheduledAndStartsAfreshNextTime) {
    open(true, true);
    // The store and the panel may have timers of their own, so the countdown is measured against
    // this number and not against zero.
    const std::size_t before = rig.timers.pendingCount();
    click(card().startHost());
    advance(1s);
    warning()->dontShowAgain()->setChecked(true);
    // The countdown keeps one timer pending at a time, even after a tick has passed.
    EXPECT_EQ(rig.timers.pendingCount(), before + 1);
    click(warning()->cancelButton());
    EXPECT_EQ(sheet(), "");
    EXPECT_EQ(rig.timers.pendingCount(), before);
    EXPECT_EQ(rig.state->statusLog(), keyText("log.host_cancelled"));
    // Ticked and cancelled: nothing suppressed, and the next warning begins at 3 with the box clear.
    EXPECT_FALSE(rig.state->suppressAntiFraudWarning());
    click(card().startHost());
    ASSERT_EQ(sheet(), "antiFraud");
    // Both the number and the label are checked, because one second had already run off in the
    // cancelled warning.
    EXPECT_EQ(warning()->remainingSeconds(), 3);
    EXPECT_EQ(shownText(warning()->confirmButton()->text()), "I Understand (3s)");
    EXPECT_FALSE(warning()->dontShowAgain()->isChecked());
    // The store's own close mid-countdown ends the countdown too.
    rig.state->setShowingAntiFraudSheet(false);
    settle();
    // Back at the starting count, so closing through the store's flag releases the timer just as
    // Cancel does.
    EXPECT_EQ(rig.timers.pendingCount(), before);
}

TEST_F(HostFlowTest, ATickedConfirmationSuppressesTheWarningAcrossARestart) {
    open(true, true);
    click(card().startHost());
    confirmWarning(true);
    ASSERT_TRUE(rig.state->isHostRunning());
    EXPECT_TRUE(rig.state->suppressAntiFraudWarning());
    // The view was built on *rig.state, so it is taken down before the restart and a new one is
    // built on the state that follows.
    view.reset();
    rig.restart();
    view = std::make_unique<WorkspaceMainView>(*rig.state, SteadyClock::system(), WorkspaceMainViewHooks{},
                                               PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
    view->show();
    settle();
    // The choice must have been stored for this start to go ahead without a sheet: the new view
    // has never seen the box.
    click(card().startHost());
    EXPECT_EQ(sheet(), "");
    EXPECT_TRUE(rig.state->isHostRunning());
}

// ---- The guide ----------------------------------------------------------------------------------

TEST_F(HostFlowTest, AGrantShowsOnItsCardAtTheNextPoll) {
    open(false, false);
    // Opened without a waiting start, which is why granting both permissions further down closes
    // the guide and starts nothing.
    rig.state->openPermissionGuide(false);
    settle();
    HostPermissionGuideSheet* g = guide();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width(), HostPermissionGuideSheet::kWidth);
    EXPECT_FALSE(g->screenCard()->granted());
    EXPECT_TRUE(g->screenCard()->openSettings()->isVisible());
    EXPECT_EQ(shownText(g->screenCard()->badge()->text()), "Not Enabled");
    rig.permissions.preflight = true;
    // One millisecond short of the poll the card still shows the old state, and the next
    // millisecond brings the change. The grant is noticed by polling, not by a signal.
    advance(999ms);
    EXPECT_FALSE(g->screenCard()->granted());
    advance(1ms);
    EXPECT_TRUE(g->screenCard()->granted());
    EXPECT_EQ(shownText(g->screenCard()->badge()->text()), "Enabled");
    EXPECT_FALSE(g->screenCard()->openSettings()->isVisible());
    EXPECT_TRUE(g->screenCard()->checkmark()->isVisible());
    EXPECT_FALSE(g->accessibilityCard()->granted());
    // The polling goes on while the guide is shown, about a second apart.
    rig.permissions.accessibility = true;
    advance(1s);
    // With the second grant nothing is missing any more, so the guide closes by itself.
    EXPECT_EQ(sheet(), "");
    EXPECT_EQ(starts(), 0u);
}

TEST_F(HostFlowTest, TheLastGrantAfterAConfirmedWarningStartsTheHost) {
    open(true, false);
    click(card().startHost());
    confirmWarning(false);
    // The guide follows the closed warning after a pause of 250 ms, so it cannot be expected right
    // after the confirmation.
    advance(250ms);
    ASSERT_EQ(sheet(), "permissionGuide");
    EXPECT_EQ(shownText(guide()->mainButton()->text()), keyText("perm_sheet.start_now"));
    // Confirming the warning is not enough while a permission is missing; the start waits for the
    // grant.
    EXPECT_EQ(starts(), 0u);
    rig.permissions.accessibility = true;
    // The poll sees the last grant and starts the host in the same step, with no second warning
    // since this start was already confirmed. The settle is left until after the log check,
    // because delivering queued status texts could replace the line.
    rig.timers.advance(1s);
    EXPECT_TRUE(rig.state->isHostRunning());
    // The line of the start, before the core's own status texts arrive on the main thread.
    EXPECT_EQ(rig.state->statusLog(), keyText("log.host_auto_started"));
    settle();
    EXPECT_EQ(sheet(), "");
    // One more second would bring up a sheet that was still scheduled, or a guide that was still
    // polling.
    advance(1s);
    EXPECT_EQ(sheet(), "");
}

TEST_F(HostFlowTest, APendingStartWithoutAWarningShowsItAfterTheGuide) {
    open(true, false);
    // Reaching the guide from the orange row skips the warning, so the start that waits here has
    // not been confirmed.
    click(card().warning());
    ASSERT_EQ(sheet(), "permissionGuide");
    rig.permissions.accessibility = true;
    advance(1s);
    EXPECT_EQ(sheet(), "");
    // The warning comes 250 ms after the guide has closed: at 249 ms there is still no sheet, and
    // one millisecond later it is there.
    advance(249ms);
    EXPECT_EQ(sheet(), "");
    advance(1ms);
    ASSERT_EQ(sheet(), "antiFraud");
    // The grant alone must not start the host on this path; the warning still has to be confirmed.
    EXPECT_EQ(starts(), 0u);
    confirmWarning(false);
    EXPECT_TRUE(rig.state->isHostRunning());
    EXPECT_EQ(starts(), 1u);
}

TEST_F(HostFlowTest, OpenedWhileHostingTheGuideClosesOnAGrantAndStartsNothing) {
    open(true, true);
    ASSERT_TRUE(rig.state->startHost());
    // Both places are changed: the fake, so that the polls find the permission missing, and the
    // store's copy, so that the orange row shows at once.
    rig.permissions.accessibility = false;
    rig.state->setHasAccessibilityPermission(false);
    settle();
    click(card().warning());
    ASSERT_EQ(sheet(), "permissionGuide");
    EXPECT_EQ(shownText(guide()->mainButton()->text()), "Re-check Permissions");
    rig.permissions.accessibility = true;
    advance(1s);
    EXPECT_EQ(sheet(), "");
    // A second is longer than the 250 ms after which a warning would follow, so its absence here
    // is final.
    advance(1s);
    EXPECT_EQ(sheet(), "");
    // The one call is the start at the top of the test; the grant has added none.
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(rig.state->isHostRunning());
}

TEST_F(HostFlowTest, CancelAbandonsTheStart) {
    open(true, false);
    click(card().startHost());
    confirmWarning(false);
    advance(250ms);
    ASSERT_EQ(sheet(), "permissionGuide");
    // The re-check with accessibility still missing leaves a feedback text, which gives the check
    // after Cancel something to find cleared.
    click(guide()->mainButton());
    ASSERT_FALSE(rig.state->permissionCheckFeedback().empty());
    click(guide()->cancelButton());
    EXPECT_EQ(sheet(), "");
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_FALSE(rig.state->pendingStartHostAfterPermission());
    EXPECT_EQ(rig.state->permissionCheckFeedback(), "");
    rig.permissions.accessibility = true;
    // Five seconds cover several polls, so a guide that went on polling after Cancel would have
    // seen the grant and started the host.
    advance(5s);
    EXPECT_EQ(sheet(), "");
    EXPECT_EQ(starts(), 0u);
    // The confirmation went with the start: the next start warns again.
    click(card().startHost());
    EXPECT_EQ(sheet(), "antiFraud");
}

// A re-check with what is still missing: its feedback in place of the tip, and Relaunch while
// screen recording is among the missing.
void HostFlowTest::recheckShows(bool screen, const char* feedback, bool relaunch) {
    // Accessibility is missing in both uses of this method; the parameter decides whether screen
    // recording is missing as well.
    open(screen, false);
    rig.state->openPermissionGuide(true);
    settle();
    HostPermissionGuideSheet* g = guide();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->tip()->isVisible());
    EXPECT_FALSE(g->feedback()->isVisible());
    EXPECT_FALSE(g->relaunchButton()->isVisible());
    // The spinner shows while the re-check runs; the button stays usable.
    QTest::mouseClick(g->mainButton(), Qt::LeftButton);
    // Checked before settling, as the re-check ends once the queued events have run. The click()
    // helper settles by itself and would miss this state.
    EXPECT_TRUE(g->isChecking());
    EXPECT_TRUE(g->spinner()->isVisible());
    EXPECT_TRUE(g->mainButton()->isEnabled());
    settle();
    EXPECT_FALSE(g->isChecking());
    EXPECT_FALSE(g->spinner()->isVisible());
    EXPECT_EQ(shownText(g->feedback()->text()), keyText(feedback));
    EXPECT_TRUE(g->feedback()->isVisible());
    EXPECT_FALSE(g->tip()->isVisible());
    EXPECT_EQ(g->relaunchButton()->isVisible(), relaunch);
}

// Both permissions are missing here, so the feedback names both; Relaunch depends on screen
// recording alone, as the next test shows.
TEST_F(HostFlowTest, AReCheckWithScreenRecordingMissingOffersRelaunch) { recheckShows(false, "perm.feedback_both", true); }
TEST_F(HostFlowTest, AReCheckWithOnlyAccessibilityMissingDoesNot) { recheckShows(true, "perm.feedback_ax", false); }

TEST_F(HostFlowTest, OpenMissingSettingOpensScreenRecordingFirst) {
    open(false, false);
    rig.state->openPermissionGuide(true);
    settle();
    HostPermissionGuideSheet* g = guide();
    ASSERT_TRUE(g);
    // With both permissions missing, one click deals with screen recording only. The feedback
    // tells which setting was chosen, and once that one is granted and polled, the same button
    // goes on to accessibility.
    click(g->openMissingButton());
    EXPECT_EQ(rig.state->permissionCheckFeedback(), keyText("perm.feedback_screen"));
    rig.permissions.preflight = true;
    advance(1s);
    click(g->openMissingButton());
    EXPECT_EQ(rig.state->permissionCheckFeedback(), keyText("perm.feedback_ax"));
    // Everything granted (before a poll closes the guide): the button is gone.
    rig.state->setHasAccessibilityPermission(true);
    // Settling delivers the store's change but does not move the manual timers, so no poll runs
    // and the guide stays open long enough to be looked at.
    settle();
    ASSERT_EQ(sheet(), "permissionGuide");
    EXPECT_FALSE(g->openMissingButton()->isVisible());
}

TEST_F(HostFlowTest, EscapeLowersOnlyTheGuidesFlag) {
    open(true, false);
    click(card().warning());
    // The re-check fails and leaves a feedback text, which Escape is then expected to keep.
    click(guide()->mainButton());
    const std::string feedback = rig.state->permissionCheckFeedback();
    ASSERT_FALSE(feedback.empty());
    QTest::keyClick(guide(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(sheet(), "");
    // Here Escape differs from Cancel: Cancel clears the waiting start and the feedback, while
    // Escape closes the sheet and leaves both in the store.
    EXPECT_TRUE(rig.state->pendingStartHostAfterPermission());
    EXPECT_EQ(rig.state->permissionCheckFeedback(), feedback);
    // Its polling ended with it: a grant now starts nothing.
    rig.permissions.accessibility = true;
    advance(3s);
    EXPECT_EQ(starts(), 0u);
}

}  // namespace
}  // namespace quorvi::app::testing
