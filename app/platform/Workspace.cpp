/*
 * Turns a front-to-back window list into one application per process, named from the desktop
 * entries. runningApplications groups the windows by pid, has matchingEntry find the first window
 * with an entry, and takes the display name through localisedName. desktopLocale makes the key
 * those names are looked up by. Nothing is kept between calls.
 */
#include "app/platform/Workspace.hpp"

#include "app/platform/WindowLayer.hpp"

#include <algorithm>
#include <map>

namespace quorvi::app::platform {
namespace {

// Folds only A to Z, so the result does not depend on the C locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool isRegular(const WindowInfo& w) { return w.managed && w.layer == kNormalLayer; }

}  // namespace

// Each rule goes through all entries before the next one starts, so an exact id late in the list
// beats a StartupWMClass match early in it. The result points into `entries` and is valid only
// while that vector stays unchanged.
const DesktopEntry* desktopEntryOfWindow(const WindowInfo& w, const std::vector<DesktopEntry>& entries) {
    for (const auto& e : entries)
        if (!w.appId.empty() && e.id == w.appId) return &e;
    for (const auto& e : entries)
        if (!e.startupWMClass.empty() && (e.startupWMClass == w.wmClass || e.startupWMClass == w.wmInstance)) return &e;
    for (const auto& e : entries)
        if ((!w.wmClass.empty() && equalsIgnoringCase(e.id, w.wmClass)) ||
            (!w.wmInstance.empty() && equalsIgnoringCase(e.id, w.wmInstance)))
            return &e;
    return nullptr;
}

namespace {

// The first of the windows that has an entry decides.
const DesktopEntry* matchingEntry(const std::vector<const WindowInfo*>& windows, const std::vector<DesktopEntry>& entries) {
    for (const WindowInfo* w : windows)
        if (const DesktopEntry* e = desktopEntryOfWindow(*w, entries)) return e;
    return nullptr;
}

}  // namespace

std::string desktopLocale(std::string_view uiLanguage) {
    // Plain replacement would give zh_Hans, a script where the entry keys name a region.
    if (uiLanguage == "zh-Hans") return "zh_CN";
    if (uiLanguage == "zh-Hant") return "zh_TW";
    std::string out(uiLanguage);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

std::optional<std::string> localisedName(const LocalisedNames& names, const std::string& locale) {
    auto at = [&](const std::string& key) -> std::optional<std::string> {
        if (key.empty()) return std::nullopt;
        auto it = names.find(key);
        return it == names.end() ? std::nullopt : std::optional(it->second);
    };
    if (auto n = at(locale)) return n;
    // sr_RS@latin is tried whole, then as sr_RS, then as sr; without '@' or '_' substr keeps the
    // whole string.
    const std::string bare = locale.substr(0, locale.find('@'));
    if (auto n = at(bare)) return n;
    return at(bare.substr(0, bare.find('_')));
}

std::vector<RunningApplication> runningApplications(const std::vector<WindowInfo>& windows,
                                                    const std::vector<DesktopEntry>& entries,
                                                    const std::string& locale) {
    // Each process's windows, front to back, in the order the processes first appear.
    std::vector<std::int32_t> order;
    std::map<std::int32_t, std::vector<const WindowInfo*>> byProcess;
    for (const auto& w : windows) {
        if (!w.pid || *w.pid <= 0) continue;
        auto& list = byProcess[*w.pid];
        // The map sorts by pid, so first appearance is kept apart: windows of pids 9, 4, 9 give
        // the order 9, 4.
        if (list.empty()) order.push_back(*w.pid);
        list.push_back(&w);
    }
    std::vector<RunningApplication> out;
    out.reserve(order.size());
    for (std::int32_t pid : order) {
        auto& own = byProcess[pid];
        RunningApplication app;
        app.pid = pid;
        // Ids are copied before the partition below reorders `own`, so they stay front to back.
        for (const WindowInfo* w : own) app.windows.push_back(w->id);
        std::stable_partition(own.begin(), own.end(), [](const WindowInfo* w) { return isRegular(*w); });
        // With regular windows moved first, the front one tells whether the process has any.
        app.regular = isRegular(*own.front());
        const WindowInfo& lead = *own.front();
        if (const DesktopEntry* e = matchingEntry(own, entries)) {
            app.bundleId = e->id;
            app.entryPath = e->path;
            app.englishName = e->name;
            app.name = localisedName(e->localisedNames, locale).value_or(e->name);
        } else {
            app.bundleId = lead.appId;
        }
        if (app.name.empty()) app.name = lead.wmClass;
        if (app.englishName.empty()) app.englishName = app.name;
        out.push_back(std::move(app));
    }
    return out;
}

}  // namespace quorvi::app::platform
