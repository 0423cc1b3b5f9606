// The Link Check page's widgets on Qt's offscreen platform over a store on the stand-in core: the
// empty view's button, the password card's Start and Return, the copied mark on the store's
// timers, and every pane state laid out in the ten languages.
#include "app/settingsviews/diagnosis/views/LinkDiagnosticsView.hpp"
#include "app/store/AppState.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"
#include "tests/app/views/LayoutAudit.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gmock/gmock.h>

#include <cstdlib>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;

// Runs five rounds of event processing because handling one event can post another, such as a
// layout request that follows a changed text. A single round could leave the page half updated. It
// waits for no time to pass: the store's timers move only through rig.timers.advance.
void settlePage() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Each fault gets its own indented line, with the line break in front, so the list starts below
// the assertion's own text. No faults give an empty string.
std::string pageFaults(const std::vector<std::string>& faults) {
    std::string out;
    for (const std::string& fault : faults) out += "\n  " + fault;
    return out;
}

// The shown widget of that name (the page keeps some sections hidden for later).
template <typename T = QWidget>
T* visible(const QWidget& root, const char* name) {
    // findChildren searches the whole tree for the type and the object name together. isVisibleTo
    // leaves the root's own state out of the question, so only a hidden widget between the match
    // and the root rules it out. The first match wins, and null means that none is shown.
    for (T* widget : root.findChildren<T*>(name))
        if (widget->isVisibleTo(&root)) return widget;
    return nullptr;
}

// Each test gets a fresh rig and builds its view as a local, so the view is destroyed before the
// state it was given a reference to.
class LinkDiagnosticsViewTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a rig that did
    // not start.
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.startError; }
    std::unique_ptr<LinkDiagnosticsView> makeView(std::function<void()> onAdd = {}) {
        auto view = std::make_unique<LinkDiagnosticsView>(*rig.state, std::move(onAdd), WallClock::system(), nullptr);
        view->resize(666, 560);
        view->show();
        settlePage();
        return view;
    }
    // The setters replace a whole map, so each map is copied, changed at one id and written back,
    // which keeps the other devices' entries. The report and its check time are set as a pair
    // under the same id.
    void store(const std::string& id, const LinkDiagReportModel& report) {
        DiagReportMap reports = rig.state->diagReportsByDeviceID();
        reports[id] = report;
        rig.state->setDiagReportsByDeviceID(std::move(reports));
        DiagCheckedAtMap checkedAt = rig.state->diagCheckedAtByDeviceID();
        checkedAt[id] = WallClock::system().now();
        rig.state->setDiagCheckedAtByDeviceID(std::move(checkedAt));
    }

    // Declared before the rig because members are built in order and destroyed in reverse: English
    // is in force while the store is set up and until it is gone.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(LinkDiagnosticsViewTest, AnEmptyBookShowsOnlyTheEmptyViewWhoseButtonAddsOncePerClick) {
    int adds = 0;
    const auto view = makeView([&] { ++adds; });
    EXPECT_TRUE(visible(*view, "quorvi.diag.empty"));
    EXPECT_FALSE(visible(*view, "quorvi.diag.rail"));
    EXPECT_FALSE(visible(*view, "quorvi.diag.header"));
    auto* add = visible<QPushButton>(*view, "quorvi.diag.empty.add");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), "Add Device");
    // Two clicks must give exactly two calls. A button connected twice would count four, and one
    // that reacts only once would count one.
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(adds, 2);

    // Added through the book's own call and not with plant, since the view already exists and has
    // to hear of the change. The rail, the selection and the ready card below all follow from this
    // one call.
    rig.neighbours.deviceBook.addOrUpdateDevice({.id = "d1", .alias = "Desk", .target = "10.0.0.3", .savedPassword = "pw"});
    settlePage();
    EXPECT_TRUE(visible(*view, "quorvi.diag.rail"));
    EXPECT_EQ(rig.state->diagSelectedDeviceID(), "d1") << "the first device is selected";
    EXPECT_TRUE(visible(*view, "quorvi.diag.readyCard"));
}

