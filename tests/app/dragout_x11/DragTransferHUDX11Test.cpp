// The transfer panel on a real X server with a window manager (xenv: Xvfb and openbox, no
// compositor): its window state, its place at the top right of the work area, and that showing
// it takes the focus from nobody.
#include "app/presentation/DragTransferHUDController.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace quorvi::app {
namespace {

// Shows the transfer panel on a real X display and inspects it over a second connection, the way
// other X clients see it. The application object is created once before the tests. The test first
// gives another window the focus, then shows, hides and shows the panel again while reading its
// map state, position and properties. The window manager answers in its own time, so conditions
// are polled with waitFor, which keeps Qt's events running until this deadline.
constexpr auto kDeadline = std::chrono::seconds(30);

class X11Application final : public ::testing::Environment {
public:
    void SetUp() override {
        // Has to come before the QApplication, which picks its platform plugin while it is built.
        qputenv("QT_QPA_PLATFORM", "xcb");
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals that end with this call.
        static int argc = 1;
        static char name[] = "dragout_x11_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};

// Environments must be registered before the tests run, which this initializer does without a main
// of its own. gtest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new X11Application);

// Our own connection, as the window manager and the X tools see the panel.
class Display {
public:
    // A null name makes xcb use the DISPLAY variable. The iterator starts at the first screen, and
    // its root window carries the active-window property.
    Display() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    ~Display() { xcb_disconnect(c_); }

    xcb_atom_t atom(const char* name) {
        // The 0 after the connection lets the server create a missing atom, so a result of 0 means
        // that the request failed.
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    }
    std::vector<std::uint32_t> property(xcb_window_t window, const char* name) {
        std::vector<std::uint32_t> values;
        // Reads at most 64 units of 32 bits. The value's length comes back in bytes, hence the
        // division by 4 below. A missing property has format 0 and gives an empty list.
        auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(name), XCB_ATOM_ANY, 0, 64), nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    std::uint32_t activeWindow() {
        const auto values = property(root_, "_NET_ACTIVE_WINDOW");
        return values.empty() ? 0 : values[0];
    }
    bool viewable(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        // Viewable means that the window and all its ancestors are mapped, so a frame added by the
        // window manager counts too.
        const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return shown;
    }
    QPoint onRoot(xcb_window_t window) {
        // A window manager may put the window inside a frame, and its own coordinates are then
        // relative to that frame. Translating its corner to the root gives the place on screen.
        auto* reply = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        const QPoint point = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
        std::free(reply);
        return point;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        // The windows under test belong to this process, so its events must be handled while
        // waiting or they would never finish showing.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look, for a condition that came true during the final sleep.
    return condition();
}

TransferRowData row(const std::string& id) {
    return {.blobID = id, .filename = id + ".txt", .receivedBytes = 430080, .totalBytes = 1048576,
            .speedBytesPerSec = 317440, .phase = TransferPhase::transferring};
}

TEST(DragTransferHUDOnX11, ShownStickyOutOfTheTaskbarTopRightWithoutTakingFocus) {
    Display display;
    // Someone else's window holds the focus.
    QWidget other;
    other.setWindowTitle("other");
    other.resize(200, 100);
    other.show();
    const auto otherID = static_cast<std::uint32_t>(other.winId());
    other.activateWindow();
    // Without another active window first, the focus checks below would prove nothing.
    ASSERT_TRUE(waitFor([&] { return display.activeWindow() == otherID; })) << "the other window active";

    DragTransferHUDController hud;
    hud.update({row("a"), row("b")});
    const auto panelID = static_cast<xcb_window_t>(hud.panel()->winId());
    ASSERT_TRUE(waitFor([&] { return display.viewable(panelID); })) << "the panel mapped";

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // x plus width is one past the right edge; the panel's 344 and a margin of 18 are taken off
    // it.
    const QPoint expected(available.x() + available.width() - 344 - 18, available.y() + 14);
    EXPECT_TRUE(waitFor([&] { return display.onRoot(panelID) == expected; }))
        << "at " << display.onRoot(panelID).x() << "," << display.onRoot(panelID).y();
    const auto state = display.property(panelID, "_NET_WM_STATE");
    const std::set<std::uint32_t> atoms(state.begin(), state.end());
    // Sticky: on every desktop (openbox keeps that in the desktop rather than the state).
    EXPECT_TRUE(atoms.contains(display.atom("_NET_WM_STATE_STICKY")) ||
                display.property(panelID, "_NET_WM_DESKTOP") == std::vector<std::uint32_t>{0xFFFFFFFFu});
    EXPECT_TRUE(atoms.contains(display.atom("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(atoms.contains(display.atom("_NET_WM_STATE_SKIP_PAGER")));
    EXPECT_TRUE(atoms.contains(display.atom("_NET_WM_STATE_ABOVE")));
    // All bits set is the window manager standard's value for a window on every desktop.
    EXPECT_EQ(display.property(panelID, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFFu});
    // No compositor on this display: an opaque panel.
    EXPECT_FALSE(hud.panel()->testAttribute(Qt::WA_TranslucentBackground));
    // A focus change would arrive late, so checking at once could pass too early.
    QTest::qWait(300);
    EXPECT_EQ(display.activeWindow(), otherID);

    // Hidden when empty, back at the same place with the next row.
    hud.update({});
    ASSERT_TRUE(waitFor([&] { return !display.viewable(panelID); }));
    hud.update({row("c")});
    // panelID was read before hiding, so the panel must come back as the same native window.
    ASSERT_TRUE(waitFor([&] { return display.viewable(panelID); }));
    EXPECT_TRUE(waitFor([&] { return display.onRoot(panelID) == expected; }));
    EXPECT_EQ(display.activeWindow(), otherID);
    // Window managers remove this property when a window is withdrawn, so the state has to be set
    // again for the second showing.
    const auto again = display.property(panelID, "_NET_WM_STATE");
    EXPECT_TRUE(std::set<std::uint32_t>(again.begin(), again.end()).contains(display.atom("_NET_WM_STATE_SKIP_TASKBAR")));
}

}  // namespace
}  // namespace quorvi::app
