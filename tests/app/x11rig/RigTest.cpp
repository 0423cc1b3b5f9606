// The test rig itself (tests/app/support/xenv): windows map at once, the sound server has its sink,
// Xorg has two monitors, and nothing of a rig outlives it.
#include "app/platform/linux/RandrScreens.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace quorvi::app::platform {
namespace {

using namespace std::chrono_literals;

const std::string kXenv = QUORVI_SOURCE_DIR "/tests/app/support/xenv";

// Options go before `--` and the script after it as one argument: {"--wm"} with "exit 0" gives
// `xenv --wm -- sh -c "exit 0"`.
std::vector<std::string> xenv(std::vector<std::string> options, const std::string& script) {
    std::vector<std::string> argv{kXenv};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "sh", "-c", script});
    return argv;
}

// The live processes (zombies have ended) of the process groups `groups`.
std::vector<pid_t> liveIn(const std::set<pid_t>& groups) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names in /proc are processes; entries such as `self` are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read, and then simply does not count.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or `)`, so the fields
        // are taken after the last one. From `7 (a) b) S 1 7` this leaves ` S 1 7`: state S,
        // parent 1, group 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0, group = 0;
        if (rest >> state >> parent >> group && state != "Z" && groups.contains(group)) out.push_back(std::stoi(name));
    }
    return out;
}

TEST(XRig, WindowMappedAtOnceMapsInTwentyStarts) {
    for (int start = 0; start < 20; ++start) {
        // Each round starts a fresh rig, which is destroyed before the next one begins. `exec`
        // puts xwin in the shell's place, so its `mapped` line reaches the test directly.
        nettest::LineProcess rig(xenv({"--wm"}, "exec " QUORVI_XWIN " --title at-once"));
        ASSERT_TRUE(rig.expect("mapped ", 30s)) << "start " << start << ": the window was never mapped";
    }
}

// One way for a rig to end, given as the parameter of the test below; `what` labels its failure
// message.
struct Ending {
    const char* what;
    const char* last;  // the script's last command
    bool killRig;  // the rig itself is killed (else the test command kills itself)
};

class XRigEnding : public ::testing::TestWithParam<Ending> {};

// The script prints the display, the helper groups, the sinks and `ready`, and the test reads them
// in that order. The groups and the socket must be noted while the rig still runs, because after
// its end there is nothing left to ask.
TEST_P(XRigEnding, NothingOfTheRigIsLeft) {
    const std::string script =
        "echo display $DISPLAY; echo groups $XENV_HELPER_GROUPS; pactl list short sinks; echo ready; ";
    auto rig = std::make_unique<nettest::LineProcess>(
        xenv({"--wm", "--panel", "--pulse"}, script + GetParam().last));
    auto display = rig->expect("display ", 30s);
    ASSERT_TRUE(display) << "the rig did not start within 30 s";
    const std::string name = display->substr(8);
    auto groupLine = rig->expect("groups ", 5s);
    ASSERT_TRUE(groupLine);
    std::set<pid_t> groups;
    std::istringstream in(groupLine->substr(7));
    for (pid_t g; in >> g;) groups.insert(g);
    bool sink = false;
    // The list ends at `ready`, or when no line comes within 5 s, so a silent rig cannot hang the
    // test.
    for (auto line = rig->read_line(5s); line && *line != "ready"; line = rig->read_line(5s))
        sink = sink || line->find("xenv_speakers") != std::string::npos;
    EXPECT_TRUE(sink) << "pactl listed no xenv_speakers sink";
    EXPECT_EQ(groups.size(), 5u) << "the server, openbox, tint2, pulseaudio and parec";
    // At least, not exactly: five groups can hold more than five processes, since a helper may
    // have children in its group.
    EXPECT_GE(liveIn(groups).size(), 5u);
    // The display name loses its colon: `:7` has the socket /tmp/.X11-unix/X7.
    const std::string socket = "/tmp/.X11-unix/X" + name.substr(1);
    ASSERT_TRUE(std::filesystem::exists(socket));
    // Once the rig's server is gone, another test's server may take the same display number and
    // make a socket of its own at that path: the rig's socket is the one made when it started.
    const auto made = std::filesystem::last_write_time(socket);
    // The overload with an error code does not throw for a missing file; an error here means the
    // socket is gone. A socket with another time belongs to a later server and does not count
    // either.
    const auto rigSocketLeft = [&] {
        std::error_code error;
        const auto now = std::filesystem::last_write_time(socket, error);
        return !error && now == made;
    };

    if (GetParam().killRig) {
        rig.reset();  // SIGKILL to the rig's process group
    } else {
        // This line ends the script's `read go`, after which the shell kills itself. The expected
        // status is 128 + 9 = 137.
        rig->write_line("go");
        EXPECT_EQ(rig->wait_exit(20s), 128 + SIGKILL) << "xenv exits with the killed command's status";
    }
    // Processes and socket may vanish at different moments, so both are polled together until
    // neither is left.
    EXPECT_TRUE(xtest::waitFor([&] { return liveIn(groups).empty() && !rigSocketLeft(); }, 15s))
        << GetParam().what << ": " << liveIn(groups).size() << " helper processes left, display socket "
        << (rigSocketLeft() ? "left" : "gone");
}