TEST_F(LinkDiagnosticsViewTest, APasswordIsNeededBeforeEitherStartWorks) {
    // Planted before the view is built, so its first render already finds the device. Leaving out
    // savedPassword is what brings up the password card in place of the ready card.
    rig.neighbours.deviceBook.plant({.id = "d1", .alias = "Desk", .target = "10.0.0.3"});
    const auto view = makeView();
    ASSERT_TRUE(visible(*view, "quorvi.diag.passwordCard"));
    EXPECT_FALSE(visible(*view, "quorvi.diag.start")) << "no header Start without a password";
    EXPECT_FALSE(visible(*view, "quorvi.diag.readyCard"));
    auto* field = view->findChild<QLineEdit*>("quorvi.diag.password");
    auto* start = view->findChild<QPushButton*>("quorvi.diag.passwordStart");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->accessibleName(), "Enter device access password");
    EXPECT_FALSE(start->isEnabled());

    // Three blanks are text in the field but do not count as a password, so both Start buttons
    // must stay as they were.
    QTest::keyClicks(field, "   ");
    settlePage();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(visible(*view, "quorvi.diag.start"));
    // Return is a second way to start, apart from the button's enabled state, so it needs its own
    // check that blanks are refused.
    QTest::keyClick(field, Qt::Key_Return);
    settlePage();
    EXPECT_TRUE(StubCore::instance().callsOf("diagnose_target").empty()) << "Return on blanks does nothing";

    // Takes the blanks out again, so the field holds exactly "P" and the recorded call can be
    // compared as a whole.
    field->clear();
    QTest::keyClicks(field, "P");
    settlePage();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(visible(*view, "quorvi.diag.start"));
    QTest::keyClick(field, Qt::Key_Return);
    settlePage();
    // ElementsAre demands exactly one call, so a Return that started the run twice would fail
    // here. The planted device names no port, and the call carries 39481.
    EXPECT_THAT(StubCore::instance().callsOf("diagnose_target"), ::testing::ElementsAre("diagnose_target 10.0.0.3 39481 P"));
    EXPECT_FALSE(visible(*view, "quorvi.diag.passwordCard")) << "running hides the card";
    EXPECT_TRUE(visible(*view, "quorvi.diag.progressCard"));
    EXPECT_TRUE(visible(*view, "quorvi.diag.cancel"));
    EXPECT_TRUE(visible(*view, "quorvi.diag.row.spinner"));
    EXPECT_EQ(visible<QLabel>(*view, "quorvi.diag.progress.percent")->text(), "15%");

    // A step of the run moves the stage texts and the percentage.
    rig.state->setDiagStageKey("stage:latency");
    // The percentage is cut, not rounded: 0.58 * 100 comes to 57.99… in floating point, which
    // shows as 57%. Rounding would show 58%.
    rig.state->setDiagProgressValue(0.58);
    settlePage();
    EXPECT_EQ(visible<QLabel>(*view, "quorvi.diag.progress.stage")->text(),
              "Sampling round-trip latency and jitter spikes…");
    EXPECT_EQ(visible<QLabel>(*view, "quorvi.diag.header.subtitle")->text(),
              "Sampling round-trip latency and jitter spikes…");
    EXPECT_EQ(visible<QLabel>(*view, "quorvi.diag.progress.percent")->text(), "57%");
}

