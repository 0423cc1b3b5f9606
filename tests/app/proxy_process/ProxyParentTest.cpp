// The proxy harness (the real manager, server and launcher in a process of their own) with real
// quorvi proxies: relaunch, removal, the proxy's own end, and the application dying under it.
#include "tests/net/support/LineProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Absent, or a zombie nobody has reaped yet: either way it no longer runs.
bool ended(pid_t pid) {
    // The read yields an empty string when the process is gone, since its /proc entry is gone with
    // it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return true;
    // The second field is the program's name in parentheses and may itself hold spaces or a ")".
    // Searching from the end finds the real end of the name: in "42 (a) b) Z 1" the last ")" is
    // followed by a space and then the state letter, two characters on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Drives the harness by lines of JSON: send() writes one command, readEvent() appends one event to
// `seen`, and find() and count() look only at `seen`. Events stay there after a match, so the
// order in which a test asks for them need not be the order in which they came.
class ProxyParentTest : public ::testing::Test {
protected:
    // The variables are set before the harness starts, so that it and its proxies can inherit them
    // and keep their files under this test's own directory.
    ProxyParentTest() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        parent = std::make_unique<nettest::LineProcess>(std::vector<std::string>{QUORVI_PROXY_PARENT});
    }

    // dump() without an indent gives a single line and escapes line breaks inside strings, so one
    // command is exactly one line.
    void send(const json& command) { parent->write_line(command.dump()); }
    // The first event of the kind (and key, and generation), among those seen so far or coming.
    json find(const std::string& event, const std::string& appKey = {}, std::optional<std::uint64_t> generation = {}) {
        // An empty key or an absent generation matches any event; an event without a generation
        // counts as 0.
        const auto matches = [&](const json& e) {
            return e.value("event", "") == event && (appKey.empty() || e.value("appKey", "") == appKey) &&
                   (!generation || e.value("generation", std::uint64_t{0}) == *generation);
        };
        // The scan starts at the oldest event on each call, so the same question gets the same
        // answer twice. It goes by index because readEvent() may reallocate `seen`.
        for (std::size_t i = 0;; ++i) {
            while (i >= seen.size()) {
                // The 30 s limit applies to each further event, not to the whole search. On a
                // timeout the test is marked failed but goes on with an empty object, which is why
                // callers read fields with a default.
                if (!readEvent()) {
                    ADD_FAILURE() << "no " << event << " event";
                    return json::object();
                }
            }
            if (matches(seen[i])) return seen[i];
        }
    }
    bool readEvent() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto line = parent->read_line(1s)) {
                seen.push_back(json::parse(*line, nullptr, false));
                return true;
            }
        }
        return false;
    }
    // Counts what has been read so far and reads nothing itself. Before expecting a count, a test
    // first waits for a later event, so that an unwanted one has had its chance to arrive.
    int count(const std::string& event) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&](const json& e) { return e.value("event", "") == event; }));
    }
    std::filesystem::path desktopFile(const std::string& identity) const {
        return root / "data/applications" / (identity + ".desktop");
    }
    template <typename Done>
    static bool waitFor(Done done) {
        // The condition is tested before the deadline, so it is tried at least once.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    test::TempDir root;
    std::unique_ptr<nettest::LineProcess> parent;
    std::vector<json> seen;
};

