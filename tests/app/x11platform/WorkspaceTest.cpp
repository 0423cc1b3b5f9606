/*
 * Checks how desktop entry files are found and read, and how open windows are grouped by process
 * into applications that take their id and name from those entries. EntryTree writes the files
 * into temporary folders, and Scan ties those folders to a workspace with a fake window server,
 * control and permissions. The tests then ask for desktopEntries() or state(language), often
 * changing files or windows between calls to see what the next answer makes of them. The last two
 * tests use real windows on an X display, and the very last one also needs root.
 */
#include "app/platform/WindowLayer.hpp"
#include "app/platform/fake/FakeHostPermissions.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/XdgWorkspace.hpp"
#include "tests/app/x11platform/ManagedWindow.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quorvi::app::platform {
namespace {

namespace fs = std::filesystem;

// A temporary tree of data folders: home, then two system ones.
class EntryTree {
public:
    // The process id keeps test processes running side by side apart, and the counter does the
    // same for several trees within one process.
    EntryTree() : root_(fs::temp_directory_path() / ("quorvi-apps-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        for (const char* d : {"home", "first", "second"}) fs::create_directories(root_ / d / "applications");
    }
    // The error code form does not throw on a file system error, which a destructor must not do.
    // Symbolic links are removed without being followed, so links to a device or back into the
    // tree do no harm.
    ~EntryTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path dir(const std::string& name) const { return root_ / name / "applications"; }
    // The order is the precedence: when an id occurs in several folders, the earlier folder wins.
    std::vector<fs::path> dirs() const { return {dir("home"), dir("first"), dir("second")}; }
    void write(const std::string& dirName, const std::string& file, const std::string& content) const {
        // file may contain subfolders, as in kde/org.kde.tool.desktop, so its parent folder is
        // created first.
        const fs::path path = dir(dirName) / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    const fs::path& root() const { return root_; }

private:
    static inline int count_ = 0;
    fs::path root_;
};

// more is appended inside the [Desktop Entry] group, so plain key lines belong to the entry
// itself; text that opens a new group ends it.
std::string entry(const std::string& name, const std::string& more = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "\n" + more;
}

// A workspace over fakes that a test can reach and change directly. The workspace is declared last
// because it is constructed from the three members before it.
struct Scan {
    FakeWindowServer windows;
    FakeWindowControl control;
    FakeHostPermissions permissions;
    XdgWorkspace workspace;
    explicit Scan(const EntryTree& tree) : workspace(windows, control, permissions, tree.dirs()) {}
};

// Returns a pointer into the given vector, or null for an unknown id. With a temporary vector the
// pointer may be used only within the same expression, as in byId(...)->name.
const DesktopEntry* byId(const std::vector<DesktopEntry>& entries, const std::string& id) {
    for (const auto& e : entries)
        if (e.id == id) return &e;
    return nullptr;
}

TEST(DesktopEntries, PrecedenceDeletionAndIds) {
    EntryTree tree;
    tree.write("home", "shared.desktop", entry("Home copy"));
    tree.write("first", "shared.desktop", entry("System copy"));
    // Hidden=true is enough to claim the id, although this file has neither a type nor a name.
    // Both later files called gone.desktop are then ignored.
    tree.write("home", "gone.desktop", "[Desktop Entry]\nHidden=true\n");
    tree.write("first", "gone.desktop", entry("Deleted by the user"));
    tree.write("second", "gone.desktop", entry("Deleted as well"));
    // The id is the path below the applications folder with slashes turned into dashes. This file
    // therefore gets the same id as the flat kde-org.kde.tool.desktop in the second folder, and
    // wins because its folder comes first.
    tree.write("first", "kde/org.kde.tool.desktop", entry("Nested"));
    tree.write("second", "kde-org.kde.tool.desktop", entry("Flat, later"));
    tree.write("second", "plain.desktop", entry("Plain", "NoDisplay=true\nTryExec=/nowhere/plain\nIcon=plain-icon\n"));
    tree.write("first", "notes.txt", entry("Not an entry"));
    Scan scan(tree);
    const auto entries = scan.workspace.desktopEntries();
    // The three are shared, kde-org.kde.tool and plain. The hidden id and notes.txt add nothing.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(byId(entries, "shared")->name, "Home copy");
    EXPECT_EQ(byId(entries, "shared")->path, (tree.dir("home") / "shared.desktop").string());
    EXPECT_FALSE(byId(entries, "gone")) << "Hidden=true takes its id out of every later folder";
    ASSERT_TRUE(byId(entries, "kde-org.kde.tool"));
    EXPECT_EQ(byId(entries, "kde-org.kde.tool")->name, "Nested");
    const DesktopEntry* plain = byId(entries, "plain");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->noDisplay) << "kept for matching, marked";
    EXPECT_EQ(plain->tryExec, "/nowhere/plain");
    EXPECT_EQ(plain->icon, "plain-icon");
}

TEST(DesktopEntries, FieldsOfOneFile) {
    // In the first case the file holds \s and \t, which are read as a space and a tab, so Exec
    // becomes "/opt/my apps/editor %F". Actions names new-window twice and also missing, which has
    // no group; one action remains. The cases after it must each give no entry at all.
    struct Case {
        const char* what;
        // The raw bytes of the file. In the "not text" case the name contains 0xff and 0xfe, which
        // never occur in valid UTF-8, and the explicit length sets where the content ends.
        std::string content;
        bool read;
        DesktopEntry expected;
    } cases[] = {
        {"fields, escapes and actions",
         "# a comment\n[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\nName[sr@latin]=Urednik\n"
         "Name[zh_CN]=编辑器\nStartupWMClass=EditorMain\nIcon=/opt/editor/icon.png\nExec=/opt/my\\sapps/editor %F\n"
         "TryExec=editor\nActions=new-window;missing;new-window;\nGenericName=Text\\tEditor\n\n"
         "[Desktop Action new-window]\nName=New Window\nName[de]=Neues Fenster\nExec=editor --new\n",
         true,
         {.id = "editor",
          .path = {},
          .name = "Editor",
          .localisedNames = {{"de", "Bearbeiter"}, {"sr@latin", "Urednik"}, {"zh_CN", "编辑器"}},
          .startupWMClass = "EditorMain",
          .icon = "/opt/editor/icon.png",
          .exec = "/opt/my apps/editor %F",
          .tryExec = "editor",
          .actions = {{.id = "new-window", .name = "New Window", .localisedNames = {{"de", "Neues Fenster"}}, .icon = {}, .exec = "editor --new"}}}},
        {"no group", "Type=Application\nName=X\n", false, {}},
        {"another type", "[Desktop Entry]\nType=Link\nName=X\nURL=https://example.invalid\n", false, {}},
        {"no name", "[Desktop Entry]\nType=Application\nExec=x\n", false, {}},
        {"a line that is no key", "[Desktop Entry]\nType=Application\nName=X\nthis is not a key\n", false, {}},
        {"an unclosed group", "[Desktop Entry\nType=Application\nName=X\n", false, {}},
        {"not text", std::string("[Desktop Entry]\nType=Application\nName=\xff\xfe\x00\x01", 40), false, {}},
        {"empty", "", false, {}},
    };
    EntryTree tree;
    for (const auto& c : cases) {
        const fs::path file = tree.dir("home") / "editor.desktop";
        // Each case reuses the same file, so trunc clears what a longer earlier case left behind.
        // The stream is a temporary and closes at the end of the statement, before the file is
        // read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        const auto read = readDesktopEntry(file, "editor");
        ASSERT_EQ(read.has_value(), c.read) << c.what;
        if (!read) continue;
        DesktopEntry expected = c.expected;
        // The folder is known only at run time, so the table leaves the path empty and it is
        // filled in here.
        expected.path = file.string();
        EXPECT_EQ(read->entry, expected) << c.what;
        EXPECT_FALSE(read->hidden);
    }
}

TEST(DesktopEntries, WhatAnOutsiderDropsThereIsBoundedAndSkipped) {
    EntryTree tree;
    tree.write("home", "fine.desktop", entry("Fine"));
    // Beyond the limit by padding alone; a file just under it is read.
    tree.write("home", "huge.desktop", entry("Huge", "X-Pad=" + std::string(300 * 1024, 'a') + "\n"));
    // The size limit lies between the two padded files: 200 KiB is still read and 300 KiB is
    // skipped.
    tree.write("home", "large.desktop", entry("Large", "X-Pad=" + std::string(200 * 1024, 'a') + "\n"));
    // A thousand actions, each with a group of its own, come to roughly 34 KB, well under the size
    // that is still read. The cut to 32 actions expected below is thus a limit on their number,
    // not on the file size.
    tree.write("home", "many-actions.desktop", [] {
        std::string actions = "Actions=";
        std::string groups;
        for (int i = 0; i < 1000; ++i) {
            actions += "a" + std::to_string(i) + ";";
            groups += "[Desktop Action a" + std::to_string(i) + "]\nName=A\n";
        }
        return entry("Many", actions + "\n") + groups;
    }());
    // Opening a FIFO for reading waits until someone writes to it, and /dev/zero, linked next,
    // never ends. The scan has to skip both instead of reading them.
    ASSERT_EQ(mkfifo((tree.dir("home") / "fifo.desktop").c_str(), 0600), 0) << "a reader would block on it";
    fs::create_symlink("/dev/zero", tree.dir("home") / "zero.desktop");
    // Links back to the folder itself, many of them: each folder is read once.
    for (int i = 0; i < 64; ++i) fs::create_symlink(tree.dir("home"), tree.dir("home") / ("loop" + std::to_string(i)));
    // Two levels down, which gives the id sub-deeper-leaf. It shows that subfolders are still
    // searched among all the links that lead back to the start.
    tree.write("home", "sub/deeper/leaf.desktop", entry("Leaf"));
    // A folder whose name ends like an entry file; it must not be listed as an entry.
    fs::create_directory(tree.dir("home") / "folder.desktop");
    Scan scan(tree);
    const auto entries = scan.workspace.desktopEntries();
    EXPECT_TRUE(byId(entries, "fine"));
    EXPECT_TRUE(byId(entries, "large"));
    EXPECT_FALSE(byId(entries, "huge"));
    EXPECT_FALSE(byId(entries, "fifo"));
    EXPECT_FALSE(byId(entries, "zero"));
    ASSERT_TRUE(byId(entries, "many-actions"));
    EXPECT_EQ(byId(entries, "many-actions")->actions.size(), 32u);
    EXPECT_TRUE(byId(entries, "sub-deeper-leaf"));
    EXPECT_FALSE(byId(entries, "loop0-fine"));
    EXPECT_EQ(entries.size(), 4u) << "fine, large, many-actions and the leaf";
}

TEST(DesktopEntries, ChangesAreSeenByTheNextScan) {
    EntryTree tree;
    const fs::path file = tree.dir("home") / "app.desktop";
    tree.write("home", "app.desktop", entry("Alpha"));
    tree.write("first", "app.desktop", entry("System"));
    // Modified long ago, and its change time (which no call sets) a second past: a file the scan
    // keeps what it read of.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // This sets the modification time, but it also moves the change time to now, which is why the
    // wait follows.
    fs::last_write_time(file, old);
    ASSERT_TRUE(xtest::waitFor([&] {
        struct stat st {};
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Only whole seconds are compared, so a difference of 2 means that more than one second
        // has passed: a change at 10.9 passes from 12.0 on.
        return ::stat(file.c_str(), &st) == 0 && now.tv_sec - st.st_ctim.tv_sec >= 2;
    }));
    Scan scan(tree);
    EXPECT_EQ(byId(scan.workspace.desktopEntries(), "app")->name, "Alpha");
    EXPECT_EQ(byId(scan.workspace.desktopEntries(), "app")->name, "Alpha") << "kept";

    // Rewritten in place, same size, its modification time put back.
    {
        // Opening for both reading and writing keeps the file and its length. Alpha and Gamma have
        // five letters each, so the new content covers the old exactly.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string content = entry("Gamma");
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // With the size and the modification time the same as before, the change time is what still
    // gives the rewrite away. A scan that compared only the first two would go on answering Alpha.
    fs::last_write_time(file, old);
    EXPECT_EQ(byId(scan.workspace.desktopEntries(), "app")->name, "Gamma");

    // Replaced by another file, then gone: the next folder's entry comes through.
    const fs::path next = tree.dir("home") / "app.desktop.new";
    // The name ends in .new, so this is not an entry until the rename puts it in the place of the
    // old file.
    std::ofstream(next) << entry("Delta");
    fs::rename(next, file);
    EXPECT_EQ(byId(scan.workspace.desktopEntries(), "app")->name, "Delta");
    // With the copy in home gone, the id is free for the same file in the first system folder.
    fs::remove(file);
    EXPECT_EQ(byId(scan.workspace.desktopEntries(), "app")->name, "System");
}

TEST(DesktopEntries, FoldersFromTheEnvironment) {
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // The values are copied because the pointers from getenv may no longer be valid once setenv
    // has changed the variables.
    const std::optional<std::string> oldHome = home ? std::optional<std::string>(home) : std::nullopt;
    const std::optional<std::string> oldDirs = dirs ? std::optional<std::string>(dirs) : std::nullopt;
    setenv("XDG_DATA_HOME", "/data/home", 1);
    // Only absolute folders count, so relative/b and the empty part between the two colons are
    // dropped. Each remaining one gets /applications added, after the home folder.
    setenv("XDG_DATA_DIRS", "/data/a:relative/b::/data/c", 1);
    EXPECT_EQ(XdgWorkspace::applicationDirsFromEnvironment(),
              (std::vector<fs::path>{"/data/home/applications", "/data/a/applications", "/data/c/applications"}));
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(XdgWorkspace::applicationDirsFromEnvironment(),
              (std::vector<fs::path>{"/data/home/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    // The environment belongs to the whole test process, so both variables are put back, or unset
    // if they were not set before. The checks above use EXPECT so that a failure still reaches
    // these lines.
    oldHome ? setenv("XDG_DATA_HOME", oldHome->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    oldDirs ? setenv("XDG_DATA_DIRS", oldDirs->c_str(), 1) : unsetenv("XDG_DATA_DIRS");
}

// Builds a viewable window, by default managed and on the normal layer. An empty pid stands for a
// window whose process is not known.
WindowInfo window(std::uint32_t id, std::optional<std::int32_t> pid, std::string appId, std::string instance,
                  std::string wmClass, std::int32_t layer = kNormalLayer, bool managed = true) {
    WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.appId = std::move(appId);
    w.wmInstance = std::move(instance);
    w.wmClass = std::move(wmClass);
    w.layer = layer;
    w.managed = managed;
    w.viewable = true;
    return w;
}

class RunningApplications : public ::testing::Test {
protected:
    // Runs after the members are constructed, so scan_ already exists when these files are
    // written. That works because the workspace reads the folders when it is asked, not when it is
    // built.
    void SetUp() override {
        tree_.write("first", "org.example.Editor.desktop",
                    entry("Editor", "Name[de]=Bearbeiter\nName[zh_CN]=编辑器\nName[zh_TW]=編輯器\nName[pt_BR]=Editor BR\n"
                                    "Name[pt]=Editor PT\n"));
        tree_.write("first", "browser.desktop", entry("Browser", "StartupWMClass=Browser-main\n"));
        tree_.write("first", "xterm.desktop", entry("XTerm"));
        tree_.write("first", "helper.desktop", entry("Helper", "StartupWMClass=helper-instance\nNoDisplay=true\n"));
    }

    // Finds a process in a state and returns null if it is not there. The pointer refers into s
    // and is good only as long as s is.
    const RunningApplication* app(const WorkspaceState& s, std::int32_t pid) {
        for (const auto& a : s.applications)
            if (a.pid == pid) return &a;
        return nullptr;
    }

    // Must stay before scan_, which takes its folders from it.
    EntryTree tree_;
    Scan scan_{tree_};
};

TEST_F(RunningApplications, BundleIdsAndNames) {
    // Eight windows give six applications: 1 and 8 share process 10, and 7 has no process. Window
    // 2 reaches browser.desktop through StartupWMClass, because its class differs from the entry's
    // id. Window 4 fits no entry, so its class serves as both id and name.
    scan_.windows.setWindows({
        window(1, 10, "org.example.Editor", "editor", "Editor"),
        window(2, 20, "Browser-main", "navigator", "Browser-main"),
        window(3, 30, "XTerm", "xterm", "XTerm"),
        window(4, 40, "Unknown", "unknown", "Unknown"),
        window(5, 50, "Helper", "helper-instance", "Helper"),
        // The app id beats another entry's StartupWMClass.
        window(6, 60, "xterm", "x", "Browser-main"),
        window(7, std::nullopt, "org.example.Editor", "editor", "Editor"),
        window(8, 10, "org.example.Editor", "editor", "Editor"),
    });
    const auto s = scan_.workspace.state("en");
    ASSERT_EQ(s.applications.size(), 6u) << "one per process; a window of no known process belongs to none";
    struct Expected {
        std::int32_t pid;
        const char* bundleId;
        const char* name;
    } expected[] = {
        {10, "org.example.Editor", "Editor"}, {20, "browser", "Browser"}, {30, "xterm", "XTerm"},
        {40, "Unknown", "Unknown"},           {50, "helper", "Helper"},   {60, "xterm", "XTerm"},
    };
    // Compared by position, so the order of the applications is checked along with their content.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& a = s.applications[i];
        EXPECT_EQ(a.pid, expected[i].pid) << "in the order of their first windows";
        EXPECT_EQ(a.bundleId, expected[i].bundleId) << a.pid;
        EXPECT_EQ(a.name, expected[i].name) << a.pid;
        EXPECT_EQ(a.englishName, expected[i].name) << a.pid;
        EXPECT_FALSE(a.hidden);
        EXPECT_TRUE(a.regular);
    }
    EXPECT_EQ(s.applications[0].windows, (std::vector<std::uint32_t>{1, 8}));
    EXPECT_EQ(s.applications[1].entryPath, (tree_.dir("first") / "browser.desktop").string());
    EXPECT_FALSE(s.applications[3].entryPath);
    // One call to state takes one snapshot, so everything in the result describes the same moment.
    EXPECT_EQ(scan_.windows.snapshotCount(), 1);
}

TEST_F(RunningApplications, NameInTheUiLanguage) {
    scan_.windows.setWindows({window(1, 10, "org.example.Editor", "editor", "Editor")});
    // A language without an exact name falls back step by step: de-AT takes de, and pt-PT takes pt
    // because there is no pt_PT. The script tags are matched to regions, zh-Hans to zh_CN and
    // zh-Hant to zh_TW. fr and an empty language end at the plain Name.
    struct Case {
        const char* language;
        const char* name;
    } cases[] = {
        {"de", "Bearbeiter"},   {"de-AT", "Bearbeiter"}, {"zh-Hans", "编辑器"}, {"zh-Hant", "編輯器"},
        {"pt-BR", "Editor BR"}, {"pt-PT", "Editor PT"},  {"fr", "Editor"},      {"", "Editor"},
    };
    for (const auto& c : cases) {
        const auto s = scan_.workspace.state(c.language);
        ASSERT_EQ(s.applications.size(), 1u);
        EXPECT_EQ(s.applications[0].name, c.name) << c.language;
        EXPECT_EQ(s.applications[0].englishName, "Editor") << c.language;
    }
}

TEST_F(RunningApplications, RegularWindowsDecideTheMatchAndTheKind) {
    // Process 10 has two windows that point to different entries. The unmanaged menu in front
    // names xterm, but the managed normal window behind it decides, so the result is browser. Both
    // windows are still listed under the process, in their order from front to back.
    scan_.windows.setWindows({
        // A menu of the browser's process stands in front; its own window says which entry it is.
        window(1, 10, "xterm", "menu", "XTerm", kNativeMenuLayer, false),
        window(2, 10, "Browser-main", "navigator", "Browser-main"),
        window(3, 20, "Panel", "panel", "Panel", kDockLayer),
        window(4, 30, "", "", "", kNormalLayer, false),
    });
    const auto s = scan_.workspace.state("en");
    ASSERT_EQ(s.applications.size(), 3u);
    EXPECT_EQ(app(s, 10)->bundleId, "browser");
    EXPECT_TRUE(app(s, 10)->regular);
    EXPECT_EQ(app(s, 10)->windows, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(app(s, 20)->bundleId, "Panel");
    EXPECT_FALSE(app(s, 20)->regular) << "a dock is no application window";
    EXPECT_FALSE(app(s, 30)->regular) << "nor an override-redirect one";
    // This window names no class at all, so the id and the name stay empty and nothing is made up
    // for them.
    EXPECT_EQ(app(s, 30)->bundleId, "");
    EXPECT_EQ(app(s, 30)->name, "");
}

TEST_F(RunningApplications, FrontmostAndTrust) {
    scan_.windows.setWindows({window(1, 10, "a", "a", "A"), window(2, 20, "b", "b", "B")});
    EXPECT_FALSE(scan_.workspace.state("en").frontmost) << "no active window";
    // The focused window is looked up in the window list and its owner reported, so window 2 gives
    // process 20. An id that is not in the list gives no frontmost process.
    scan_.control.setFocused(2);
    EXPECT_EQ(scan_.workspace.state("en").frontmost, 20);
    scan_.control.setFocused(99);
    EXPECT_FALSE(scan_.workspace.state("en").frontmost) << "an active window not in the list";
    EXPECT_FALSE(scan_.workspace.state("en").accessibilityTrusted);
    // Changed between two calls on the same workspace, which shows that the permission is asked
    // for anew each time a state is built.
    scan_.permissions.accessibility = true;
    EXPECT_TRUE(scan_.workspace.state("en").accessibilityTrusted);
}

// Under the suite's window manager: xwin windows of known classes, owners from the server.
TEST(WorkspaceX11, RunningApplicationsOfRealWindows) {
    auto conn = XConnection::open();
    ASSERT_TRUE(conn) << "no X server at DISPLAY";
    EntryTree tree;
    tree.write("first", "quorvi-test-viewer.desktop",
               entry("Viewer", "StartupWMClass=QuorviViewer\nName[de]=Betrachter\n"));
    X11WindowServer server(*conn);
    X11WindowControl control(*conn);
    FakeHostPermissions permissions;
    XdgWorkspace workspace(server, control, permissions, tree.dirs());
    xtest::XWin viewer({"--class", "viewer,QuorviViewer", "--title", "viewer", "--geometry", "200x150+10+10"});
    xtest::XWin other({"--class", "other,QuorviOther", "--title", "other", "--geometry", "200x150+250+10"});
    // Both windows have to be under the window manager before one is activated, since the manager
    // is what carries the activation out.
    ASSERT_TRUE(xtest::managedWindow(server, viewer.id()));
    ASSERT_TRUE(xtest::managedWindow(server, other.id()));
    ASSERT_TRUE(control.activate(other.id()));
    // Filled inside the wait and kept, so the checks below look at the very state in which the
    // frontmost process was right.
    WorkspaceState s;
    ASSERT_TRUE(xtest::waitFor([&] {
        s = workspace.state("de");
        return s.frontmost == other.pid();
    })) << "the activated window's owner is frontmost";
    const RunningApplication* v = nullptr;
    const RunningApplication* o = nullptr;
    for (const auto& a : s.applications) {
        if (a.pid == viewer.pid()) v = &a;
        if (a.pid == other.pid()) o = &a;
    }
    ASSERT_TRUE(v && o);
    // The class QuorviViewer matches the entry's StartupWMClass, so the id comes from the file
    // name and the name from Name[de], as the state was requested for "de".
    EXPECT_EQ(v->bundleId, "quorvi-test-viewer");
    EXPECT_EQ(v->name, "Betrachter");
    EXPECT_EQ(v->englishName, "Viewer");
    EXPECT_TRUE(v->regular);
    EXPECT_EQ(v->windows, std::vector<std::uint32_t>{viewer.id()});
    // No entry in the tree fits this window, so its class takes the place of both the id and the
    // name.
    EXPECT_EQ(o->bundleId, "QuorviOther");
    EXPECT_EQ(o->name, "QuorviOther");
    EXPECT_TRUE(o->regular);
}

// Another user's window on this display: listed with its owner, whose user the process table tells
// (the server's owner pid, not the window's own claim), so that sharing can leave it out.
TEST(WorkspaceX11, AnotherUsersWindowIsTold) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    auto conn = XConnection::open();
    ASSERT_TRUE(conn) << "no X server at DISPLAY";
    X11WindowServer server(*conn);
    X11WindowControl control(*conn);
    FakeHostPermissions permissions;
    EntryTree tree;
    // The tree is left empty, so no entry can match and the application is expected under its
    // window class.
    XdgWorkspace workspace(server, control, permissions, tree.dirs());
    // It claims to be this process in _NET_WM_PID.
    nettest::LineProcess stranger({"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "--inh-caps",
                                   "+dac_override", "--ambient-caps", "+dac_override", "--", QUORVI_XWIN, "--class",
                                   "stranger,QuorviStranger", "--net-wm-pid", std::to_string(getpid())});
    const auto line = stranger.expect("mapped ", std::chrono::seconds(10));
    ASSERT_TRUE(line) << "the other user's xwin did not map its window";
    // The line reads "mapped " followed by the window id in hex. 7 is the length of that word with
    // its space, and base 16 accepts the digits with or without a 0x prefix.
    const auto id = static_cast<std::uint32_t>(std::stoul(line->substr(7), nullptr, 16));
    ASSERT_TRUE(xtest::managedWindow(server, id));
    const auto s = workspace.state("en");
    const RunningApplication* found = nullptr;
    // Searched by window id, because the owner's pid is what this test has yet to establish.
    for (const auto& a : s.applications)
        for (std::uint32_t w : a.windows)
            if (w == id) found = &a;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundleId, "QuorviStranger");
    // The window claims the pid of this test process, so getting that number back would mean the
    // claim had been believed.
    EXPECT_NE(found->pid, getpid());
    // The user is looked up from the pid in the state, and has to be 65534, the id that setpriv
    // was told to switch to.
    const auto owner = ProcProcessTable().process(found->pid);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->uid, 65534u);
}

}  // namespace
}  // namespace quorvi::app::platform
