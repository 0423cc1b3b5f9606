// The title bar, telemetry HUD and drop overlay of real proxy windows on Qt's offscreen platform:
// which buttons show for which window and host, what each does, the texts by language, and the
// overlays' frames and switches.
#include "app/presentation/ProxyWindowController.hpp"

#include "app/client/video/FastVideoRouter.hpp"
#include "app/l10n/L10n.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace quorvi::app {
namespace {

using proxy_titlebar::kFullDesktopWindowID;
using proxy_titlebar::WindowsQuickKeyAction;

// Looks the key up in the language selected at the moment of the call, so expected texts follow a
// language change. The length is passed along, so the text needs no terminating zero.
QString text(std::string_view key) { return QString::fromUtf8(L10n::t(key).data(), qsizetype(L10n::t(key).size())); }

class HoverTitlebarViewTest : public ::testing::Test {
protected:
    HoverTitlebarViewTest() : previousLanguage_(L10nLockStore::shared().selection()) {
        // Tests compare English literals, so the language is fixed before any window exists and
        // reads its labels.
        L10nLockStore::shared().setSelection(AppLanguage::en);
        timers.advance(std::chrono::hours(1));
        commands.addAction("Show All");
    }
    ~HoverTitlebarViewTest() override { L10nLockStore::shared().setSelection(previousLanguage_); }

    // Makes a window titled "Notes" that doesn't yet know its remote window ID; tests supply that
    // with syncRemoteFrameSize. All windows of one test share the sink and the recorded callbacks,
    // so loops clear these between cases where the contents matter.
    std::unique_ptr<ProxyWindowController> make(bool popover = false) {
        ProxyWindowApi::Creation creation;
        creation.bridge = &sink;
        creation.renderer = router->renderer(7);
        creation.title = "Notes";
        creation.origin = PointRect{.x = 220, .y = 200};
        creation.isFloatingPopover = popover;
        // The same ManualTimers serves as clock and as timer source, so one advance() moves the
        // time and fires what is due together. With two separate objects a timer could fire while
        // the clock still showed the old time.
        auto window = std::make_unique<ProxyWindowController>(
            ProxyWindowController::Environment{.steady = timers, .timers = timers, .mainThread = mainThread,
                                               .menu = &commands},
            std::move(creation));
        // Each callback just records its call in the fixture. They capture this, which is valid
        // because no window outlives the test body.
        ProxyWindowApi::Callbacks callbacks;
        callbacks.onSelectQualityMode = [this](std::uint32_t mode) { qualityChoices.push_back(mode); };
        callbacks.onRequestHostScreenOff = [this](bool off) { screenRequests.push_back(off); };
        callbacks.onTelemetrySnapshot = [this](const VideoStreamTelemetry&) { ++snapshots; };
        callbacks.onBeforePasteShortcut = [this] { ++pastes; };
        window->setCallbacks(std::move(callbacks));
        return window;
    }

