// The host application list's costs, each beside its goal (a plain program, run under xenv:
// tests/app/support/xenv --wm -- build/bench/app/bench_applist):
// - the list of 20 running applications of 3 windows each, icons cached: p50 and p99, goal 8 ms;
// - the first list with the installed applications, 200 desktop entries with theme icons, read by a
//   fresh catalog and workspace: p50, goal 250 ms;
// - a window's 256 x 256 _NET_WM_ICON read and encoded as a 128-pixel PNG in Base64: p50, goal 2 ms;
// - the anchor, in the same run: ImageMagick's `convert` of the same icon (a PNG file) to a 128-pixel
//   PNG; ours is to take at most 0.2 of its time.
// The applications are a copy of this program (another file: the list leaves out processes of its
// own executable), each mapping 3 windows (bench_applist --child).
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/platform/linux/XdgWorkspace.hpp"
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/sharing/HostAppLibraryCatalog.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"

#include <QGuiApplication>
#include <QImage>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

// Measures what the host pays to list applications and to encode their icons, with real client
// processes on a live X server. main writes a throwaway data folder of desktop entries and icons,
// points the XDG variables at it, and starts copies of this executable through startChild, each of
// which runs runChild. Once the catalog lists them all with their windows, the timed stages
// follow: repeated lists, first lists by fresh catalogs, icon encoding, and the external converter
// as a yardstick. A missed goal is only printed, while a failed step ends the program with status
// 1. At the end the children are let go and the folder is removed.
extern char** environ;

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kApplications = 20;
// Used on both sides: a child maps this many windows, and main waits until each application is
// listed with exactly this many.
constexpr int kWindowsEach = 3;
constexpr int kInstalled = 200;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// `values` must hold at least one entry. Takes the sorted value at index p * size, cut to a whole
// number: for 200 lists p99 is index 198, the second largest, and for 10 rounds p50 is index 5.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* what, double value, const char* goal, bool met) {
    std::printf("%-64s %10.3f ms goal %-10s %s\n", what, value, goal, met ? "met" : "MISSED");
    // Into a pipe or a file stdout is buffered in blocks; flushing shows each row while the later
    // stages still run.
    std::fflush(stdout);
}

// One application: 3 windows of class BenchApp<N>, a 48-pixel icon each; prints "mapped" once they
// are mapped and runs until its standard input closes.
int runChild(int index) {
    auto conn = platform::XConnection::open();
    if (!conn) return 1;
    xcb_connection_t* c = conn->get();
    // _NET_WM_ICON is width, height, then ARGB pixels, here 2 + 2,304 = 2,306 words. resize fills
    // only the new words, so the two sizes stay. The colour differs by index and leaves the alpha
    // byte at 0xFF: the largest, 19 * 9973 = 189,487, fits in the lower 24 bits.
    std::vector<std::uint32_t> icon{48, 48};
    icon.resize(2 + 48 * 48, 0xFF000000u | static_cast<std::uint32_t>(index * 9973));
    // WM_CLASS is two strings, instance and class, each ended by a NUL. The NULs are appended as
    // characters, because one inside a literal would end it when it is added to a string.
    const std::string klass = "benchapp" + std::to_string(index) + '\0' + "BenchApp" + std::to_string(index) + '\0';
    for (int w = 0; w < kWindowsEach; ++w) {
        const xcb_window_t id = xcb_generate_id(c);
        const std::uint32_t values[] = {conn->screen()->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, conn->root(), 20 + 30 * index, 20 + 20 * w, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, conn->screen()->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(klass.size()), klass.data());
        const std::string title = "window " + std::to_string(w);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, conn->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(icon.size()), icon.data());
        xcb_map_window(c, id);
    }
    // A round trip: the server has the windows.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // endl flushes; without that the word would stay in this process's buffer and startChild would
    // wait in fgets.
    std::cout << "mapped" << std::endl;
    std::string line;
    // Blocks until the parent closes its end or exits. The connection has to stay open meanwhile,
    // since the X server destroys a client's windows when its connection closes.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// A running child and the parent's ends of its pipes: closing `in` tells it to exit, and `out`
// brings its "mapped" line. Nothing here is released by itself; main closes both and reaps `pid`.
struct Child {
    pid_t pid = 0;
    FILE* in = nullptr;
    FILE* out = nullptr;
};

// Starts `program` as child number `index` and returns only after its "mapped" line, so its
// windows are on the server by then and the children start one after another. Returns nothing when
// a pipe, the spawn or that line fails.
std::optional<Child> startChild(const std::string& program, int index) {
    int toChild[2], fromChild[2];
    // Close-on-exec: no other child holds this one's input open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors dup2 makes don't inherit close-on-exec, so these two ends survive the exec
    // as standard input and output while the originals close.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // argv wants pointers to writable characters, so the arguments live in strings of their own
    // until posix_spawn returns.
    std::string self = program, flag = "--child", number = std::to_string(index);
    char* argv[] = {self.data(), flag.data(), number.data(), nullptr};
    Child child;
    const int rc = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept the writing end of fromChild, fgets would
    // never see end of file from a child that died before printing.
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) return std::nullopt;
    child.in = fdopen(toChild[1], "w");
    child.out = fdopen(fromChild[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, child.out) || std::strncmp(line, "mapped", 6) != 0) return std::nullopt;
    return child;
}

