// The workspace from the XDG desktop entries and the X window list: installed applications from
// <dir>/applications of $XDG_DATA_HOME, then of each $XDG_DATA_DIRS folder; running ones from
// one window list, the window manager's active window and the input permission. Anyone who can
// write one of the folders may put anything there: a scan reads each folder once (links to one it
// read lead nowhere), goes four folders deep and looks at 16384 names at most.
#pragma once

#include "app/platform/HostPermissions.hpp"
#include "app/platform/WindowControl.hpp"
#include "app/platform/Workspace.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// One desktop entry file, `id` its desktop-file id. Absent when it is not a readable regular file
// of at most 256 KiB holding a well-formed "[Desktop Entry]" group of type Application with a
// name; a deleted one (Hidden=true) is given with `hidden` set so that it still takes its id.
struct DesktopEntryFile {
    DesktopEntry entry;
    bool hidden = false;
};
std::optional<DesktopEntryFile> readDesktopEntry(const std::filesystem::path& file, const std::string& id);

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

class XdgWorkspace final : public Workspace {
public:
    // `applicationDirs`: the folders of entries, first first.
    XdgWorkspace(WindowServer& windows, WindowControl& control, HostPermissions& permissions,
                 std::vector<std::filesystem::path> applicationDirs = applicationDirsFromEnvironment());

    std::vector<DesktopEntry> desktopEntries() override;
    WorkspaceState state(std::string_view uiLanguage) override;
    // Over $PATH (else /usr/local/bin:/usr/bin:/bin).
    bool launch(const DesktopEntry& entry, const std::string& action) override;

    // $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share and
    // /usr/share), each with "/applications"; relative folders are left out.
    static std::vector<std::filesystem::path> applicationDirsFromEnvironment();

    // What the last scan read of each file: a file whose stamp is the same is not read again.
    struct CachedFile {
        FileStamp stamp;
        std::shared_ptr<const DesktopEntryFile> read;  // null: not an entry
    };
    using Cache = std::map<std::string, CachedFile>;

private:
    WindowServer& windows_;
    WindowControl& control_;
    HostPermissions& permissions_;
    std::vector<std::filesystem::path> dirs_;
    Cache cache_;
};

}  // namespace quorvi::app::platform