    ManualTimers timers;
    ManualExecutor mainThread;
    // The router runs on the system clocks, not on the manual ones. That doesn't disturb the timed
    // tests, since they hand telemetry straight to the view.
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    RecordingSink sink;
    // QMenu is a widget, so a QApplication must exist before the fixture is constructed.
    QMenu commands;
    std::vector<std::uint32_t> qualityChoices;
    std::vector<bool> screenRequests;
    int snapshots = 0;
    int pastes = 0;

private:
    AppLanguage previousLanguage_;
};

// The four flags are the expected visibility. closeKey is a translation key, looked up when
// compared, and it differs for a full desktop, where closing means leaving the remote.
struct VisibleCase {
    const char* name;
    std::uint32_t windowID;
    const char* hostOS;
    HostScreenPowerSnapshot power;
    bool closeRemote, windowsKeys, shortcutCapture, hostScreen;
    const char* closeKey;
};

// Host names arrive here as a host may report them, " Windows\n" or "Android", and still select
// the right buttons. buttonsFor itself matches exact lower-case names, so the cleaning has to
// happen on the way from setRemoteHostOS to the bar.
TEST_F(HoverTitlebarViewTest, TheButtonsFollowTheWindowAndItsHost) {
    const HostScreenPowerSnapshot phone{.supported = true, .allowedByHost = true, .physicalLan = true};
    for (const VisibleCase& c : {
             VisibleCase{"Windows app window", 7, "windows", {}, true, false, false, false, "proxy.close_stream"},
             VisibleCase{"Windows full desktop", kFullDesktopWindowID, "windows", {}, false, true, true, false,
                         "proxy.exit_remote"},
             VisibleCase{"reported with blanks", kFullDesktopWindowID, " Windows\n", {}, false, true, true, false,
                         "proxy.exit_remote"},
             VisibleCase{"macOS host", 7, "macOS", phone, true, false, false, false, "proxy.close_stream"},
             VisibleCase{"Android unsupported", 7, "android", {.physicalLan = true}, true, false, false, false,
                         "proxy.close_stream"},
             VisibleCase{"Android phone", 7, "Android", phone, true, false, false, true, "proxy.close_stream"},
         }) {
        // A new window for each row, so no host, power report or ID carries over from the row
        // before.
        auto window = make();
        window->setRemoteHostOS(c.hostOS);
        window->setHostScreenPower(c.power);
        // This call tells the window its remote ID; with kFullDesktopWindowID it becomes a full
        // desktop.
        window->syncRemoteFrameSize(c.windowID, 1400, 1000);
        HoverTitlebarView& bar = window->view().hoverBar();
        // isHidden() tells whether the button itself was hidden. isVisible() would be false for
        // all of them, because the window is never shown in this test.
        EXPECT_EQ(!bar.closeRemoteButton().isHidden(), c.closeRemote) << c.name;
        EXPECT_EQ(!bar.windowsKeysButton().isHidden(), c.windowsKeys) << c.name;
        EXPECT_EQ(!bar.shortcutCaptureButton().isHidden(), c.shortcutCapture) << c.name;
        EXPECT_EQ(!bar.hostScreenButton().isHidden(), c.hostScreen) << c.name;
        EXPECT_FALSE(bar.dockToggleButton().isHidden() || bar.qualityButton().isHidden() ||
                     bar.muteButton().isHidden() || bar.closeButton().isHidden())
            << c.name;
        EXPECT_EQ(bar.closeButton().text(), text(c.closeKey)) << c.name;
        EXPECT_EQ(bar.titleLabel().text(), "Notes") << c.name;
        // A button that took the focus on a click would draw the keyboard away from the remote
        // view.
        for (QToolButton* b : bar.findChildren<QToolButton*>()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << c.name;
    }
}

// At 1000 by 500 the bar is 520 wide, so it starts at (1000 - 520) / 2 = 240. The HUD keeps 10
// points from the left and the bottom: 500 - 62 - 10 = 428.
TEST_F(HoverTitlebarViewTest, TheBarSitsCentredUnderTheTopAndTheHudAtTheBottomLeft) {
    auto window = make();
    ProxyInteractiveView& view = window->view();
    view.window()->show();
    view.window()->resize(1000, 500);
    // A resize may reach the view only after events are processed, so the frames are read once the
    // new size has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.size() == QSize(1000, 500); }, 10000));
    EXPECT_EQ(view.hoverBar().geometry(), QRect(240, 6, 520, 28));
    EXPECT_EQ(view.debugHUD().geometry(), QRect(10, 428, 368, 62));
    EXPECT_EQ(view.dropOverlay().geometry(), QRect(0, 0, 1000, 500));
    // The HUD and the drop overlay lie above the remote picture, the overlay over all of it.
    // Without this attribute they would take the mouse events meant for the view.
    EXPECT_TRUE(view.debugHUD().testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(view.dropOverlay().testAttribute(Qt::WA_TransparentForMouseEvents));
    // The buttons lie inside the shown bar, none over another.
    view.setHoverBarVisible(true);
    const QRect bounds = view.hoverBar().rect();
    std::vector<QRect> shown;
    // findChildren also returns deeper descendants, whose geometry is relative to their own
    // parent. Only direct children share the bar's coordinates and can be compared with one
    // another.
    for (QWidget* child : view.hoverBar().findChildren<QWidget*>())
        if (!child->isHidden() && child->parent() == &view.hoverBar()) shown.push_back(child->geometry());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(bounds.contains(shown[i])) << i;
        // Starting at i + 1 compares each pair once and never a widget with itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) EXPECT_FALSE(shown[i].intersects(shown[j])) << i << " " << j;
    }
}

// An 800-point window gives the bar 496 points: the close labels and the buttons beside them
// leave the title its own room in every language, for an application window and for a Windows
// host's full desktop (the bar's most crowded form). With QUORVI_VIEW_SHOTS each bar goes to
// <folder>/proxy-hover-bar-800-<window>-<language>.png.
TEST_F(HoverTitlebarViewTest, InAnEightHundredPointWindowNoButtonCoversTheTitle) {
    struct Window {
        const char* name;
        std::uint32_t id;
    };
    for (const AppLanguage language : kAllAppLanguages) {
        // system stands for whatever language the machine uses, so it would make the run depend on
        // the machine.
        if (language == AppLanguage::system) continue;
        // Set before make(), so the window is built in this language and needs no refresh.
        L10nLockStore::shared().setSelection(language);
        for (const Window& w : {Window{"app", 7}, Window{"desktop", kFullDesktopWindowID}}) {
            const std::string name = std::string(w.name) + " " + std::string(rawValue(language));
            auto window = make();
            window->setRemoteHostOS("windows");
            window->syncRemoteFrameSize(w.id, 1400, 1000);
            ProxyInteractiveView& view = window->view();
            view.window()->show();
            view.window()->resize(800, 500);
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.size() == QSize(800, 500); }, 10000)) << name;
            view.setHoverBarVisible(true);
            HoverTitlebarView& bar = view.hoverBar();
            // The checks below are about this width; if the bar came out wider they could pass
            // without testing the crowded case.
            ASSERT_EQ(bar.width(), 496) << name;
            const QRect title = bar.titleLabel().geometry();
            // The title's room is measured against the text in the label's own font, so the check
            // holds whichever font the platform picks.
            EXPECT_GE(title.width(), bar.titleLabel().fontMetrics().horizontalAdvance(QStringLiteral("Notes")))
                << name;
            for (QWidget* child : bar.findChildren<QWidget*>()) {
                // Skips hidden buttons, descendants that use other coordinates, and the title
                // itself, which would always intersect its own frame.
                if (child->isHidden() || child->parent() != &bar || child == &bar.titleLabel()) continue;
                const std::string button = name + ": " + child->accessibleName().toStdString();
                EXPECT_TRUE(bar.rect().contains(child->geometry())) << button;
                EXPECT_FALSE(title.intersects(child->geometry())) << button;
            }
            if (const QByteArray folder = qgetenv("QUORVI_VIEW_SHOTS"); !folder.isEmpty()) {
                // The cast is unchecked, so the bar's graphics effect must remain a
                // QGraphicsOpacityEffect. It is reached only when pictures are asked for.
                const auto* fade = static_cast<QGraphicsOpacityEffect*>(bar.graphicsEffect());
                // The bar fades in, and a picture taken earlier would show it half transparent.
                // The wait runs on real time, not on the manual timers.
                ASSERT_TRUE(QTest::qWaitFor([&] { return fade->opacity() > 0.99; }, 10000)) << name;
                // Cut from the whole window: a grab of the bar alone misplaces its faded contents.
                const QPixmap shot =
                    view.window()->grab().copy(QRect(bar.mapTo(view.window(), QPoint(0, 0)), bar.size()));
                // The name holds a blank between window and language, which becomes a hyphen: "app
                // de" ends up as proxy-hover-bar-800-app-de.png.
                std::string file = "/proxy-hover-bar-800-" + name + ".png";
                std::replace(file.begin(), file.end(), ' ', '-');
                shot.save(QString::fromLocal8Bit(folder) + QString::fromStdString(file));
            }
        }
    }
}