TEST_F(LinkDiagnosticsViewTest, CopyReportReadsCopiedUntilThePageClearsIt) {
    rig.neighbours.deviceBook.plant({.id = "d1", .alias = "Desk", .target = "10.0.0.3", .savedPassword = "pw"});
    // Stored before the view is built, so the page opens on the finished report, the state that
    // offers Copy Report and Run Again.
    store("d1", diagtest::healthyReport());
    const auto view = makeView();
    auto* copy = visible<QPushButton>(*view, "quorvi.diag.copyReport");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(visible(*view, "quorvi.diag.runAgain"));
    QTest::mouseClick(copy, Qt::LeftButton);
    settlePage();
    // value_or turns an untouched pasteboard into an empty string, so a click that copied nothing
    // fails the match instead of reading an empty optional.
    EXPECT_THAT(rig.pasteboard.text.value_or(""), ::testing::StartsWith("=== Quorvi Link Check ==="));
    // Looked up again after the click, so the check reads the button now shown and does not depend
    // on the old one outliving a render.
    copy = visible<QPushButton>(*view, "quorvi.diag.copyReport");
    EXPECT_EQ(copy->text(), "Copied");
    // The mark is cleared by a timer of the rig, so advancing the manual clock replaces a real
    // wait. This shows that the mark is gone after 2.1 seconds, not the exact moment it goes.
    rig.timers.advance(2100ms);
    settlePage();
    EXPECT_EQ(visible<QPushButton>(*view, "quorvi.diag.copyReport")->text(), "Copy Report");
}

// Two relayed links whose guides read the same share one drawn section: its prompt is still the
// shown device's.
TEST_F(LinkDiagnosticsViewTest, TheRouterPromptIsTheShownDevicesAlsoWhereTheGuidesReadTheSame) {
    rig.neighbours.deviceBook.plant({.id = "a", .alias = "Alpha", .target = "10.0.0.3", .savedPassword = "pw"});
    rig.neighbours.deviceBook.plant({.id = "b", .alias = "Beta", .target = "10.0.0.4", .savedPassword = "pw"});
    // The two reports differ only in host_os. The guides therefore read the same for both devices,
    // while the copied prompt still tells which device it was made for.
    LinkDiagReportModel alpha = diagtest::relayReport();
    alpha.host_os = "alphaos";
    LinkDiagReportModel beta = diagtest::relayReport();
    beta.host_os = "betaos";
    store("a", alpha);
    store("b", beta);
    const auto view = makeView();
    // The way back to "a" matters: a section that took over the second device's prompt but was not
    // updated again would pass the first two rounds and fail the third.
    for (const char* shown : {"a", "b", "a"}) {
        rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device(shown), false);
        settlePage();
        auto* copy = visible<QPushButton>(*view, "quorvi.diag.copyRouterAI");
        ASSERT_TRUE(copy) << shown;
        QTest::mouseClick(copy, Qt::LeftButton);
        settlePage();
        const std::string prompt = rig.pasteboard.text.value_or("");
        EXPECT_THAT(prompt, ::testing::HasSubstr(std::string(shown) == "a" ? "alphaos" : "betaos")) << shown;
        // The other device's name must be missing as well, or a prompt that mixed both reports
        // would pass.
        EXPECT_THAT(prompt, ::testing::Not(::testing::HasSubstr(std::string(shown) == "a" ? "betaos" : "alphaos")));
        // Lets the copied mark run out, so each round starts with the button in its normal state.
        rig.timers.advance(2100ms);
        settlePage();
    }
}