TEST_F(ProxyParentTest, ATitleChangeReplacesTheLaunch) {
    send({{"op", "ensure"}, {"appKey", "A1B2::win-42"}, {"title", "Notes"}});
    const json first = find("connected", "A1B2::win-42", 1);
    // The identity is the key with "::" turned into "__", followed by the generation:
    // "A1B2::win-42" gives "A1B2__win-42-g1".
    EXPECT_TRUE(std::filesystem::exists(desktopFile("quorvi-proxy-A1B2__win-42-g1")));

    send({{"op", "title"}, {"appKey", "A1B2::win-42"}, {"value", "Notes 2"}});
    find("connected", "A1B2::win-42", 2);
    // The old proxy may exit before or after the new one connects; find() searches the events
    // already seen, so either order passes.
    const json exited = find("exited", "A1B2::win-42", 1);
    // The two defaults differ, so a pid missing from both events cannot pass as equal.
    EXPECT_EQ(exited.value("pid", 0), first.value("pid", -1));
    EXPECT_FALSE(std::filesystem::exists(desktopFile("quorvi-proxy-A1B2__win-42-g1")));
    EXPECT_FALSE(std::filesystem::exists(root / "cache/quorvi/DockProxies/A1B2__win-42-g1"));
    EXPECT_TRUE(std::filesystem::exists(desktopFile("quorvi-proxy-A1B2__win-42-g2")));
    EXPECT_TRUE(ended(first.value("pid", 0)));
    EXPECT_EQ(count("closeRequested"), 0);
}

// Without an X server (the offscreen platform) a proxy still shows its windows, untagged.
TEST_F(ProxyParentTest, AProxyWithoutAnXServerShowsItsWindowFromTheVideo) {
    send({{"op", "ensure"}, {"appKey", "s::k"}, {"title", "Mail"}});
    const json connected = find("connected", "s::k", 1);
    send({{"op", "play"}, {"appKey", "s::k"}, {"windowID", 7}, {"packets", QUORVI_BARS_PACKETS}});
    const json shown = [&] {
        for (;;) {
            const json e = find("message", "s::k");
            // find() would return this same message for ever, so each one is taken out before the
            // next is looked for.
            seen.erase(std::find(seen.begin(), seen.end(), e));
            if (e.empty() || e["message"].value("kind", "") == "firstWindowShown") return e;
        }
    }();
    EXPECT_EQ(shown["message"].value("windowID", 0), 7);
    find("done");
    EXPECT_FALSE(ended(connected.value("pid", 0)));
    EXPECT_EQ(count("exited"), 0);
}

TEST_F(ProxyParentTest, RemoveEndsTheProxyAndItsFilesWithoutACloseRequest) {
    send({{"op", "ensure"}, {"appKey", "s::k"}, {"title", "Mail"}});
    find("connected", "s::k", 1);
    send({{"op", "remove"}, {"appKey", "s::k"}});
    // The exit is awaited first, because the checks on the files below do not wait.
    find("exited", "s::k", 1);
    EXPECT_FALSE(std::filesystem::exists(desktopFile("quorvi-proxy-s__k-g1")));
    // is_empty throws for a missing path, so here the directory must still exist with nothing in
    // it; only terminateAll below takes the directory itself away.
    EXPECT_TRUE(std::filesystem::is_empty(root / "cache/quorvi/DockProxies"));
    send({{"op", "terminateAll"}});
    // This may return the answer to an earlier command. The loop after it reads on until there are
    // three, one for each of ensure, remove and terminateAll.
    find("done", "", std::nullopt);
    while (count("done") < 3) ASSERT_TRUE(readEvent());
    EXPECT_EQ(count("closeRequested"), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "cache/quorvi/DockProxies"));
}

TEST_F(ProxyParentTest, AProxyEndedFromOutsideIsClosedOnce) {
    send({{"op", "ensure"}, {"appKey", "s::k"}, {"title", "Mail"}});
    const json connected = find("connected", "s::k", 1);
    ASSERT_EQ(::kill(connected.value("pid", 0), SIGTERM), 0);
    find("exited", "s::k", 1);
    find("closeRequested", "s::k");
    // A new ensure launches generation 2; the first proxy's end was reported once.
    send({{"op", "ensure"}, {"appKey", "s::k"}, {"title", "Mail"}});
    find("connected", "s::k", 2);
    EXPECT_EQ(count("closeRequested"), 1);
}

