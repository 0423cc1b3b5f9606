/*
 * Asks the file manager over the session bus to show an item, and falls back to opening its folder
 * with a detached program. Folders and documents go straight to that program.
 */
#include "app/platform/linux/DBusFileReveal.hpp"

#include "app/platform/linux/DetachedProcess.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace quorvi::app::platform {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kShowItemsTimeoutMs = 3000;

}  // namespace

DBusFileReveal::DBusFileReveal(std::string xdgOpen) : xdgOpen_(std::move(xdgOpen)) {}

void DBusFileReveal::showItem(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, "ShowItems");
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
             << QString();
        // Blocks the caller for up to three seconds.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
        // An error or a timeout is no ReplyMessage and falls through to the folder, where the file
        // is not singled out.
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    openFolder(file.parent_path());
}

void DBusFileReveal::openFolder(const std::filesystem::path& folder) { spawnDetached(xdgOpen_, folder.string()); }

void DBusFileReveal::openDocument(const std::filesystem::path& file) { spawnDetached(xdgOpen_, file.string()); }

}  // namespace quorvi::app::platform
