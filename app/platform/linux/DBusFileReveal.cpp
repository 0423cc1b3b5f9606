#include "app/platform/linux/DBusFileReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvi::app::platform {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kShowItemsTimeoutMs = 3000;

// Starts the program in a session of its own with no signal blocked.
void spawnDetached(const std::string& program, const std::string& argument) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return;
    // Some openers stay in the foreground until their window closes: the main thread does not
    // wait for them; a thread of its own reaps the child.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

DBusFileReveal::DBusFileReveal(std::string xdgOpen) : xdgOpen_(std::move(xdgOpen)) {}

void DBusFileReveal::showItem(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, "ShowItems");
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
             << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    openFolder(file.parent_path());
}

void DBusFileReveal::openFolder(const std::filesystem::path& folder) { spawnDetached(xdgOpen_, folder.string()); }

void DBusFileReveal::openDocument(const std::filesystem::path& file) { spawnDetached(xdgOpen_, file.string()); }

}  // namespace quorvi::app::platform