// Each state of the pane, in each language, at the page of the window's smallest width (881 wide,
// its page 681), a page a little wider and a wide one.
TEST_F(LinkDiagnosticsViewTest, EveryPaneStateFitsInTenLanguages) {
    // Each device stands for one kind of pane: "bare" has neither password nor report, "ready" has
    // only a password, "locked" has a report without a password. The ids are labels only: "good"
    // receives the relayed report with a local proxy added, which gives the verdict more to lay
    // out.
    rig.neighbours.deviceBook.plant({.id = "bare", .alias = "Bare Host", .target = "10.0.0.3"});
    rig.neighbours.deviceBook.plant({.id = "ready", .alias = "Ready Host", .target = "10.0.0.4", .savedPassword = "pw"});
    rig.neighbours.deviceBook.plant({.id = "good", .alias = "Studio Mac", .target = "123456789", .savedPassword = "pw"});
    rig.neighbours.deviceBook.plant({.id = "failed", .alias = "Office", .target = "10.0.0.6", .savedPassword = "pw"});
    rig.neighbours.deviceBook.plant({.id = "lan", .alias = "Living Room", .target = "10.0.0.7", .savedPassword = "pw"});
    rig.neighbours.deviceBook.plant({.id = "locked", .alias = "Attic", .target = "10.0.0.8"});
    LinkDiagReportModel relayed = diagtest::relayReport();
    relayed.local_proxy_detected = true;
    relayed.local_proxy_detail = "Clash 127.0.0.1:7890";
    store("good", relayed);
    // Nothing but the error is set, and that alone makes the report a failed one.
    LinkDiagReportModel failed;
    failed.error = "timeout";
    store("failed", failed);
    store("lan", diagtest::healthyReport());
    store("locked", diagtest::healthyReport());
    const auto view = makeView();
    // A healthy link's guides and the technical details opened once stay open across devices.
    rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device("lan"), false);
    settlePage();
    for (const char* toggle : {"quorvi.diag.guides.toggle", "quorvi.diag.tech.toggle"}) {
        auto* button = view->findChild<QAbstractButton*>(toggle);
        ASSERT_TRUE(button) << toggle;
        // click() works on an enabled button even where it is scrolled out of sight, which a
        // simulated mouse click at its position would not ensure.
        button->click();
        settlePage();
        view->renderNow();
    }
    // When the variable names an existing directory, the loop also saves pictures there for the
    // languages numbered 0, 2 and 5. Without it, no picture is written and the audit runs just the
    // same.
    const char* shots = std::getenv("QUORVI_DIAG_SHOTS");
    // The cast relies on ResolvedLanguage numbering its ten languages from 0 without gaps. A
    // language added to the enum is audited only once this bound grows with it.
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        // One pane state to visit: run is handed on as the second argument of the selection and
        // starts a check at once, and shot names the state in failure messages and picture files.
        struct State {
            const char* device;
            bool run;
            const char* shot;
        };
        for (const State& s : {State{"bare", false, "password"}, State{"ready", false, "ready"},
                               State{"ready", true, "running"}, State{"good", false, "verdict"},
                               State{"failed", false, "failed"}, State{"lan", false, "open"},
                               State{"locked", false, "prompt-report"}}) {
            // The "running" state leaves a check in progress, so it is ended before the next
            // selection. Otherwise the later states would be laid out during a run.
            rig.state->cancelLinkDiagnostics();
            rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device(s.device), s.run);
            // The preset line under the tuning title.
            if (std::string_view(s.shot) == "open") rig.state->applyDiagQualityOptimization(StreamQualityMode::smooth, true);
            for (const QSize size : {QSize(681, 520), QSize(760, 560), QSize(1066, 760)}) {
                // As tall as the pane's content, so that the audit sees all of it unscrolled.
                view->resize(size);
                settlePage();
                view->renderNow();
                settlePage();
                auto* scroll = view->findChild<QScrollArea*>("quorvi.diag.pane");
                // The real window's pane scrolls: its bar takes its width from the content.
                scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                // Adds the hidden height to the view: content of 900 in a viewport of 480 makes a
                // view of 520 grow to 940. A resize can lay the content out anew and change its
                // height, hence the repeats. The bound of 20 ends the loop if the content keeps
                // growing with the view.
                for (int grow = 0; grow < 20; ++grow) {
                    const int extra = scroll->widget()->height() - scroll->viewport()->height();
                    if (extra <= 0) break;
                    view->resize(size.width(), view->height() + extra);
                    settlePage();
                }
                auto faults = auditLayout(*view);
                // Both audits feed one list, so a single failure message names every fault of that
                // state and width.
                for (std::string& fault : auditScrollWidths(*view)) faults.push_back(std::move(fault));
                EXPECT_TRUE(faults.empty()) << s.shot << " " << size.width() << pageFaults(faults);
                if (shots && (i == 0 || i == 2 || i == 5))
                    view->grab().save(QString::fromUtf8(shots) + "/" + QString::number(i) + "-" + s.shot + "-" + QString::number(size.width()) + ".png");
            }
        }
    }
}

}  // namespace
}  // namespace quorvi::app::testing
