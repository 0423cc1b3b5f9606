/*
 * Turns a desktop entry into a running program that is not our child. launchDesktopEntry checks
 * TryExec, picks the command line and splits it into arguments; launchDetached finds the file,
 * forks twice and waits for the outcome; execDetached is what the second fork runs up to the exec.
 * A close-on-exec pipe links the two ends: it gives end of file when the exec worked and an errno
 * when it did not, so the caller learns the result without staying the program's parent.
 */
#include "app/platform/linux/DesktopLauncher.hpp"

#include "app/platform/DesktopExec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace quorvi::app::platform {
namespace {

bool isExecutableFile(const std::string& path) {
    // The regular-file test is needed because a directory usually passes X_OK too.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The grandchild's side: only calls that are safe after a fork in a threaded program.
[[noreturn]] void execDetached(const char* file, char* const* argv, int reportFd) {
    // The mask of blocked signals survives both fork and exec, so without this reset the program
    // would start with the calling thread's mask.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way of the standard streams first, whatever number it had.
    const int moved = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
    if (moved >= 0) reportFd = moved;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // Keep only the report pipe (close-on-exec) beyond the standard streams.
    ::dup2(reportFd, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    reportFd = 3;
    ::close_range(4, ~0U, 0);
    ::execve(file, argv, environ);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::optional<std::string> findExecutable(std::string_view program, std::string_view searchPath) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        std::string path(program);
        if (isExecutableFile(path)) return path;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        // Without a further ':' find gives npos, which becomes the size. For "/usr/bin:/bin" the
        // parts are 0 to 8 and 9 to 13; start is then 14, past the size, and the loop ends.
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string_view dir = searchPath.substr(start, end - start);
        // A relative folder would make what runs depend on our working folder.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += program;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool launchDetached(const std::vector<std::string>& argv, std::string_view searchPath) {
    if (argv.empty()) return false;
    const auto file = findExecutable(argv.front(), searchPath);
    if (!file) return false;
    // Built before the fork, since allocating memory in the child of a threaded process may
    // deadlock. The pointers lead into argv's own strings, which must stay unchanged until the
    // exec.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // The child ends at once, so the grandchild passes to init or a subreaper. Not being the
        // session's leader, it does not gain a controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) execDetached(file->c_str(), args.data(), report[1]);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The pipe closes at the program's exec; an error number comes through it when that failed.
    int error = 0;
    ssize_t got = 0;
    // Our own write end must be closed by now; were it open, this read would never see the end of
    // the pipe.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0) started = false;
    return started;
}

bool launchDesktopEntry(const DesktopEntry& entry, const std::string& action, std::string_view searchPath) {
    if (!entry.tryExec.empty() && !findExecutable(entry.tryExec, searchPath)) return false;
    std::string exec = entry.exec;
    std::string name = entry.name;
    std::string icon = entry.icon;
    if (!action.empty()) {
        const auto it = std::find_if(entry.actions.begin(), entry.actions.end(),
                                     [&](const DesktopAction& a) { return a.id == action; });
        if (it == entry.actions.end()) return false;
        // An action without an icon keeps the entry's; the name is the entry's in either case.
        exec = it->exec;
        if (!it->icon.empty()) icon = it->icon;
    }
    const auto argv = splitDesktopExec(exec, DesktopExecContext{icon, name, entry.path});
    if (!argv) return false;
    return launchDetached(*argv, searchPath);
}

}  // namespace quorvi::app::platform
