// The Remote Control page's quick-connect card on Qt's offscreen platform over a store on the
// stand-in core with fake sessions and manual timers: typing and Enter in both fields, the saved
// devices' menu, the buttons while the followed session connects, the step banner's counter and
// its two buttons.
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/mainpanel/RemoteHomePanelFixture.hpp"

#include <QTest>

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = RemoteSessionPhase::Kind;

// Gives UTF-8, so widget texts compare directly with the std::string that L10n::t returns.
std::string shown(const QString& text) { return text.toStdString(); }

class QuickConnectFlowTest : public RemoteHomePanelFixture {
protected:
    void SetUp() override { showPanel({1100, 800}); }
    // Finds the card through the page now shown, so it works only while the Remote Control page is
    // the current one. For another page the cast gives null.
    QuickConnectCardView& card() {
        auto* page = dynamic_cast<RemoteControlHomeView*>(view->body()->pages()->page());
        EXPECT_TRUE(page);
        return *page->connectCard();
    }
    // Sends the text key by key, so the page reacts to every prefix as it would to a user. It adds
    // to what the field already holds, so a test that needs a fresh text empties the field first.
    void type(QWidget* field, const char* text) {
        field->setFocus();
        QTest::keyClicks(field, text);
        settle();
    }
    void enter(QWidget* field) {
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
    // Picks the connect calls out of the log in the order they were made. Other recorded calls are
    // left out, so tests can compare the whole list.
    std::vector<std::string> connects() {
        std::vector<std::string> out;
        for (const std::string& call : rig.neighbours.log.texts())
            if (call.find(".connect(") != std::string::npos) out.push_back(call);
        return out;
    }
};

TEST_F(QuickConnectFlowTest, EnterInEitherFieldConnectsLikeTheFirstButton) {
    QuickConnectCardView& c = card();
    EXPECT_EQ(shown(c.targetField()->accessibleName()), L10n::t("client.target_label")) << "named by its caption";
    EXPECT_EQ(shown(c.passwordField()->accessibleName()), L10n::t("client.pw_label"));
    // The hyphens stay in the quick-connect text while it is being edited. They are dropped only
    // when the device is filed, as the stored target below shows.
    type(c.targetField(), "601-550-599");
    EXPECT_EQ(rig.state->quickConnectTarget(), "601-550-599");
    enter(c.targetField());
    type(c.passwordField(), "pw-1");
    EXPECT_EQ(rig.state->quickConnectPassword(), "pw-1");
    enter(c.passwordField());
    const auto device = rig.neighbours.deviceBook.device("dev-1");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->target, "601550599") << "stored without the hyphens";
    // Two Enters make two attempts on the same device: the first comes before a password is typed,
    // the second after. Both name dev-1, so the second attempt reuses the filed device instead of
    // adding another.
    EXPECT_THAT(connects(), ::testing::ElementsAre(
                                "RemotePeerSession[dev-1].connect(601550599:39481,password=none,autoOpenDesktop=false)",
                                "RemotePeerSession[dev-1].connect(601550599:39481,password=set,autoOpenDesktop=false)"));
}