TEST_F(HoverTitlebarViewTest, CloseRemoteSendsTheMarkedCommandWOnlyForAnAppWindow) {
    // 0 stands for a window that was never told its ID, so the sync call is skipped for it.
    for (const std::uint32_t id : {7U, 0U, kFullDesktopWindowID}) {
        sink.keys.clear();
        auto window = make();
        if (id != 0) window->syncRemoteFrameSize(id, 1400, 1000);
        // click() works on a hidden button as well, so the full desktop case tests the guard in
        // the action itself, not just the button's visibility. Window 7 must get one press and one
        // release with the same code and flags.
        window->view().hoverBar().closeRemoteButton().click();
        if (id == 7)
            EXPECT_EQ(sink.keys, (std::vector<Key>{{7, 13, true, false, 0x108}, {7, 13, false, false, 0x108}}));
        else
            EXPECT_TRUE(sink.keys.empty()) << id;
    }
}

TEST_F(HoverTitlebarViewTest, WindowsKeysGoToAKnownWindowOnly) {
    auto window = make();
    window->sendWindowsQuickKey(WindowsQuickKeyAction::winD);
    // Without a remote ID there is no target, so the keys are dropped. They aren't kept for later
    // either: after the sync exactly the four events of the second call arrive.
    EXPECT_TRUE(sink.keys.empty());
    window->syncRemoteFrameSize(kFullDesktopWindowID, 1400, 1000);
    window->sendWindowsQuickKey(WindowsQuickKeyAction::winD);
    ASSERT_EQ(sink.keys.size(), 4U);
    for (const Key& key : sink.keys) {
        EXPECT_EQ(key.modifiers, 0U);
        EXPECT_EQ(key.windowID, kFullDesktopWindowID);
    }
    sink.keys.clear();
    window->sendWindowsQuickKey(WindowsQuickKeyAction::paste);
    // Paste announces itself once before or around its two key events, which gives the owner the
    // chance to act on the clipboard; winD above leaves the count at 0.
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(sink.keys.size(), 2U);
}

