/*
 * Keeps at most one current proxy process per app key in entries_. Requests from the application
 * launch, update or end that proxy, while messages from the server and exit callbacks from the
 * launcher remove its entry. A new title needs a new launch, because the title and window class
 * belong to one generation; the generation number also tells a late exit of a replaced process
 * from the end of the current one. Latest icons and badges are held apart from the entries, so a
 * relaunch can start with them. terminateAll must run before destruction if the proxies are to
 * end.
 */
#include "app/proxy/process/DockProxyManager.hpp"

#include "app/proxy/process/DockProxyIdentity.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/support/AtomicFile.hpp"
#include "app/support/XdgPaths.hpp"

#include <QBuffer>
#include <QByteArray>

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace quorvi::app {
namespace {

// Errors are dropped on purpose: a path that is already gone is no failure, and cleanup goes on
// with its next step instead of throwing.
void removeAll(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void removeFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// The executable a desktop entry starts: the file itself, not a link such as /proc/self/exe.
std::filesystem::path entryExecutable(const std::filesystem::path& executable) {
    // A path like /proc/self/exe names whichever process reads it, so in a desktop entry it would
    // start the wrong program. If it cannot be resolved, the path is used as given.
    std::error_code ec;
    auto resolved = std::filesystem::canonical(executable, ec);
    return ec ? executable : resolved;
}

}  // namespace

// Without a cache or data home the private temp folder takes its place. If that were /tmp/u, the
// results would be /tmp/u/quorvi/DockProxies and /tmp/u/applications. With no temp folder either,
// paths lie under /nonexistent, and a launch that cannot create its files there returns false.
DockProxyPaths DockProxyPaths::forThisUser() {
    const std::filesystem::path fallback = xdg::privateTempDir().value_or("/nonexistent");
    return {xdg::cacheHome().value_or(fallback) / "quorvi" / "DockProxies",
            xdg::dataHome().value_or(fallback) / "applications"};
}

DockProxyManager::DockProxyManager(ProxyLauncher& launcher, Executor& mainExecutor, Timers& timers,
                                   QuorviLogger& logger, DockProxyPaths paths,
                                   std::function<std::string()> languageCode, ActivationServices activation)
    : launcher_(launcher), main_(mainExecutor), timers_(timers), paths_(std::move(paths)),
      languageCode_(std::move(languageCode)), activation_(std::move(activation), timers, *this) {
    // Posted work may run after this object is gone. It holds only a weak pointer, tested on the
    // main executor just before any member is touched.
    std::weak_ptr<int> alive = alive_;
    DockProxyIPCServer::Callbacks callbacks;
    callbacks.onChildConnected = [this, alive](const std::string& appKey, std::int32_t) {
        main_.post([this, alive, appKey] {
            if (alive.expired()) return;
            if (onConnected_) onConnected_(appKey);
        });
    };
    callbacks.onControlMessage = [this, alive](const std::string& appKey, const ProxyToParentControl& message) {
        main_.post([this, alive, appKey, message] {
            if (!alive.expired()) handleControl(appKey, message);
        });
    };
    server_ = std::make_unique<DockProxyIPCServer>(std::move(callbacks), logger);
    // Generations start at 1 again in each run, so slot folders left by an earlier run could carry
    // the same names as new ones. Emptying the root before the first launch prevents such a mix.
    removeAll(paths_.cacheRoot);
    std::error_code ec;
    std::filesystem::create_directories(paths_.cacheRoot, ec);
    sweepDesktopEntries();
}

// Teardown releases the fields only: ending the proxies is terminateAll's work.
DockProxyManager::~DockProxyManager() {
    // Work already posted, and exit callbacks the launcher still holds, find the weak pointer
    // expired from here on and return without using the manager.
    alive_.reset();
    server_.reset();
}

bool DockProxyManager::writePNG(const QImage& image, const std::filesystem::path& file) {
    if (image.isNull()) return false;
    // The PNG is encoded in memory first, so a failed encoding leaves an existing file untouched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
    return writeFileAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void DockProxyManager::sweepDesktopEntries() {
    std::error_code ec;
    // With the error code given, a missing or unreadable folder yields an empty loop instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(paths_.applicationsDir, ec)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with("quorvi-proxy-") || !name.ends_with(".desktop")) continue;
        std::error_code typeError;
        // is_regular_file follows links, so a link to a regular file would pass the first test;
        // the second one keeps links from being read or removed.
        if (!item.is_regular_file(typeError) || item.is_symlink(typeError)) continue;
        std::ifstream in(item.path(), std::ios::binary);
        // Reads at most 65536 bytes, then cuts the text to what was read, so a 300-byte entry
        // gives 300 characters without trailing NULs.
        std::string text(64u << 10, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (DockProxyIdentity::isProxyDesktopEntry(text)) removeFile(item.path());
    }
}

void DockProxyManager::later(Duration delay, std::function<void()> fn) {
    // The id lets the callback find and drop its own handle. Until then chores_ holds it, so
    // clearing the map in terminateAll reaches every chore still waiting.
    const std::uint64_t id = nextChore_++;
    chores_[id] = timers_.after(delay, [this, id, fn = std::move(fn)] {
        chores_.erase(id);  // the running callback finishes
        fn();
    });
}

bool DockProxyManager::ensureDockIcon(const std::string& appKey, const std::string& title,
                                      const QImage& compositedIcon) {
    const std::string clean = DockProxyIdentity::sanitizedDockTitle(title);
    // Stored before the running check, but not sent to a running proxy; only updateIcon does that.
    // A later title relaunch picks it up from here.
    latestIcons_[appKey] = compositedIcon;
    if (auto it = entries_.find(appKey); it != entries_.end() && it->second.running()) {
        if (it->second.slot.title != clean) updateTitle(clean, appKey);
        return true;
    }
    return launchProxy(appKey, clean, compositedIcon);
}

// Builds the files first and the process second, and touches entries_ only on success, so a failed
// launch leaves the key's current proxy in place. Callers pass a title that is already cleaned.
bool DockProxyManager::launchProxy(const std::string& appKey, const std::string& title, const QImage& icon) {
    const auto executable = launcher_.executable();
    if (!executable) return false;
    // The number is used up even if the launch fails, so no two launches of one run share a folder
    // or identity. For the safe key "mail" and generation 7 the folder is "mail-g7".
    const std::uint64_t generation = nextGeneration_++;

    ProxySlot slot;
    slot.appKey = appKey;
    slot.title = title;
    slot.generation = generation;
    slot.identity = DockProxyIdentity::identity(appKey, generation);
    slot.slotDir = paths_.cacheRoot / (DockProxyIdentity::safeKey(appKey) + "-g" + std::to_string(generation));
    slot.desktopFile = paths_.applicationsDir / (slot.identity + ".desktop");
    slot.iconPath = slot.slotDir / "icon.png";

    std::error_code ec;
    std::filesystem::create_directories(slot.slotDir, ec);
    // Each step runs only if the one before succeeded. The icon comes before the desktop entry, so
    // the entry never names an icon that was not written.
    bool ok = !ec && writePNG(icon, slot.iconPath);
    ok = ok && writeFileAtomically(slot.desktopFile, DockProxyIdentity::desktopEntry(slot.identity, title,
                                                                                     slot.iconPath, entryExecutable(*executable)));
    std::shared_ptr<ProxyProcess> process;
    if (ok) {
        DockProxyLaunchWords words;
        words.appKey = appKey;
        words.title = title;
        words.iconPath = slot.iconPath.string();
        words.parentPID = static_cast<std::int32_t>(::getpid());
        if (auto badge = latestBadges_.find(appKey); badge != latestBadges_.end()) words.badge = badge->second;
        words.generation = generation;
        words.ipcSocket = server_->socketPath();
        words.language = languageCode_ ? languageCode_() : std::string();
        std::weak_ptr<int> alive = alive_;
        process = launcher_.launch(*executable, DockProxyIdentity::launchArguments(words),
                                   [this, alive, appKey, generation] {
                                       if (!alive.expired()) handleExit(appKey, generation);
                                   });
    }
    // Reached by a failed file step as well as a failed start; whatever part of the slot was
    // written is removed.
    if (!process) {
        deleteFiles(slot);
        return false;
    }
    // The pid is known only once the process exists, so registration with the server follows the
    // launch.
    slot.pid = process->pid();
    server_->expectProxy(appKey, generation, slot.pid);
    entries_[appKey] = Entry{std::move(process), std::move(slot)};
    return true;
}

void DockProxyManager::updateTitle(const std::string& title, const std::string& appKey) {
    const std::string clean = DockProxyIdentity::sanitizedDockTitle(title);
    const auto it = entries_.find(appKey);
    if (it == entries_.end() || !it->second.running() || it->second.slot.title == clean) return;
    // A relaunch would take the proxy away from its bound windows, so the title stays while there
    // are any.
    if (auto bound = activeWindows_.find(appKey); bound != activeWindows_.end() && !bound->second.empty()) return;
    // Storing the new handle replaces that of an earlier change still waiting. Changes at 0 ms and
    // 200 ms thus give one relaunch at 550 ms, with the second title.
    pendingTitles_[appKey] = timers_.after(kTitleDebounce, [this, appKey, clean] { runTitleChange(appKey, clean); });
}

void DockProxyManager::runTitleChange(const std::string& appKey, const std::string& title) {
    // The stored handle belongs to the timer whose callback is running now, so it is detached
    // before the erase destroys it.
    if (auto task = pendingTitles_.find(appKey); task != pendingTitles_.end()) {
        task->second.detach();
        pendingTitles_.erase(task);
    }
    const auto it = entries_.find(appKey);
    // Checked again because during the delay the proxy may have ended, taken the title or been
    // given a window.
    if (it == entries_.end() || !it->second.running() || it->second.slot.title == title) return;
    if (auto bound = activeWindows_.find(appKey); bound != activeWindows_.end() && !bound->second.empty()) return;

    // The icon is the latest one kept, else the file the running proxy uses, else a composite made
    // without an app icon, so the relaunch has an image to write.
    QImage icon;
    if (auto latest = latestIcons_.find(appKey); latest != latestIcons_.end()) icon = latest->second;
    if (icon.isNull()) icon.load(QString::fromStdString(it->second.slot.iconPath.string()));
    if (icon.isNull()) icon = IconCompositor::shared().compositeWithQuorviBadge(std::nullopt);

    Entry old = it->second;  // the launch replaces the entry
    if (!launchProxy(appKey, title, icon)) return;
    const std::uint64_t id = old.slot.generation;
    // The old process is held here because its entry is overwritten. Its exit callback carries the
    // old generation and is ignored by handleExit, so its files are deleted by the chore below.
    retiring_[id] = old.process;
    later(kReplacedProxyGrace, [this, id, slot = old.slot] {
        if (auto process = retiring_.find(id); process != retiring_.end()) {
            if (process->second->isRunning()) process->second->terminate();
            retiring_.erase(process);
        }
        deleteFiles(slot);
    });
}

void DockProxyManager::updateIcon(const QImage& icon, const std::string& appKey) {
    latestIcons_[appKey] = icon;
    const auto it = entries_.find(appKey);
    if (it == entries_.end() || !it->second.running()) return;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ProxySlot& slot = it->second.slot;
    // Each update gets a new file name, so the proxy and the taskbar are pointed at a path other
    // than the one they have already loaded.
    const std::filesystem::path file = slot.slotDir / ("icon-" + std::to_string(millis) + ".png");
    // On failure the slot keeps its old path and file, and the proxy is told nothing.
    if (!writePNG(icon, file)) return;
    const std::filesystem::path oldPath = slot.iconPath;
    slot.iconPath = file;
    // The taskbar reads the icon from the desktop entry.
    if (auto executable = launcher_.executable())
        writeFileAtomically(slot.desktopFile,
                            DockProxyIdentity::desktopEntry(slot.identity, slot.title, file, entryExecutable(*executable)));
    ParentToProxyControl message;
    message.kind = ParentToProxyControl::Kind::updateIcon;
    message.stringValue = file.string();
    send(message, appKey);
    // Two updates within one millisecond get the same name, and the second overwrites the first.
    // The paths are then equal, and deleting the old one would delete the icon in use.
    if (oldPath != file) later(kOldIconLifetime, [oldPath] { removeFile(oldPath); });
}

void DockProxyManager::updateBadge(const std::string& appKey, const std::string& badgeText) {
    latestBadges_[appKey] = badgeText;
    // Without an entry the text just waits in latestBadges_, and launchProxy passes it to the next
    // process as a launch word.
    if (!entries_.contains(appKey)) return;
    ParentToProxyControl message;
    message.kind = ParentToProxyControl::Kind::updateBadge;
    message.stringValue = badgeText;
    send(message, appKey);
}

void DockProxyManager::removeDockIcon(const std::string& appKey) {
    activation_.forget(appKey);
    pendingTitles_.erase(appKey);
    latestIcons_.erase(appKey);
    activeWindows_.erase(appKey);
    const auto it = entries_.find(appKey);
    // The server may still know a connected proxy that has no entry here, so its channel is
    // dropped even then.
    if (it == entries_.end()) {
        server_->removeAppChannel(appKey);
        return;
    }
    // Taken out of the map before the process is asked to end, so handleExit later finds no entry
    // and the close callback stays silent.
    Entry entry = std::move(it->second);
    entries_.erase(it);
    ParentToProxyControl terminate;
    terminate.kind = ParentToProxyControl::Kind::terminate;
    // Must come before removeAppChannel, since the message travels over that channel.
    send(terminate, appKey);
    server_->removeAppChannel(appKey);
    server_->forgetProxy(appKey);
    if (entry.running()) entry.process->terminate();
    deleteFiles(entry.slot);
}

void DockProxyManager::terminateAll() {
    activation_.clear();
    pendingTitles_.clear();
    activeWindows_.clear();
    ParentToProxyControl terminate;
    terminate.kind = ParentToProxyControl::Kind::terminate;
    // terminate() must not report the exit within the call: handleExit would erase from entries_
    // during this loop. The Posix launcher only sends a signal there and reports the exit later.
    for (auto& [appKey, entry] : entries_) {
        send(terminate, appKey);
        if (entry.running()) entry.process->terminate();
        removeFile(entry.slot.desktopFile);
    }
    for (auto& [id, process] : retiring_)
        if (process->isRunning()) process->terminate();
    retiring_.clear();
    chores_.clear();
    entries_.clear();
    latestBadges_.clear();
    latestIcons_.clear();
    server_->stop();
    // Clearing chores_ also dropped the pending deletions of replaced proxies. Removing the root
    // and sweeping the applications folder covers their icons and desktop entries.
    removeAll(paths_.cacheRoot);
    sweepDesktopEntries();
}

void DockProxyManager::noteWindowBound(std::uint32_t windowID, const std::string& appKey) {
    activeWindows_[appKey].insert(windowID);
}

void DockProxyManager::noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) {
    const auto windows = activeWindows_.find(appKey);
    if (windows == activeWindows_.end()) return;
    windows->second.erase(windowID);
    // An empty set is dropped with its key, so activeWindowsByAppKey lists a key only while it has
    // a window.
    if (windows->second.empty()) activeWindows_.erase(windows);
}

void DockProxyManager::activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                                        bool retryUntilFrontmost) {
    activation_.activateAndFocus(appKey, windowID.value_or(0), retryUntilFrontmost);
}

void DockProxyManager::performActivationTransfer(const std::string& appKey, std::uint32_t windowID) {
    activation_.perform(appKey, windowID);
}

std::optional<DockProxyManagerApi::PendingActivationTransfer> DockProxyManager::pendingActivationTransfer() const {
    return activation_.pending();
}

void DockProxyManager::clearPendingActivationTransfer() { activation_.clear(); }

void DockProxyManager::noteParentResignedActive() { activation_.noteParentResignedActive(); }

bool DockProxyManager::isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const {
    return activation_.isQuorviOrProxyFrontmost(sessionPrefix);
}

// Prefers the process launched here; without one it takes the pid of the connected proxy the
// server knows, and 0 means there is none.
std::int32_t DockProxyManager::targetPID(const std::string& appKey) const {
    if (const auto it = entries_.find(appKey); it != entries_.end() && it->second.process)
        return it->second.process->pid();
    return server_->childPID(appKey).value_or(0);
}

// Finds the app key that owns a process. An empty prefix matches every key, while a session's
// prefix limits the search to that session.
std::optional<std::string> DockProxyManager::runningProxyWithPID(std::int32_t pid, std::string_view prefix) const {
    for (const auto& [appKey, entry] : entries_)
        if (entry.running() && entry.process->pid() == pid && appKey.starts_with(prefix)) return appKey;
    return std::nullopt;
}

void DockProxyManager::send(const ParentToProxyControl& message, const std::string& appKey) {
    // The observer is told before the server gets the message, and whether or not the server can
    // deliver it.
    if (onSent_) onSent_(appKey, message);
    server_->sendControl(message, appKey);
}

bool DockProxyManager::hasRunningProxy(const std::string& appKey) const {
    if (auto it = entries_.find(appKey); it != entries_.end() && it->second.running()) return true;
    return server_->childPID(appKey).has_value();
}

// Returns a copy, so it stays valid after the entry goes. Unlike runningProxies it does not ask
// whether the process still runs.
std::optional<DockProxyManager::ProxySlot> DockProxyManager::proxy(const std::string& appKey) const {
    const auto it = entries_.find(appKey);
    if (it == entries_.end()) return std::nullopt;
    return it->second.slot;
}

std::vector<DockProxyManager::ProxySlot> DockProxyManager::runningProxies() const {
    std::vector<ProxySlot> slots;
    for (const auto& [appKey, entry] : entries_)
        if (entry.running()) slots.push_back(entry.slot);
    return slots;
}

void DockProxyManager::handleExit(const std::string& appKey, std::uint64_t generation) {
    const auto it = entries_.find(appKey);
    // If generation 3 was replaced by 4, the exit of 3 finds 4 here and must not remove the new
    // proxy.
    if (it == entries_.end() || it->second.slot.generation != generation) return;
    // Copied because erasing the entry destroys the slot whose files are deleted below.
    const ProxySlot slot = it->second.slot;
    entries_.erase(it);
    activeWindows_.erase(appKey);
    server_->removeAppChannel(appKey);
    server_->forgetProxy(appKey);
    deleteFiles(slot);
    // Called last, when the key's entry, channel and files are gone, so the handler may launch the
    // key anew.
    if (onClose_) onClose_(appKey);
}

void DockProxyManager::handleControl(const std::string& appKey, const ProxyToParentControl& message) {
    using K = ProxyToParentControl::Kind;
    switch (message.kind) {
        case K::willTerminate: endedByProxy(appKey, message.generation); return;
        case K::openMainPanel:
            if (onOpenMainPanel_) onOpenMainPanel_();
            return;
        case K::reopenRequested:
            if (onFocus_) onFocus_(appKey);
            return;
        default:
            if (onControl_) onControl_(appKey, message);
    }
}

// Runs when the proxy announces its end, ahead of the process exit. The entry is gone by the time
// handleExit runs, so the close callback fires once. A message without a generation counts for the
// current entry.
void DockProxyManager::endedByProxy(const std::string& appKey, std::optional<std::uint64_t> generation) {
    const auto it = entries_.find(appKey);
    if (it == entries_.end() || (generation && it->second.slot.generation != *generation)) return;
    const ProxySlot slot = it->second.slot;
    entries_.erase(it);
    activeWindows_.erase(appKey);
    server_->removeAppChannel(appKey);
    server_->forgetProxy(appKey);
    deleteFiles(slot);
    pendingTitles_.erase(appKey);
    if (onClose_) onClose_(appKey);
}

void DockProxyManager::deleteFiles(const ProxySlot& slot) {
    removeAll(slot.slotDir);
    removeFile(slot.desktopFile);
}

}  // namespace quorvi::app
