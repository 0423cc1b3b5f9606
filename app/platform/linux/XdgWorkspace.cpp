/*
 * Scans the application folders for desktop entries and joins them with the window list to tell
 * which applications are running and which is in front. desktopEntries walks the folders in order
 * through scan, which takes the first usable file for each id and reads a file only when its stamp
 * differs from the cached one. Each scan builds a fresh cache that replaces the old one at the
 * end. state runs such a scan on every call, so the cache is what keeps repeated calls cheap.
 */
#include "app/platform/linux/XdgWorkspace.hpp"

#include "app/platform/linux/DesktopLauncher.hpp"
#include "app/support/XdgPaths.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <system_error>

namespace quorvi::app::platform {
namespace {

// Anyone who can write a data folder can drop files here: what is read is bounded.
constexpr std::size_t kMaxEntryFile = 256 * 1024;
// Counts every name listed, folders and unrelated files included, over all the application folders
// of one scan together.
constexpr std::size_t kMaxItemsPerScan = 16384;
// An application folder itself is depth 0, so files are found in it and in up to four levels of
// folders below it.
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxActions = 32;

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct StrvFree {
    void operator()(gchar** p) const { g_strfreev(p); }
};

// Owns the descriptor, so each early return in readBounded closes it. Copying is deleted because
// two owners would close the same descriptor twice.
class OpenedFile {
public:
    explicit OpenedFile(int fd) : fd_(fd) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> readBounded(const std::filesystem::path& file) {
    // Non-blocking: a FIFO put in the folder must not stall the scan.
    const OpenedFile opened(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = opened.get();
    if (fd < 0) return std::nullopt;
    // The checks use the opened descriptor rather than the path, so they describe the very file
    // that is read, even if the path is replaced meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxEntryFile)
        return std::nullopt;
    std::string out;
    char buffer[8192];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kMaxEntryFile) return std::nullopt;  // grew while read
    }
}

// A missing key and an empty value both come back as an empty string; callers treat the two alike.
std::string keyText(GKeyFile* file, const char* group, const char* key) {
    std::unique_ptr<gchar, GFree> value(g_key_file_get_string(file, group, key, nullptr));
    return value ? std::string(value.get()) : std::string();
}

bool keyFlag(GKeyFile* file, const char* group, const char* key) {
    GError* error = nullptr;
    const bool on = g_key_file_get_boolean(file, group, key, &error);
    if (error) g_error_free(error);
    return on && !error;
}

// "Key[locale]" keys of the group: locale → text.
LocalisedNames localised(GKeyFile* file, const char* group, std::string_view key) {
    LocalisedNames out;
    std::unique_ptr<gchar*, StrvFree> keys(g_key_file_get_keys(file, group, nullptr, nullptr));
    if (!keys) return out;
    for (gchar** k = keys.get(); *k; ++k) {
        std::string_view name(*k);
        // The name must be longer than the key and two brackets, so "Name[]" is passed over. For
        // "Name[de]" the key has 4 characters, the name 8, and the locale is the 8 - 4 - 2 = 2
        // characters from position 5.
        if (name.size() <= key.size() + 2 || !name.starts_with(key) || name[key.size()] != '[' || !name.ends_with(']'))
            continue;
        const std::string locale(name.substr(key.size() + 1, name.size() - key.size() - 2));
        out[locale] = keyText(file, group, *k);
    }
    return out;
}

// What identifies a file's content for the cache: a write changes its change time, a replacement
// its inode.
FileStamp stampOf(const struct stat& st) {
    // Both times are folded into whole nanoseconds, so that they compare directly with nowNs.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The kernel stamps files by a coarse clock: two writes close together may carry one time. A file
// changed this recently is read again at each scan until it is older.
constexpr std::int64_t kSettledNs = 1'000'000'000;

std::int64_t nowNs() {
    // The wall clock is needed here because file times are wall clock times; a monotonic clock
    // could not be compared with them.
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What one desktopEntries call carries through all its folders: the old cache to read from, the
// new one to fill, the ids already decided and the result. Sharing it makes the id precedence and
// the item limit hold across folders.
struct ScanState {
    const XdgWorkspace::Cache& previous;
    std::int64_t settledBeforeNs = 0;
    XdgWorkspace::Cache next;
    std::set<std::string> taken;
    // Each folder once, however many links lead to it.
    std::set<std::pair<dev_t, ino_t>> folders;
    std::size_t items = 0;
    std::vector<DesktopEntry> out;
};

void scan(const std::filesystem::path& dir, const std::string& prefix, int depth, ScanState& state) {
    struct stat st {};
    // stat follows links, so a linked folder is known by its target's device and inode. Recording
    // it before going in also stops a link that leads back to a parent from looping.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !state.folders.emplace(st.st_dev, st.st_ino).second) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    std::vector<std::filesystem::directory_entry> items;
    // The listing is collected whole before any recursion, since the entries have to be sorted
    // first. An error ends the listing, but what was collected so far is still used.
    for (; !ec && it != std::filesystem::directory_iterator() && state.items < kMaxItemsPerScan; it.increment(ec)) {
        items.push_back(*it);
        ++state.items;
    }
    // A stable order within a folder: the first of two files of one id is the same each time.
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        const std::string name = item.path().filename().string();
        if (item.is_directory(ec)) {
            // Folder names become part of the id: a/b.desktop gives the prefix "a-" and the id
            // "a-b".
            if (depth < kMaxDepth) scan(item.path(), prefix + name + "-", depth + 1, state);
            continue;
        }
        constexpr std::string_view suffix = ".desktop";
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string id = prefix + name.substr(0, name.size() - suffix.size());
        // Earlier folders win: a user's own entry, scanned first, replaces the system entry of the
        // same id.
        if (state.taken.contains(id)) continue;
        struct stat file {};
        if (::stat(item.path().c_str(), &file) != 0) continue;
        const std::string path = item.path().string();
        // The stamp is taken before the file is read. If a write falls in between, the cache holds
        // the older stamp, and the next scan sees a difference and reads again; the other order
        // could keep old content under a new stamp.
        const FileStamp stamp = stampOf(file);
        auto cached = state.previous.find(path);
        std::shared_ptr<const DesktopEntryFile> read;
        if (cached != state.previous.end() && cached->second.stamp == stamp) {
            read = cached->second.read;
        } else if (auto fresh = readDesktopEntry(item.path(), id)) {
            read = std::make_shared<const DesktopEntryFile>(std::move(*fresh));
        }
        // Unusable files are cached as well, with a null read, so they are not parsed again at
        // every scan. A file changed within the last second, or stamped in the future, is left out
        // and so read afresh next time.
        if (stamp.changedNs < state.settledBeforeNs && stamp.modifiedNs < state.settledBeforeNs)
            state.next.insert_or_assign(path, XdgWorkspace::CachedFile{stamp, read});
        // An unusable file does not claim its id, so a later folder can still supply it. A hidden
        // one does claim it but is not listed, which is how a user's file removes a system entry.
        if (!read) continue;
        state.taken.insert(id);
        if (!read->hidden) state.out.push_back(read->entry);
    }
}

}  // namespace

std::optional<DesktopEntryFile> readDesktopEntry(const std::filesystem::path& path, const std::string& id) {
    const auto data = readBounded(path);
    if (!data) return std::nullopt;
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    GError* error = nullptr;
    // Without this flag GLib drops the translations for languages other than the process's own,
    // and localised would find only some of the names.
    if (!g_key_file_load_from_data(file.get(), data->data(), data->size(), G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!g_key_file_has_group(file.get(), kGroup)) return std::nullopt;
    DesktopEntryFile out;
    DesktopEntry& e = out.entry;
    e.id = id;
    e.path = path.string();
    out.hidden = keyFlag(file.get(), kGroup, "Hidden");
    // Returned before the type and name are checked, because an entry that only marks a deletion
    // need not carry either.
    if (out.hidden) return out;
    if (keyText(file.get(), kGroup, "Type") != "Application") return std::nullopt;
    e.name = keyText(file.get(), kGroup, "Name");
    if (e.name.empty()) return std::nullopt;
    e.localisedNames = localised(file.get(), kGroup, "Name");
    e.startupWMClass = keyText(file.get(), kGroup, "StartupWMClass");
    e.noDisplay = keyFlag(file.get(), kGroup, "NoDisplay");
    e.icon = keyText(file.get(), kGroup, "Icon");
    e.exec = keyText(file.get(), kGroup, "Exec");
    e.tryExec = keyText(file.get(), kGroup, "TryExec");
    gsize count = 0;
    std::unique_ptr<gchar*, StrvFree> actions(g_key_file_get_string_list(file.get(), kGroup, "Actions", &count, nullptr));
    std::set<std::string> seen;
    // The limit counts accepted actions, so duplicates and actions without a name do not use it
    // up. A missing key gives a null list and the loop does not run.
    for (gsize i = 0; actions && i < count && e.actions.size() < kMaxActions; ++i) {
        const std::string action = actions.get()[i];
        if (action.empty() || !seen.insert(action).second) continue;
        const std::string group = "Desktop Action " + action;
        DesktopAction a;
        a.id = action;
        a.name = keyText(file.get(), group.c_str(), "Name");
        // An action without its group or name is not offered.
        if (a.name.empty()) continue;
        a.localisedNames = localised(file.get(), group.c_str(), "Name");
        a.icon = keyText(file.get(), group.c_str(), "Icon");
        a.exec = keyText(file.get(), group.c_str(), "Exec");
        e.actions.push_back(std::move(a));
    }
    return out;
}

XdgWorkspace::XdgWorkspace(WindowServer& windows, WindowControl& control, HostPermissions& permissions,
                           std::vector<std::filesystem::path> applicationDirs)
    : windows_(windows), control_(control), permissions_(permissions), dirs_(std::move(applicationDirs)) {}

std::vector<std::filesystem::path> XdgWorkspace::applicationDirsFromEnvironment() {
    std::vector<std::filesystem::path> out;
    if (auto home = xdg::dataHome()) out.push_back(*home / "applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        // find gives npos when no colon is left, and min turns that into the end of the list.
        // "/a::/b" yields "/a", an empty part and "/b"; the empty part is not absolute and is
        // dropped.
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::filesystem::path dir = list.substr(start, end - start);
        if (dir.is_absolute()) out.push_back(dir / "applications");
        start = end + 1;
    }
    return out;
}

std::vector<DesktopEntry> XdgWorkspace::desktopEntries() {
    // The limit for settled files is fixed once, before the first file is looked at, so a file
    // changed during the scan is not taken for settled.
    ScanState state{cache_, nowNs() - kSettledNs, {}, {}, {}, 0, {}};
    // The order of dirs_ decides which file wins an id, and the taken ids carry over from one
    // folder to the next.
    for (const auto& dir : dirs_) scan(dir, "", 0, state);
    // Files no longer seen leave the cache.
    cache_ = std::move(state.next);
    return std::move(state.out);
}

bool XdgWorkspace::launch(const DesktopEntry& entry, const std::string& action) {
    const char* path = std::getenv("PATH");
    // An unset PATH and an empty one both fall back to the standard folders.
    return launchDesktopEntry(entry, action, path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
}

// One window snapshot serves both the running applications and the search for the front one, so
// both are drawn from the same list.
WorkspaceState XdgWorkspace::state(std::string_view uiLanguage) {
    WorkspaceState out;
    const auto windows = windows_.snapshot();
    out.applications = runningApplications(windows, desktopEntries(), desktopLocale(uiLanguage));
    // The front application stays unset when no window has the focus, when the focused one is not
    // in the snapshot, or when its owner's pid is unknown.
    if (const auto active = control_.focusedWindow())
        for (const auto& w : windows)
            if (w.id == *active && w.pid) out.frontmost = *w.pid;
    out.accessibilityTrusted = permissions_.accessibilityTrusted();
    return out;
}

}  // namespace quorvi::app::platform
