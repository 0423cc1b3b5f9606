/*
 * Switches launch at login on and off by writing or removing one desktop entry, whose presence is
 * the whole state. To switch on, setEnabled calls writeEntry, which has desktopEntry check the
 * path and build the text, then moves a finished temporary file into place. To switch off, it
 * removes the file and asks currentStatus again, so the answer reflects the disk. Failures come
 * back as a text in Error.
 */
#include "app/services/LaunchAtLoginManager.hpp"

#include "app/support/XdgPaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvi::app {
namespace {

constexpr const char* kStartupCategory = "STARTUP";

LaunchAtLoginManager::Error systemError(const std::string& what, int err) {
    return {what + ": " + std::strerror(err)};
}

}  // namespace

LaunchAtLoginManager::LaunchAtLoginManager(QuorviLogger& logger, std::filesystem::path autostartDir,
                                           std::filesystem::path executable)
    : logger_(logger), autostartDir_(std::move(autostartDir)), executable_(std::move(executable)) {}

LaunchAtLoginManager LaunchAtLoginManager::forThisProcess(QuorviLogger& logger) {
    char exe[4096] = {};
    // On failure the path stays empty, and desktopEntry later refuses it as not absolute.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::filesystem::path executable = n > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(n)))
                                             : std::filesystem::path();
    return LaunchAtLoginManager(logger, xdg::configHome().value_or(".") / "autostart", std::move(executable));
}

LaunchAtLoginManager::Status LaunchAtLoginManager::currentStatus() const {
    std::error_code ec;
    return std::filesystem::exists(entryFile(), ec) ? Status::enabled : Status::disabled;
}

std::string LaunchAtLoginManager::quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value's own escaping, applied after the quoting: each backslash doubles.
    std::string value;
    // A path /opt/a$b is "/opt/a\$b" after the quoting and "/opt/a\\$b" after this loop; a
    // backslash in the path itself ends up as four.
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::expected<std::string, LaunchAtLoginManager::Error> LaunchAtLoginManager::desktopEntry(
    const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute()) return std::unexpected(Error{"Unable to resolve Quorvi executable path"});
    for (unsigned char c : path) {
        // A newline would end the Exec line and let the rest of the path stand as a line of its
        // own. The bytes are compared as unsigned so that UTF-8 letters, from 0x80 up, are
        // accepted.
        if (c < 0x20 || c == 0x7F) return std::unexpected(Error{"The Quorvi executable path holds a control character"});
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvi\n"
           "Comment=Start Quorvi at login\n"
           "Exec=" + quoteExecArgument(path) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, LaunchAtLoginManager::Error> LaunchAtLoginManager::writeEntry() {
    std::error_code ec;
    std::filesystem::create_directories(autostartDir_, ec);
    if (ec) return std::unexpected(Error{"Unable to create " + autostartDir_.string() + ": " + ec.message()});
    // Built before the temporary file exists, so a refused path leaves nothing to clean up.
    auto text = desktopEntry(executable_);
    if (!text) return std::unexpected(text.error());
    // Written whole to a temporary file beside it, then moved in place.
    std::string temp = entryFile().string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(systemError("Unable to write " + entryFile().string(), errno));
    ::fchmod(fd, 0644);
    const std::string& bytes = *text;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, or the loop could spin without progress.
        if (n <= 0) {
            // Kept before close and unlink, which may change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(systemError("Unable to write " + entryFile().string(), err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so that the entry's name does not come to stand on
    // content not yet on disk. Both names share a folder, which lets rename replace an existing
    // entry in one step.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), entryFile().c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(systemError("Unable to write " + entryFile().string(), err));
    }
    return {};
}

std::expected<LaunchAtLoginManager::Status, LaunchAtLoginManager::Error> LaunchAtLoginManager::setEnabled(bool enabled) {
    if (enabled) {
        // An existing entry is rewritten too, which updates its path when the executable has
        // moved.
        if (auto written = writeEntry(); !written) {
            logger_.log(QuorviLogLevel::error, kStartupCategory, "Failed to write autostart entry: " + written.error().description);
            return std::unexpected(written.error());
        }
        logger_.info(kStartupCategory, "Installed autostart entry at " + entryFile().string());
        return Status::enabled;
    }
    std::optional<Error> kept;
    std::error_code ec;
    if (std::filesystem::exists(entryFile(), ec)) {
        // remove also gives false, with no error set, when the file vanished after the check. The
        // kept error is then dropped below, because the status reads disabled.
        if (std::filesystem::remove(entryFile(), ec)) {
            logger_.info(kStartupCategory, "Removed autostart entry");
        } else {
            kept = Error{"Unable to remove " + entryFile().string() + ": " + ec.message()};
        }
    }
    const Status status = currentStatus();
    if (status == Status::disabled) return status;  // the goal is met
    if (kept) return std::unexpected(*kept);
    return status;
}

}  // namespace quorvi::app