// The first script waits in `read` until the test has taken its notes. The second sleeps so that
// its command is still running when the rig is killed.
INSTANTIATE_TEST_SUITE_P(Endings, XRigEnding,
                         ::testing::Values(Ending{"test command killed", "read go; kill -KILL $$", false},
                                           Ending{"rig killed", "exec sleep 60", true}));

TEST(XRig, XorgHasTwoMonitorsAsRandrSays) {
    nettest::LineProcess rig(
        xenv({"--xorg", "--size", "1600x900"}, "echo display $DISPLAY; xrandr --listmonitors; echo end; exec sleep 60"));
    auto display = rig.expect("display ", 30s);
    ASSERT_TRUE(display) << "Xorg with the dummy driver did not start within 30 s";
    // " 0: +*DUMMY0 1600/423x900/238+0+0  DUMMY0"
    const std::regex monitor(R"(^\s*\d+: \S+ (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))");
    std::vector<ScreenInfo> listed;
    for (auto line = rig.read_line(10s); line && *line != "end"; line = rig.read_line(10s)) {
        std::smatch m;
        // The captures come as width, height, x, y, but ScreenInfo takes the position first: the
        // sample line above gives 0, 0, 1600, 900. Lines that do not match, such as the heading,
        // are skipped.
        if (std::regex_search(*line, m, monitor))
            listed.push_back(ScreenInfo{0, false, std::stod(m[3]), std::stod(m[4]), std::stod(m[1]), std::stod(m[2])});
    }
    ASSERT_EQ(listed.size(), 2u) << "xrandr --listmonitors";
    EXPECT_EQ(listed[0].width, 1600);
    EXPECT_EQ(listed[0].height, 900);
    const auto screens = RandrScreens(display->substr(8)).activeScreens();
    ASSERT_EQ(screens.size(), listed.size());
    // Screens are compared index by index, so RandrScreens must give them in the order xrandr
    // lists them, not just the same set.
    for (std::size_t i = 0; i < screens.size(); ++i) {
        EXPECT_EQ(screens[i].x, listed[i].x) << i;
        EXPECT_EQ(screens[i].y, listed[i].y) << i;
        EXPECT_EQ(screens[i].width, listed[i].width) << i;
        EXPECT_EQ(screens[i].height, listed[i].height) << i;
    }
    EXPECT_TRUE(screens[0].main);
}

// What a rig's command saw: each display's size (xdpyinfo) and whether a window manager runs there,
// the second display's name, the helpers' groups, and (nested) the rig's windows on the caller's
// display.
struct RigLook {
    // Keyed by display name, with sizes as text such as `1280x720`.
    std::map<std::string, std::string> sizes;
    std::set<std::string> managed;
    std::string second;
    std::set<pid_t> groups;
    // Stays -1 when the script printed no `nested` line, which tells that apart from a count of 0.
    int nestedWindows = -1;
};

