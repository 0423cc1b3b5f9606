// The applications of this desktop: the installed ones (desktop entries) and the running ones (the
// processes owning windows), with the one id each goes by. That id names an application wherever
// the host shares, lists or acts on applications: window sharing, the audio tap's matching, the
// application list and its actions. The window sharing manager takes its running applications
// from here and launches the ones it is asked to share.
#pragma once

#include "app/platform/WindowServer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::platform {

// Localised texts by locale ("de", "pt_BR", "sr@latin"), as a desktop entry gives them.
using LocalisedNames = std::map<std::string, std::string>;

struct DesktopAction {
    std::string id;  // from the entry's Actions list
    std::string name;
    LocalisedNames localisedNames;
    std::string icon;
    std::string exec;

    bool operator==(const DesktopAction&) const = default;
};

struct DesktopEntry {
    std::string id;  // the desktop-file id: the path below "applications", '/' as '-', no ".desktop"
    std::string path;  // the file read
    std::string name;
    LocalisedNames localisedNames;
    std::string startupWMClass;
    bool noDisplay = false;
    std::string icon;
    std::string exec;  // as written, escapes of the value resolved
    std::string tryExec;
    std::vector<DesktopAction> actions;

    bool operator==(const DesktopEntry&) const = default;
};

struct RunningApplication {
    std::int32_t pid = 0;
    std::string bundleId;  // the matching entry's id, else the windows' app id
    std::string name;  // in the UI language
    std::string englishName;
    // Owns a managed layer-0 window (an application of its own, not a panel or a helper).
    bool regular = false;
    bool hidden = false;  // an X11 application is never hidden as a whole
    std::optional<std::string> entryPath;  // the matching desktop entry's file
    std::vector<std::uint32_t> windows;  // the process's windows, front to back

    bool operator==(const RunningApplication&) const = default;
};

struct WorkspaceState {
    // In the order their first windows stand, front to back.
    std::vector<RunningApplication> applications;
    // The process owning the window manager's active window.
    std::optional<std::int32_t> frontmost;
    // Input may be injected into other applications.
    bool accessibilityTrusted = false;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // The installed applications, by id (NoDisplay ones marked, deleted ones left out); a later
    // folder's entry of a taken id is left out.
    virtual std::vector<DesktopEntry> desktopEntries() = 0;
    // The running applications of one window list. `uiLanguage`: the UI language's code ("de",
    // "zh-Hans", "pt-BR"); names come in it where the entries have it.
    virtual WorkspaceState state(std::string_view uiLanguage) = 0;
    // Starts `entry` (`action`: the id of one of its actions, empty for the entry itself) as its
    // command line says, never through a shell, detached from us. False when it could not start.
    virtual bool launch(const DesktopEntry& entry, const std::string& action) = 0;
};

// The locale a desktop entry keys a UI language's names by: zh-Hans → zh_CN, zh-Hant → zh_TW,
// pt-BR → pt_BR, and so on ('-' as '_').
std::string desktopLocale(std::string_view uiLanguage);

// The name of `names` for `locale`: the locale itself, else without its "@modifier", else the
// language alone; absent when none is there.
std::optional<std::string> localisedName(const LocalisedNames& names, const std::string& locale);

// The entry a window belongs to: the entry whose id is the window's app id, else whose
// StartupWMClass is its class or instance, else whose id is either in any case; null when none.
const DesktopEntry* desktopEntryOfWindow(const WindowInfo& window, const std::vector<DesktopEntry>& entries);

// The running applications of `windows` (front to back): each process owning one. Its bundle id is
// the id of the entry matching the first of its windows (regular ones first) that has one: the
// entry whose id is the window's app id, else whose StartupWMClass is its class or instance, else
// whose id is either in any case; without one, the first window's app id. Its name is the entry's
// name in `locale`, else its Name, else the first window's class; its English name the entry's
// Name, else that class.
std::vector<RunningApplication> runningApplications(const std::vector<WindowInfo>& windows,
                                                    const std::vector<DesktopEntry>& entries,
                                                    const std::string& locale);

}  // namespace quorvi::app::platform