TEST_F(HoverTitlebarViewTest, TheQualityMenuHangsUnderItsButtonAndTheCurrentModeCanBeChosenAgain) {
    auto window = make();
    // Mode numbers match the positions in the menu: 2 is balanced and also the third of five
    // entries. That makes 5 the first number out of range.
    window->setQualityMode(2);
    window->view().window()->show();
    // Qt shifts a popup that would run off the screen, so the window is placed with room below the
    // button for the position check.
    window->view().window()->move(200, 300);
    HoverTitlebarView& bar = window->view().hoverBar();
    EXPECT_TRUE(bar.qualityButton().text().contains(text("quality.balanced")));
    window->setQualityMode(5);
    EXPECT_TRUE(bar.qualityButton().text().contains(text("quality.balanced"))) << "an unknown mode changes nothing";
    bar.qualityButton().click();
    // The menu opens without blocking: click() returns while it is still up, and openMenu() hands
    // it out.
    QMenu* menu = bar.openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 5);
    QAction* current = menu->actions()[2];
    EXPECT_TRUE(current->isChecked());
    EXPECT_EQ(menu->pos().y(), bar.qualityButton().mapToGlobal(QPoint(0, bar.qualityButton().height() + 4)).y());
    // The entry is checked already, so triggering it changes no state. The choice must still be
    // reported, which a handler that listened only for a changed check mark would miss.
    current->trigger();
    EXPECT_EQ(qualityChoices, (std::vector<std::uint32_t>{2}));
    menu->close();
}