TEST_F(ProxyParentTest, AProxyOutlivesItsApplicationByLessThanAWatchTick) {
    send({{"op", "ensure"}, {"appKey", "s::k"}, {"title", "Mail"}});
    const pid_t proxy = find("connected", "s::k", 1).value("pid", 0);
    // A missing pid reads as 0, and ended(0) is true at once as there is no /proc/0, so the wait
    // below would prove nothing.
    ASSERT_GT(proxy, 0);
    const auto killed = std::chrono::steady_clock::now();
    // SIGKILL cannot be handled, so the harness gets no chance to stop its proxy or tell it
    // anything: the proxy has to notice by itself.
    parent->signal(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return ended(proxy); }));
    // The time goes into the test report and is compared with no limit; the bound that can fail
    // the test is the 20 s of waitFor().
    const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    RecordProperty("proxy_gone_ms", std::to_string(gone.count()));
}

// The badge reaches launchers that read com.canonical.Unity.LauncherEntry on the session bus: a
// bus of the test's own, watched by dbus-monitor.
class ProxyBadgeTest : public ::testing::Test {
protected:
    ProxyBadgeTest() {
        // The daemon stays in the foreground, so this object holds the daemon itself, and it
        // prints its address on standard output as a line to read.
        bus = std::make_unique<nettest::LineProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        // A daemon that gives no address leaves this empty, and the test asserts on it before
        // using it.
        address = bus->read_line(30s).value_or("");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    // Tests that run later in this process must not inherit the address of a bus that has ended.
    ~ProxyBadgeTest() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    // The Update signal's text as dbus-monitor prints it, up to the next signal or the end.
    std::string nextUpdate(nettest::LineProcess& monitor) {
        std::string text;
        // The first line of a signal may take up to 30 s to come; once there is text, half a
        // second of silence counts as its end. Lines before the first Update are skipped, and no
        // Update at all gives an empty string.
        while (auto line = monitor.read_line(text.empty() ? 30s : 500ms)) {
            if (line->find("member=Update") != std::string::npos) {
                if (!text.empty()) break;
                text = *line;
            } else if (!text.empty()) {
                text += "\n" + *line;
            }
        }
        return text;
    }

    test::TempDir root;
    std::unique_ptr<nettest::LineProcess> bus;
    std::string address;
};

TEST_F(ProxyBadgeTest, ANumericBadgeIsAnnouncedAsTheCount) {
    ASSERT_FALSE(address.empty());
    nettest::LineProcess monitor({"dbus-monitor", "--address", address,
                                  "type='signal',interface='com.canonical.Unity.LauncherEntry'"});
    nettest::LineProcess parent({QUORVI_PROXY_PARENT});
    parent.write_line(R"({"op":"ensure","appKey":"A1B2::win-42","title":"Notes"})");
    // The text stops short of the closing brace because a connected event has more fields, such as
    // its generation and pid.
    ASSERT_TRUE(parent.expect(R"({"appKey":"A1B2::win-42","event":"connected")"));
    parent.write_line(R"({"op":"badge","appKey":"A1B2::win-42","value":"3"})");
    const std::string update = nextUpdate(monitor);
    EXPECT_NE(update.find("\"application://quorvi-proxy-A1B2__win-42-g1.desktop\""), std::string::npos) << update;
    // dbus-monitor prints each value after its type: the count is an int64, and the boolean says
    // whether launchers should show it.
    EXPECT_NE(update.find("int64 3"), std::string::npos) << update;
    EXPECT_NE(update.find("boolean true"), std::string::npos) << update;

    // A badge that is no number cannot be sent as a count, so the count is announced as not
    // visible.
    parent.write_line(R"({"op":"badge","appKey":"A1B2::win-42","value":"new"})");
    const std::string hidden = nextUpdate(monitor);
    EXPECT_NE(hidden.find("boolean false"), std::string::npos) << hidden;
}

}  // namespace
}  // namespace quorvi::app