std::string lookScript(const std::string& caller = {}) {
    // look() prints `size :5 1280x720` for a display, and `managed :5` if its root window names a
    // window manager's check window. It runs once for each of the two displays.
    std::string script =
        "look() { echo size $1 $(xdpyinfo -display $1 | sed -n 's/ *dimensions: *\\([0-9x]*\\) .*/\\1/p'); "
        "xprop -display $1 -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && echo managed $1; }; "
        "look $DISPLAY; look $XENV_SECOND_DISPLAY; echo second $XENV_SECOND_DISPLAY; "
        "echo groups $XENV_HELPER_GROUPS; ";
    // Counts the windows in the caller's tree whose quoted title begins with `xenv: `. The
    // caller's name is written into the script because $DISPLAY there names the rig's own display.
    if (!caller.empty())
        script += "echo nested $(xwininfo -display " + caller + " -root -tree | grep -c '\"xenv: '); ";
    // `read` keeps the rig up while the test looks at it. At end of input `read` itself fails, so
    // `exit 0` supplies the status that endRig() expects.
    return script + "echo end; read line; exit 0";
}

RigLook readLook(nettest::LineProcess& rig) {
    RigLook look;
    // The first line gets the longer wait because it includes the start of the whole rig.
    for (auto line = rig.read_line(40s); line && *line != "end"; line = rig.read_line(10s)) {
        std::istringstream in(*line);
        std::string word, value;
        in >> word >> value;
        // The entry is made even if no size follows, so a display that could not be queried is
        // still counted and then fails the size comparison with an empty text.
        if (word == "size") in >> look.sizes[value];
        else if (word == "managed") look.managed.insert(value);
        else if (word == "second") look.second = value;
        else if (word == "nested") look.nestedWindows = std::stoi(value);
        else if (word == "groups") {
            // The first group already went into `value`; the loop takes the rest.
            look.groups.insert(std::stoi(value));
            for (pid_t g; in >> g;) look.groups.insert(g);
        }
    }
    return look;
}

// The command ends (its input closes), and with it the rig.
void endRig(nettest::LineProcess& rig, const RigLook& look) {
    EXPECT_EQ(rig.finish(30s), 0);
    // The groups come from readLook(), which therefore has to run before this.
    EXPECT_TRUE(xtest::waitFor([&] { return liveIn(look.groups).empty(); }, 15s)) << "helpers outlived the rig";
}

TEST(XRig, SecondDisplayHasItsOwnSizeAndWindowManager) {
    nettest::LineProcess rig(xenv({"--wm", "--size", "1280x720", "--second-display", "1024x600"}, lookScript()));
    const RigLook look = readLook(rig);
    ASSERT_FALSE(look.second.empty()) << "XENV_SECOND_DISPLAY was not set";
    // The map is keyed by name, so two looks at the same display would leave one entry.
    ASSERT_EQ(look.sizes.size(), 2u) << "two distinct displays";
    for (const auto& [name, size] : look.sizes) {
        EXPECT_EQ(size, name == look.second ? "1024x600" : "1280x720") << name;
        EXPECT_TRUE(look.managed.contains(name)) << name << " has no window manager";
    }
    EXPECT_EQ(look.groups.size(), 4u) << "two servers, two openboxes";
    endRig(rig, look);
}

TEST(XRig, NestedDisplaysAreWindowsOnTheCallersDisplay) {
    // The caller's display: a server of the test's own.
    nettest::LineProcess outer({"Xvfb", "-displayfd", "1", "-screen", "0", "2700x1000x24", "-nolisten", "tcp"});
    const auto number = outer.read_line(30s);
    ASSERT_TRUE(number) << "the outer Xvfb gave no display number";
    const std::string caller = ":" + *number;
    // `env` hands the outer display to xenv alone, leaving the test's own environment unchanged.
    std::vector<std::string> argv{"env", "DISPLAY=" + caller, kXenv, "--nested", "--wm", "--size", "1280x800",
                                  "--second-display", "1200x700", "--", "sh", "-c", lookScript(caller)};
    nettest::LineProcess rig(argv);
    const RigLook look = readLook(rig);
    ASSERT_EQ(look.sizes.size(), 2u);
    EXPECT_FALSE(look.sizes.contains(caller)) << "the command runs on displays of its own";
    for (const auto& [name, size] : look.sizes) {
        EXPECT_EQ(size, name == look.second ? "1200x700" : "1280x800") << name;
        EXPECT_TRUE(look.managed.contains(name)) << name << " has no window manager";
    }
    EXPECT_EQ(look.nestedWindows, 2) << "each display is a window on the caller's";
    endRig(rig, look);
}

}  // namespace
}  // namespace quorvi::app::platform
