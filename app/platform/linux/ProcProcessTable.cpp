/*
 * Reads processes from procfs and remembers the parent and start time for a pid. process() takes a
 * full reading through one directory descriptor and leaves that memory alone; startTicks() and
 * parentMap() compare the directory's inode with known_ first and read the stat file where that
 * does not settle the matter. All three get their fields through parseProcStat. known_ is guarded
 * by mutex_: startTicks() adds single entries, while parentMap() replaces the whole map with what
 * it has just listed.
 */
#include "app/platform/linux/ProcProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvi::app::platform {
namespace {

// After the name: state (field 3), parent (4), ..., start time (22).
constexpr int kParentField = 4;
constexpr int kStartField = 22;

// Far above a real stat or status file; a longer one is not the kernel's.
constexpr std::size_t kMaxProcFile = 16 * 1024;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A file of the process's directory, whole; absent when it cannot be read (the process ended).
std::optional<std::string> readAt(int dir, const char* name) {
    Fd fd(openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    // One read may give less than the whole file, so reading goes on until end of file. Reaching
    // the limit first gives an absent result rather than a cut-off text.
    while (out.size() < kMaxProcFile) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// The real user of a status file's "Uid:" line (real, effective, saved, file system).
std::optional<std::uint32_t> realUid(std::string_view status) {
    constexpr std::string_view key = "\nUid:";
    // The key is matched at the start of a line only: at the very beginning without its newline,
    // elsewhere with it. From "Uid:\t1000\t0" the digits up to the second tab give 1000.
    std::size_t at = status.starts_with(key.substr(1)) ? 0 : status.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at = status.find(':', at) + 1;
    while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
    std::size_t end = at;
    while (end < status.size() && status[end] >= '0' && status[end] <= '9') ++end;
    std::uint32_t uid = 0;
    auto [ptr, ec] = std::from_chars(status.data() + at, status.data() + end, uid);
    if (ec != std::errc() || ptr == status.data() + at) return std::nullopt;
    return uid;
}

std::optional<ExecutableFile> executableAt(int dir) {
    std::string path(4096, '\0');
    const ssize_t n = readlinkat(dir, "exe", path.data(), path.size());
    // readlinkat cuts a long path without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut path and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    struct stat st {};
    // The link leads to the running file itself, even when its path was removed or replaced.
    if (fstatat(dir, "exe", &st, 0) != 0) return std::nullopt;
    return ExecutableFile{std::move(path), static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The whole text has to be the number: "12" passes, while "12a" and an empty text fail.
template <typename T>
bool number(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessEntry> parseProcStat(const std::string& line) {
    const std::size_t open = line.find('(');
    // The last ')' is taken because a name may hold one itself. In "42 (a) b) S 1 ..." the name is
    // "a) b", the state is "S" and the parent is 1.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessEntry e;
    std::string_view head(line.data(), open);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    if (!number(head, e.pid) || e.pid <= 0) return std::nullopt;
    e.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Counting starts at 3 because the pid and the name, fields 1 and 2, are already cut off. A
    // line that ends before field 22 gives no entry.
    for (int index = 3; rest >> field; ++index) {
        if (index == kParentField && !number(field, e.parent)) return std::nullopt;
        if (index == kStartField) {
            if (!number(field, e.startTicks)) return std::nullopt;
            return e;
        }
    }
    return std::nullopt;
}

ProcProcessTable::ProcProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

std::optional<ProcessEntry> ProcProcessTable::process(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // Every read goes through the one directory: should the process end and its number be taken
    // again meanwhile, the reads fail rather than mix two processes.
    Fd dir(open((root_ + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    const auto stat = readAt(dir.get(), "stat");
    if (!stat) return std::nullopt;
    auto entry = parseProcStat(stat->substr(0, stat->find('\n')));
    if (!entry) return std::nullopt;
    const auto status = readAt(dir.get(), "status");
    if (!status) return std::nullopt;
    // A user that cannot be parsed leaves the field absent without failing the entry; the same
    // holds for the executable below.
    entry->uid = realUid(*status);
    entry->executable = executableAt(dir.get());
    // Still there after the reads: a missing executable is the kernel's answer, not an ending.
    if (!readAt(dir.get(), "stat")) return std::nullopt;
    return entry;
}

std::optional<ProcessEntry> ProcProcessTable::stat(std::int32_t pid) {
    std::ifstream in(root_ + "/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return parseProcStat(line);
}

std::optional<std::uint64_t> ProcProcessTable::directoryInode(std::int32_t pid) const {
    struct stat st {};
    // The member function stat hides the system call of that name inside this class, hence the
    // "::".
    if (::stat((root_ + "/" + std::to_string(pid)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_ino);
}

std::optional<std::uint64_t> ProcProcessTable::startTicks(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto inode = directoryInode(pid);
    if (!inode) return std::nullopt;
    {
        // Held for the lookup alone, so that the stat file is read without the lock. Two callers
        // may then both read it, and the later one stores its result over the other's.
        const std::lock_guard lock(mutex_);
        if (const auto it = known_.find(pid); it != known_.end() && it->second.inode == *inode)
            return it->second.startTicks;
    }
    const auto entry = stat(pid);
    if (!entry) return std::nullopt;
    const std::lock_guard lock(mutex_);
    known_[pid] = Known{*inode, entry->parent, entry->startTicks};
    return entry->startTicks;
}

std::optional<std::string> ProcProcessTable::executablePath(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string path(4096, '\0');
    const ssize_t n = readlink((root_ + "/" + std::to_string(pid) + "/exe").c_str(), path.data(), path.size());
    // As in executableAt, a filled buffer counts as cut off. For a removed file the kernel appends
    // " (deleted)" to the link's text, and that is returned as it stands.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::map<std::int32_t, std::int32_t> ProcProcessTable::parentMap() {
    std::vector<std::pair<std::int32_t, std::uint64_t>> listed;  // pid, directory inode
    {
        std::unique_ptr<DIR, DirCloser> dir(opendir(root_.c_str()));
        if (!dir) return {};
        while (dirent* d = readdir(dir.get())) {
            std::int32_t pid = 0;
            // procfs also lists names such as "self" and "meminfo", which are not numbers and drop
            // out here.
            if (!number(std::string_view(d->d_name), pid) || pid <= 0) continue;
            listed.emplace_back(pid, static_cast<std::uint64_t>(d->d_ino));
        }
    }
    // Held to the end, stat readings included, because known_ is consulted throughout and replaced
    // last; startTicks() waits meanwhile.
    const std::lock_guard lock(mutex_);
    // The processes listed as they were at the last reading.
    std::unordered_map<std::int32_t, bool> unchanged;
    unchanged.reserve(listed.size());
    // This pass has to be complete before the next one, since a parent may be listed after its
    // child.
    for (const auto& [pid, inode] : listed) {
        const auto it = known_.find(pid);
        unchanged[pid] = it != known_.end() && it->second.inode == inode;
    }
    std::unordered_map<std::int32_t, Known> next;
    next.reserve(listed.size());
    std::map<std::int32_t, std::int32_t> out;
    for (const auto& [pid, inode] : listed) {
        if (unchanged[pid]) {
            const Known& k = known_[pid];
            const auto parent = unchanged.find(k.parent);
            // A remembered parent counts while that parent is itself unchanged. If 50 had parent
            // 40 and 40 is gone or has another inode, 50 is read again and may now show 1. Parents
            // 0 and 1 need no such check.
            if (k.parent < 2 || k.parent == pid || (parent != unchanged.end() && parent->second)) {
                next[pid] = k;
                out[pid] = k.parent;
                continue;
            }
        }
        // A process that ended meanwhile is simply not listed.
        if (const auto e = stat(pid)) {
            next[pid] = Known{inode, e->parent, e->startTicks};
            out[pid] = e->parent;
        }
    }
    // Replacing the map drops the processes that are no longer listed, so entries of ended ones do
    // not pile up.
    known_ = std::move(next);
    return out;
}

}  // namespace quorvi::app::platform