// Quality and Windows keys are pills: a faint white fill over the bar's, rounded at the corners;
// the plain buttons beside them draw no fill of their own. With QUORVI_VIEW_SHOTS the bar goes
// to <folder>/proxy-hover-bar.png.
TEST_F(HoverTitlebarViewTest, QualityAndWindowsKeysArePillsOverTheBar) {
    // A bar on its own, without a controller. Full desktop and a Windows host are both set because
    // the Windows keys button is hidden otherwise.
    HoverTitlebarView bar;
    bar.resize(520, 28);
    bar.setFullDesktopMode(true);
    bar.setRemoteHostOS("windows");
    bar.setQualityMode(StreamQualityMode::balanced);
    const QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (const QByteArray folder = qgetenv("QUORVI_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(QString::fromLocal8Bit(folder) + "/proxy-hover-bar.png");
    // Points are widget coordinates used directly as image pixels, which fits a device pixel ratio
    // of 1.
    const auto lightness = [&](QPoint p) { return QColor::fromRgba(shot.pixel(p)).lightness(); };
    // x = 4 lies left of the first button, which starts at 8, and y = 14 is the middle of the
    // 28-point height, so this pixel shows nothing but the bar's fill.
    const int barFill = lightness(QPoint(4, 14));
    struct Pill {
        const char* name;
        QToolButton* button;
    };
    for (const Pill& pill : {Pill{"quality", &bar.qualityButton()}, Pill{"Windows keys", &bar.windowsKeysButton()}}) {
        ASSERT_FALSE(pill.button->isHidden()) << pill.name;
        const QRect r = pill.button->geometry();
        // Inside, left of the image: the fill over the bar's; at the corner: the bar's own fill.
        EXPECT_GT(lightness(QPoint(r.left() + 2, r.center().y())), barFill + 8) << pill.name;
        // A rounded pill leaves its frame's corner pixel uncovered; a square fill would make it as
        // light as the inside. The margin of 4 allows for edge smoothing.
        EXPECT_LE(std::abs(lightness(r.topLeft()) - barFill), 4) << pill.name << ": rounded corners";
    }
    for (QToolButton* plain : {&bar.closeButton(), &bar.muteButton(), &bar.dockToggleButton()}) {
        const QRect r = plain->geometry();
        EXPECT_LE(std::abs(lightness(QPoint(r.left() + 1, r.center().y())) - barFill), 4)
            << plain->accessibleName().toStdString();
    }
}

// request is what the callback must receive: true asks for the screen to go off, false for it to
// wake, and nullopt means no request at all, just an explanation.
TEST_F(HoverTitlebarViewTest, TheHostScreenButtonWakesFirstAndExplainsWhenItCannot) {
    struct Case {
        const char* name;
        HostScreenPowerSnapshot power;
        std::optional<bool> request;
        const char* tipKey;
    };
    for (const Case& c : {
             Case{"off and off the LAN", {.supported = true, .physicalLan = false, .screenOffActive = true}, false,
                  "proxy.phone_screen_wake_tip"},
             Case{"on, allowed, on the LAN", {.supported = true, .allowedByHost = true, .physicalLan = true}, true,
                  "proxy.phone_screen_off_tip"},
             Case{"off the LAN", {.supported = true, .allowedByHost = true}, std::nullopt,
                  "proxy.phone_screen_off_lan_only_tip"},
         }) {
        // The list belongs to the fixture, so a request from the previous row would otherwise be
        // counted again.
        screenRequests.clear();
        auto window = make();
        window->setRemoteHostOS("android");
        window->setHostScreenPower(c.power);
        window->view().show();
        QToolButton& button = window->view().hoverBar().hostScreenButton();
        EXPECT_EQ(button.toolTip(), text(c.tipKey)) << c.name;
        button.click();
        if (c.request) {
            EXPECT_EQ(screenRequests, (std::vector<bool>{*c.request})) << c.name;
        } else {
            EXPECT_TRUE(screenRequests.empty()) << c.name;
            // When the click can't act, it opens a menu with a single disabled entry that repeats
            // the tooltip, so the reason is readable but can't be chosen.
            QMenu* menu = window->view().hoverBar().openMenu();
            ASSERT_NE(menu, nullptr) << c.name;
            ASSERT_EQ(menu->actions().size(), 1) << c.name;
            EXPECT_FALSE(menu->actions()[0]->isEnabled()) << c.name;
            EXPECT_EQ(menu->actions()[0]->text(), text(c.tipKey)) << c.name;
            menu->close();
        }
    }
}

TEST_F(HoverTitlebarViewTest, ALanguageChangeRetranslatesTheTooltipsAndKeepsTheTitle) {
    auto window = make();
    HoverTitlebarView& bar = window->view().hoverBar();
    struct Case {
        const char* name;
        // A function instead of a stored text, so the same table reads the live widgets once
        // before and once after the change.
        std::function<QString()> read;
        std::string english;
        std::string german;
    };
    const std::vector<Case> cases = {
        {"mute tooltip", [&] { return bar.muteButton().toolTip(); }, "Remote audio on (click to mute)",
         "Entfernter Ton an (klicken zum Stummschalten)"},
        {"dock tooltip", [&] { return bar.dockToggleButton().toolTip(); },
         "Move floating toolbar outside above the window (unblocks remote menu/tab bar)",
         "Schwebende Symbolleiste nach außen über das Fenster verschieben (gibt die entfernte Menü-/Tableiste frei)"},
        {"close tooltip", [&] { return bar.closeButton().toolTip(); },
         "Close local viewer only (keeps remote app running)",
         "Nur die lokale Anzeige schließen (die entfernte App läuft weiter)"},
        {"close label", [&] { return bar.closeButton().text(); }, " Close", " Schließen"},
        // The remote's command key is Ctrl on this keyboard.
        {"close remote tooltip", [&] { return bar.closeRemoteButton().toolTip(); },
         "Close this window on the remote host (Ctrl+W)", "Dieses Fenster auf dem entfernten Host schließen (Strg+W)"},
        {"close accessible name", [&] { return bar.closeButton().accessibleName(); }, "Close local viewer window only",
         "Nur das lokale Anzeigefenster schließen"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read().toStdString(), c.english) << c.name;
    L10nLockStore::shared().setSelection(AppLanguage::de);
    // The labels and tooltips are texts already set on the widgets, so they have to be fetched
    // again after the selection changes. Even the key name inside a tooltip follows: Ctrl+W
    // becomes Strg+W.
    bar.refreshLocalizedStrings();
    for (const Case& c : cases) EXPECT_EQ(c.read().toStdString(), c.german) << c.name;
    EXPECT_TRUE(bar.qualityButton().toolTip().startsWith(QStringLiteral("Qualität: "))) << bar.qualityButton().toolTip().toStdString();
    // The title comes from the remote window and isn't a translated text, so a refresh must leave
    // it alone.
    EXPECT_EQ(bar.titleLabel().text(), "Notes");
}

TEST_F(HoverTitlebarViewTest, APopoversHudStaysHiddenAndItsTelemetryNeverLeaves) {
    const VideoStreamTelemetry sample{.codecName = "HEVC", .fps = 30, .hostFPS = 30, .lastFrameBytes = 4096};
    auto popover = make(true);
    popover->setDebugHUDVisible(true);
    EXPECT_TRUE(popover->view().debugHUD().isHidden());
    // An ordinary window reports its very first sample, so even one pass would reveal a leak.
    // Samples a second apart also rule out that only the limit on frequent snapshots keeps the
    // count at 0.
    for (int i = 0; i < 3; ++i) {
        popover->view().noteTelemetry(sample);
        timers.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(popover->view().debugHUD().isHidden());
}

// Becoming idle depends on the age of the last sample but is noticed only at the regular check.
// The sample taken at 0.4 s passes 650 ms at 1.05 s, yet the HUD changes at the 1.5 s check.
TEST_F(HoverTitlebarViewTest, TheHudShowsEachSampleAndGoesIdleAfter650Ms) {
    using std::chrono::milliseconds;
    const VideoStreamTelemetry sample{.codecName = "HEVC", .fps = 30, .hostFPS = 30, .lastFrameBytes = 4096};
    auto window = make();
    ProxyInteractiveView& view = window->view();
    window->setDebugHUDVisible(true);
    EXPECT_FALSE(view.debugHUD().isHidden());
    // Until a first sample arrives there are no numbers to show, so the HUD displays its waiting
    // text.
    EXPECT_EQ(view.debugHUD().text(), text("proxy.hud_waiting"));
    view.noteTelemetry(sample);
    EXPECT_EQ(view.debugHUD().text().toStdString(), proxy_titlebar::hudText(sample, false));
    EXPECT_EQ(snapshots, 1);
    timers.advance(milliseconds(400));
    view.noteTelemetry(sample);
    // Snapshots to the owner are limited in rate: the first sample went out at once, and this one
    // comes too soon after it.
    EXPECT_EQ(snapshots, 1) << "0.4 s after the last snapshot";
    // Checks every 0.5 s from switching on: at 1.0 s the last sample is 0.6 s old, at 1.5 s 1.1 s.
    timers.advance(milliseconds(600));
    EXPECT_EQ(view.debugHUD().text().toStdString(), proxy_titlebar::hudText(sample, false));
    timers.advance(milliseconds(500));
    EXPECT_EQ(view.debugHUD().text().toStdString(), proxy_titlebar::hudText(sample, true));
    window->setDebugHUDVisible(false);
    EXPECT_TRUE(view.debugHUD().isHidden());
    // The count covers every timer in the fixture, so switching the HUD off must cancel the
    // repeating check rather than let it run and do nothing.
    EXPECT_EQ(timers.pendingCount(), 0U) << "no idle check while the HUD is off";
}

TEST_F(HoverTitlebarViewTest, TheDropOverlayNamesTheTargetInItsPill) {
    auto window = make();
    window->view().window()->show();
    window->view().window()->resize(1000, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->view().size() == QSize(1000, 500); }, 10000));
    FileDropOverlayView& overlay = window->view().dropOverlay();
    overlay.setCount(1, "Notes");
    EXPECT_EQ(overlay.text(), "Drop to send file to \"Notes\"");
    EXPECT_EQ(overlay.pillFrame().height(), 42);
    // The pill has a minimum width of 220, so a short text doesn't shrink it further.
    EXPECT_GE(overlay.pillFrame().width(), 220);
    // QRect's center() uses whole numbers and a right edge of left + width - 1. A 220-wide pill
    // spans 390 to 609 and reports 499; a 221-wide one from 390 to 610 reports 500. Hence the 1
    // taken off for even widths.
    EXPECT_EQ(overlay.pillFrame().center().x(), 500 - (overlay.pillFrame().width() % 2 == 0 ? 1 : 0));
}

}  // namespace
}  // namespace quorvi::app