// A target of blanks must stop before anything is filed or connected. The status line's request is
// the only effect.
TEST_F(QuickConnectFlowTest, ABlankTargetOnlyAsksForOne) {
    QuickConnectCardView& c = card();
    type(c.targetField(), "   ");
    QTest::mouseClick(c.desktopButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(rig.state->statusLog(), L10n::t("log.enter_target"));
    EXPECT_TRUE(rig.neighbours.deviceBook.devices().empty());
    EXPECT_TRUE(connects().empty());
}

TEST_F(QuickConnectFlowTest, TheMenuFillsBothFieldsAndTypingASavedCodeFillsItsPassword) {
    QuickConnectCardView& c = card();
    EXPECT_FALSE(c.savedDevices()->isVisible()) << "no menu for an empty book";
    rig.neighbours.deviceBook.plant(
        {.id = "office", .alias = "Office", .target = "10.0.0.5", .savedPassword = "office-pw", .port = 40000});
    rig.neighbours.deviceBook.plant(
        {.id = "laptop", .alias = "Laptop", .target = "601550599", .savedPassword = "laptop-pw", .port = 39481});
    // Planting tells no observer: the page renders again as after any change.
    dynamic_cast<RemoteControlHomeView*>(view->body()->pages()->page())->render();
    settle();
    ASSERT_TRUE(c.savedDevices()->isVisible());
    ASSERT_EQ(c.savedMenu()->actions().size(), 2);
    EXPECT_EQ(shown(c.savedMenu()->actions()[0]->text()), "Office (10.0.0.5:40000)");
    // trigger() does what choosing the entry does, without opening the menu. The port 40000 has to
    // travel inside the target text, as the card has no field of its own for it.
    c.savedMenu()->actions()[0]->trigger();
    settle();
    EXPECT_EQ(rig.state->quickConnectTarget(), "10.0.0.5:40000");
    EXPECT_EQ(shown(c.targetField()->text()), "10.0.0.5:40000");
    EXPECT_EQ(shown(c.passwordField()->text()), "office-pw");
    EXPECT_EQ(c.passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(c.reveal(), Qt::LeftButton);
    settle();
    EXPECT_EQ(c.passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(shown(c.reveal()->accessibleName()), L10n::t("client.pw_hide_help"));

    // Typing a saved code into an emptied password field fills its password; a typed one stays.
    c.passwordField()->clear();
    // QLineEdit::clear does not emit textEdited, the signal for typing, so the store's copy is
    // emptied by hand as well. A password left there would count as typed and block the fill.
    rig.state->setQuickConnectPassword("");
    c.targetField()->clear();
    rig.state->setQuickConnectTarget("");
    settle();
    type(c.targetField(), "601550599");
    // The typed digits end up grouped, and the matching device is found all the same. Its password
    // is filled in because the field was empty.
    EXPECT_EQ(shown(c.targetField()->text()), "601 550 599");
    EXPECT_EQ(shown(c.passwordField()->text()), "laptop-pw");
    rig.state->setQuickConnectTarget("");
    rig.state->setQuickConnectPassword("");
    settle();
    // The password goes in first this time, so it is already there when the ninth digit completes
    // the saved code. Filling must not replace it.
    type(c.passwordField(), "mine");
    type(c.targetField(), "601550599");
    EXPECT_EQ(rig.state->quickConnectPassword(), "mine");
}

TEST_F(QuickConnectFlowTest, TheBannerCountsWhileConnectingAndItsButtonsEndOrDismiss) {
    QuickConnectCardView& c = card();
    EXPECT_FALSE(c.banner()->isVisible());
    type(c.targetField(), "10.1.2.3");
    QTest::mouseClick(c.connectButton(), Qt::LeftButton);
    settle();
    const auto session = rig.madeSession("dev-1");
    ASSERT_TRUE(session);
    const auto device = rig.neighbours.deviceBook.device("dev-1");
    // The device is in the book while the session is still connecting, so an attempt that fails or
    // is cancelled does not lose it. Its alias is empty, and it gets the default group.
    ASSERT_TRUE(device) << "filed before the attempt ends";
    EXPECT_EQ(device->port, 39481);
    EXPECT_EQ(device->alias, "");
    EXPECT_EQ(device->groupTag, "常用");
    session->setAlias("Studio");
    session->setStatusMessage("Connecting to 10.1.2.3...");
    // Taken from the manual clock, the one that advance moves, so the elapsed time comes out
    // exact.
    session->setConnectingStartedAt(rig.timers.now());
    rig.state->setSelectedSessionID("dev-1");
    // The setters above change the session without telling its observers. This call does, so it
    // comes after them and the banner renders them together.
    session->notifyStateMutated();
    settle();

    ASSERT_TRUE(c.banner()->isVisible());
    EXPECT_FALSE(c.connectButton()->isEnabled());
    EXPECT_FALSE(c.desktopButton()->isEnabled());
    EXPECT_EQ(shown(c.connectButton()->text()), L10n::t("client.connecting"));
    EXPECT_EQ(shown(c.banner()->title()->text()), "Connecting · Studio");
    EXPECT_FALSE(c.banner()->elapsed()->isVisible()) << "no counter in the first second";
    // Checks the edge of the first second: at 999 ms the counter is still hidden, one more
    // millisecond shows "Elapsed 1s", and another full second gives 2s.
    advance(999ms);
    EXPECT_FALSE(c.banner()->elapsed()->isVisible());
    advance(1ms);
    ASSERT_TRUE(c.banner()->elapsed()->isVisible());
    EXPECT_EQ(shown(c.banner()->elapsed()->text()), "Elapsed 1s");
    advance(1s);
    EXPECT_EQ(shown(c.banner()->elapsed()->text()), "Elapsed 2s");
    // The clock is not advanced before the check, so the new text can only come from the
    // notification and not from the counter's tick.
    session->setStatusMessage("Trying relay...");
    session->notifyStateMutated();
    settle();
    EXPECT_EQ(shown(c.banner()->status()->text()), "Trying relay...") << "at once, not at the next tick";

    // A failure: the red line; its close returns the session to idle.
    session->setPhase({Kind::error, "The host refused the password"});
    session->notifyStateMutated();
    settle();
    EXPECT_FALSE(c.banner()->ticking()) << "no tick outside connecting";
    EXPECT_TRUE(c.connectButton()->isEnabled());
    ASSERT_TRUE(c.banner()->close()->isVisible());
    EXPECT_EQ(shown(c.banner()->close()->accessibleName()), L10n::t("btn.close"));
    EXPECT_EQ(shown(c.banner()->errorText()->text()), "The host refused the password");
    QTest::mouseClick(c.banner()->close(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session->phase().kind, Kind::idle);
    EXPECT_FALSE(c.banner()->isVisible());

    // Closing does nothing once the session left the error phase.
    session->setPhase({Kind::connected, ""});
    // Called directly, because the banner offers no close button in this phase. A close that
    // arrives late must not reset a session that has connected in the meantime, so only the error
    // phase is turned into idle.
    dismissQuickConnectError(*rig.state);
    EXPECT_EQ(session->phase().kind, Kind::connected);

    // Cancel ends the followed session.
    session->setPhase({Kind::connecting, ""});
    session->notifyStateMutated();
    settle();
    ASSERT_TRUE(c.banner()->cancel()->isVisible());
    // Unlike the close button, which clears a finished failure, this acts on an attempt still in
    // progress. Both lead to idle, which hides the banner.
    QTest::mouseClick(c.banner()->cancel(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session->phase().kind, Kind::idle);
    EXPECT_FALSE(c.banner()->isVisible());
}

// A connected session in the list is no reason to block the card: the buttons go off for a
// followed session that is connecting, not for sessions in general.
TEST_F(QuickConnectFlowTest, AnotherConnectedSessionLeavesTheButtonsOn) {
    rig.addSession("other", {Kind::connected, ""});
    settle();
    EXPECT_TRUE(card().connectButton()->isEnabled());
    EXPECT_FALSE(card().banner()->isVisible());
}

}  // namespace
}  // namespace quorvi::app::testing