// Never asked for here.
class NoActions final : public HostAppActions {
public:
    void openNewWindow(const std::string&, std::int32_t) override { std::abort(); }
    void closeWindowSafely(std::uint32_t, std::int32_t) override { std::abort(); }
    void quitApplication(const std::string&, std::int32_t, bool) override { std::abort(); }
};

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before all set-up, so a child makes no data folder and no Qt application.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return runChild(std::atoi(argv[2]));
    // 200 installed applications with theme icons, in data folders of their own.
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("bench-applist-" + std::to_string(getpid()));
    const auto icons = data / "share" / "icons" / "hicolor";
    // An icon theme's index.theme has to name the folders that hold its icons; 48x48/apps is the
    // one filled below.
    writeFile(icons / "index.theme", "[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nDirectories=48x48/apps\n\n"
                                     "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
    for (int i = 0; i < kInstalled; ++i) {
        // One id names the desktop file, its Icon key and the PNG, which is how an entry leads to
        // its icon.
        const std::string id = "org.quorvi.bench.Installed" + std::to_string(i);
        QImage image(48, 48, QImage::Format_ARGB32);
        // A colour of its own for each icon: i * 7919 reaches at most 1,575,881, well within 24
        // bits, so none repeats.
        image.fill(QColor::fromRgb(static_cast<QRgb>(0xFF000000u | static_cast<std::uint32_t>(i * 7919))));
        std::filesystem::create_directories(icons / "48x48" / "apps");
        image.save(QString::fromStdString((icons / "48x48" / "apps" / (id + ".png")).string()), "PNG");
        writeFile(data / "share" / "applications" / (id + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=Installed " + std::to_string(i) + "\nIcon=" + id +
                      "\nExec=/bin/true\n");
    }
    // Set before the workspaces exist, so the entries they read come from this folder and not from
    // the machine, whose number of installed applications would change the figures.
    setenv("XDG_DATA_DIRS", (data / "share").c_str(), 1);
    setenv("XDG_DATA_HOME", (data / "home").c_str(), 1);
    // Keeps Qt off the X server; the windows and icons measured go through the separate
    // XConnection.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);

    auto conn = platform::XConnection::open();
    if (!conn) {
        std::fprintf(stderr, "bench_applist: no X server\n");
        return 1;
    }
    const auto program = data / "bench_applist_app";
    // /proc/self/exe is the running program, wherever it was started from.
    std::filesystem::copy_file("/proc/self/exe", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::vector<Child> children;
    for (int i = 0; i < kApplications; ++i) {
        auto child = startChild(program.string(), i);
        if (!child) {
            std::fprintf(stderr, "bench_applist: an application did not map its windows\n");
            return 1;
        }
        children.push_back(*child);
    }
    platform::X11WindowServer windows(*conn);
    platform::X11WindowControl control(*conn);
    const platform::RandrScreens screens(*conn);
    platform::ProcProcessTable processes;
    CallLog calls;
    FakeMobileViewportCoordinator viewport(calls);
    NoActions actions;
    struct NoPermissions final : platform::HostPermissions {
        bool accessibilityTrusted() override { return true; }
        bool screenCapturePreflight() override { return true; }
        bool probeCaptureContent() override { return true; }
    } permissions;
    // Only the workspace differs between catalogs, so a new workspace with a new catalog gives a
    // first list, while the window server and the process table are shared.
    const auto makeCatalog = [&](platform::Workspace& workspace) {
        return std::make_unique<HostAppLibraryCatalog>(HostAppLibraryCatalog::Dependencies{
            .windows = windows,
            .workspace = workspace,
            .processes = processes,
            .screens = screens,
            .viewport = viewport,
            .actions = actions,
            .clock = SteadyClock::system(),
            .accessibilityTrusted = [] { return true; },
            .uiLanguage = [] { return std::string("en"); },
            .hostName = "bench",
            .desktopImage = std::nullopt,
            .selfPID = static_cast<std::int32_t>(getpid()),
            .selfBundleID = "quorvi",
            .searchPath = {"/usr/bin", "/bin"},
            .capturePermitted = [] { return true; },
        });
    };
    // Every application's windows managed and listed before the rounds begin.
    platform::XdgWorkspace workspace(windows, control, permissions);
    auto catalog = makeCatalog(workspace);
    // Polled, since the window manager takes up new windows in its own time. These lists also warm
    // the catalog that is timed next, which is why its icons count as cached.
    const auto deadline = Clock::now() + 20s;
    std::size_t listed = 0;
    while (Clock::now() < deadline) {
        std::size_t count = 0;
        // The comparison adds 1 or 0, so an application with only some of its windows listed
        // doesn't count yet.
        for (const auto& app : catalog->buildAppList(false, 0)) count += app.window_count == kWindowsEach;
        listed = count;
        if (listed >= kApplications) break;
        std::this_thread::sleep_for(50ms);
    }
    if (listed < kApplications) {
        std::fprintf(stderr, "bench_applist: only %zu of %d applications listed with their windows\n", listed,
                     kApplications);
        for (const auto& app : catalog->buildAppList(false, 0))
            std::fprintf(stderr, "  %s: %u windows\n", app.bundle_id.c_str(), app.window_count);
        return 1;
    }
    std::vector<double> lists;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        const auto apps = catalog->buildAppList(false, 0);
        lists.push_back(millis(Clock::now() - t0));
        // Expects the 20 applications and at least one entry more; the time of a shorter list
        // would say nothing about the goal.
        if (apps.size() < kApplications + 1) return 1;
    }
    report("list of 20 applications x 3 windows, icons cached: p50", percentile(lists, 0.5), "8 ms",
           percentile(lists, 0.5) <= 8);
    report("list of 20 applications x 3 windows, icons cached: p99", percentile(lists, 0.99), "8 ms",
           percentile(lists, 0.99) <= 8);

    std::vector<double> firsts;
    for (int i = 0; i < 10; ++i) {
        // Both objects are built before the clock starts, so the figure holds what the first
        // buildAppList call does and not their construction.
        platform::XdgWorkspace fresh(windows, control, permissions);
        auto first = makeCatalog(fresh);
        const auto t0 = Clock::now();
        const auto apps = first->buildAppList(true, 0);
        firsts.push_back(millis(Clock::now() - t0));
        // 20 running, 200 installed and one more: below 221 entries the data folder was not read
        // in full, and the time would look too good.
        if (apps.size() < kApplications + kInstalled + 1) {
            std::fprintf(stderr, "bench_applist: %zu entries in the first list\n", apps.size());
            return 1;
        }
    }
    report("first list with 200 installed entries: p50", percentile(firsts, 0.5), "250 ms",
           percentile(firsts, 0.5) <= 250);

    // A 256-pixel icon on a window of our own.
    xcb_connection_t* c = conn->get();
    // Never mapped: only its icon property is read.
    const xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, conn->root(), 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      conn->screen()->root_visual, 0, nullptr);
    // Red is x, green is y and blue is x ^ y, so the pixel at x 3, y 5 is 0xFF030506. Neighbouring
    // pixels differ, which gives scaling and PNG compression more work than a flat colour would.
    std::vector<std::uint32_t> icon{256, 256};
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) icon.push_back(0xFF000000u | (x << 16) | (y << 8) | ((x ^ y) & 0xFF));
    // 65,538 words are 262,152 bytes, just over the 262,140 of a core X request; xcb switches to
    // the BIG-REQUESTS extension by itself for this.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, conn->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(icon.size()), icon.data());
    // Waits until the server has handled the property, so storing the icon is not part of the
    // first timed read.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<double> encoded;
    // Outlives the loop because the last image read is saved below as the converter's input, so
    // both sides work on the same picture.
    std::optional<QImage> read;
    for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        read = windows.windowIcon(own);
        const std::string b64 = IconCompositor::encodeIconToBase64PNG(read, 128);
        encoded.push_back(millis(Clock::now() - t0));
        if (b64.empty()) return 1;
    }
    const double ours = percentile(encoded, 0.5);
    report("256x256 _NET_WM_ICON -> 128-pixel PNG Base64: p50", ours, "2 ms", ours <= 2);

    const auto source = data / "icon256.png";
    const auto target = data / "icon128.png";
    read->save(QString::fromStdString(source.string()), "PNG");
    std::vector<double> anchor;
    // std::system goes through a shell, so the anchor's time includes starting the shell and the
    // converter and the reading and writing of files, none of which is in our figure.
    const std::string command = "/usr/bin/convert " + source.string() + " -resize 128x128 " + target.string();
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench_applist: failed: %s\n", command.c_str());
            return 1;
        }
        anchor.push_back(millis(Clock::now() - t0));
    }
    const double theirs = percentile(anchor, 0.5);
    std::printf("%-64s %10.3f ms\n", "anchor: convert 256 -> 128 PNG: p50", theirs);
    // A second bar beside the 2 ms goal: an anchor of 20 ms allows ours 4 ms, one of 5 ms only 1
    // ms.
    std::printf("%-64s %10.3f      goal <= 0.2 %s\n", "ours / anchor", ours / theirs, ours <= 0.2 * theirs ? "met" : "MISSED");

    // Closing `in` has to come before waitpid: it ends the child's getline loop, and without it
    // the wait would not return.
    for (auto& child : children) {
        std::fclose(child.in);
        std::fclose(child.out);
        waitpid(child.pid, nullptr, 0);
    }
    std::error_code ignored;
    // The error_code form doesn't throw when a file can't be removed, so a failed clean-up leaves
    // the exit status at 0.
    std::filesystem::remove_all(data, ignored);
    return 0;
}
