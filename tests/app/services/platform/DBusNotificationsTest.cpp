// The desktop's notification server on the test's session bus (a python3-dbusmock server): what
// Notify carries, markup as the server lists it, clicks and closes from its signals, and no server.
#include "app/platform/linux/DBusNotifications.hpp"

#include "tests/app/services/support/DBusMock.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <chrono>

namespace quorvi::app {
namespace {

// Serves as both the bus name and the interface name, which are the same for this service.
const std::string kService = "org.freedesktop.Notifications";
const std::string kPath = "/org/freedesktop/Notifications";

// Runs Qt's events until `done` holds (at most 20 s).
template <typename Done>
bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Bus signals reach the callbacks through Qt's event loop, so waiting has to process
        // events; a plain sleep would never see them. Each pass spends at most about 10 ms before
        // the condition is tried again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Asks the mock to send a signal in the server's name. A failed ASSERT here ends only this helper,
// and the test body goes on.
void emitSignal(const QString& name, const QString& signature, const QVariantList& args) {
    QDBusMessage emit = QDBusMessage::createMethodCall(QString::fromStdString(kService), QString::fromStdString(kPath),
                                                       "org.freedesktop.DBus.Mock", "EmitSignal");
    // The order is fixed by the mock's EmitSignal method: interface, signal name, D-Bus signature,
    // then the arguments as a list of variants.
    emit << QString::fromStdString(kService) << name << signature << args;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(emit, QDBus::Block, 10000);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

TEST(DBusNotificationsTest, NotifyClickAndClose) {
    testing::TempDir dir;
    testing::DBusMock server(dir / "server.log", kService, kPath, kService);
    // Each entry gives a method's name, its input and output signatures and the Python code that
    // sets the reply. The input of Notify is the application name, the id to replace, icon,
    // summary, body, actions, hints and timeout.
    ASSERT_TRUE(server.start({{"GetCapabilities", "", "as", "ret = ['body', 'body-markup']"},
                              {"Notify", "susssasa{sv}i", "u", "ret = 42"}}));
    platform::DBusNotifications notifications;
    std::vector<std::uint32_t> clicked, closed;
    notifications.setOnClicked([&](std::uint32_t id) { clicked.push_back(id); });
    notifications.setOnClosed([&](std::uint32_t id) { closed.push_back(id); });
    ASSERT_TRUE(notifications.available());
    // Follows from the "body-markup" entry in the capabilities the mock returns.
    EXPECT_TRUE(notifications.bodyMarkup());
    // The id is the one the server chose, the mock's fixed 42, and the signals below refer to it.
    // The blank in the icon path is there on purpose: the path has to travel as a URI with %20.
    EXPECT_EQ(notifications.notify({"Saved", "Fake Editor: notes", "/tmp/icons/a b.png"}), 42u);
    const auto calls = server.calls({"Notify"});
    ASSERT_EQ(calls.size(), 1u);
    for (const char* part : {"\"Quorvi\"", "\"Saved\"", "\"Fake Editor: notes\"", "\"default\"", "desktop-entry",
                             "sound-name", "image-path", "file:///tmp/icons/a%20b.png"})
        EXPECT_NE(calls[0].find(part), std::string::npos) << part << " in " << calls[0];
    // An action other than "default" is not a click on the notification, so this signal must leave
    // the list of clicks empty.
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(uint(42)), QString("other")});
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(uint(42)), QString("default")});
    // The second number is the reason for closing; 2 stands for dismissed by the user in the
    // notification specification.
    emitSignal("NotificationClosed", "uu", {QVariant::fromValue(uint(42)), QVariant::fromValue(uint(2))});
    // Waiting for the close is enough: the mock sends the three signals one after the other, and
    // D-Bus keeps the order of one sender. Once the close is here, both actions have been handled,
    // so the list of clicks is final.
    ASSERT_TRUE(runUntil([&] { return !closed.empty(); }));
    EXPECT_EQ(clicked, (std::vector<std::uint32_t>{42}));
    EXPECT_EQ(closed, (std::vector<std::uint32_t>{42}));
}

TEST(DBusNotificationsTest, NoServerMeansNothingAndNoWait) {
    // No server on this bus (and none started for the call).
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    platform::DBusNotifications notifications;
    EXPECT_FALSE(notifications.available());
    EXPECT_FALSE(notifications.bodyMarkup());
    // Without a server there is no id to return, and the result tests as false.
    EXPECT_FALSE(notifications.notify({"T", "B", ""}));
}

}  // namespace
}  // namespace quorvi::app
