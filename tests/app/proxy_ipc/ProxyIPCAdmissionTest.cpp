// Who may take a proxy's channel: real processes of another user, of this user unregistered or
// with another process id, connections that never say hello, a flood of idle connections, a proxy
// that says hello twice, and a proxy whose hello comes before its registration. Each refusal is one
// warning in the application's log, read back from the log file once the host ended.
#include "tests/app/proxy_ipc/ProxyIpcProcesses.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvi::app {
namespace {

using namespace ipctest;

json nextLine(JsonLines& process) {
    auto line = process.next();
    if (!line) throw std::runtime_error("no more output");
    return *line;
}

TEST(ProxyIPCAdmission, TheSocketSitsInAFolderOnlyThisUserEnters) {
    Host host;
    struct stat folder{};
    ASSERT_EQ(::stat(std::filesystem::path(host.path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::getuid());
    EXPECT_EQ(folder.st_mode & 077, 0u);
    struct stat socket{};
    ASSERT_EQ(::lstat(host.path.c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u);
}

TEST(ProxyIPCAdmission, AnotherUserIsClosedUnread) {
    Host host;
    Peer live(host.path, "k", 1, host.pid());
    host.expect("k", 1, live.pid());
    host.until("kind", "connected");
    JsonLines outsider(ipctest::outsider({"hello", host.path, "k", "1"}, otherUser()));
    const std::string warning = host.nextLogLine();
    EXPECT_TRUE(contains(warning, "(uid 65534, pid ")) << warning;
    EXPECT_TRUE(contains(warning, "another user")) << warning;
    EXPECT_EQ(nextLine(outsider)["sent"], "hello");
    EXPECT_EQ(nextLine(outsider)["read"], 0);
    host.control("k", setQuality(1));
    EXPECT_EQ(nextLine(live)["message"]["uint32Value"], 1);
    EXPECT_EQ(ipcWarnings(host.finishedLog()), std::vector<std::string>{warning});
}

struct SameUserCase {
    const char* name;
    bool registerOutsider;  // registered, but under another process id
};
class ProxyIPCAdmissionSameUser : public ::testing::TestWithParam<SameUserCase> {};

TEST_P(ProxyIPCAdmissionSameUser, AHelloNotRegisteredForItsProcessIsRefusedAndDeliversNothing) {
    Host host;
    Peer live(host.path, "k", 1, host.pid());
    host.expect("k", 1, live.pid());
    host.until("kind", "connected");
    // The outsider claims the live proxy's key and generation; registered or not, its pid is not
    // the one expected.
    if (GetParam().registerOutsider) host.expect("k", 1, live.pid());
    JsonLines outsider(ipctest::outsider({"hello", host.path, "k", "1"}));
    const pid_t outsiderPID = nextLine(outsider)["pid"];
    const std::string warning = host.nextLogLine();
    EXPECT_TRUE(contains(warning, "(uid " + std::to_string(::getuid()) + ", pid " + std::to_string(outsiderPID) + ")"))
        << warning;
    EXPECT_TRUE(contains(warning, R"(hello of app key "k" generation 1 not expected)")) << warning;
    EXPECT_EQ(nextLine(outsider)["closed"], 0);
    host.control("k", setQuality(2));
    EXPECT_EQ(nextLine(live)["message"]["uint32Value"], 2);
    for (const json& line : host.skipped) {
        EXPECT_NE(line["kind"], "message") << "the outsider's frames were delivered: " << line.dump();
        EXPECT_NE(line["kind"], "connected") << line.dump();
    }
    EXPECT_EQ(ipcWarnings(host.finishedLog()), std::vector<std::string>{warning});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyIPCAdmissionSameUser,
                         ::testing::Values(SameUserCase{"unregistered", false}, SameUserCase{"anotherPid", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The warning quotes a hello's app key, cut short: nothing the sender chose can end the line,
// start one that looks like the application's own, or make the log grow by its length.
TEST(ProxyIPCAdmission, AHostileAppKeyCannotForgeALogLine) {
    Host host;
    const std::string forged = "[00:00:00.000] [ERROR] [APP] forged";
    const std::string appKey = "k\r\n" + forged + " \"x\" ] " + std::string(4096, 'A');
    JsonLines outsider(ipctest::outsider({"hello", host.path, appKey, "1"}));
    nextLine(outsider);
    const std::string warning = host.nextLogLine();
    EXPECT_TRUE(contains(warning, R"(app key "k\r\n[00:00:00.000] [ERROR] [APP] forged \"x\" ] AAA)")) << warning;
    EXPECT_LT(warning.size(), 300u);
    EXPECT_EQ(nextLine(outsider)["closed"], 0);
    const auto log = host.finishedLog();
    EXPECT_EQ(ipcWarnings(log), std::vector<std::string>{warning});
    for (const auto& line : log) EXPECT_FALSE(line.starts_with(forged)) << line;
}

TEST(ProxyIPCAdmission, ASecondHelloEndsItsConnection) {
    Host host;
    Peer peer(host.path, "k", 1, host.pid());
    host.expect("k", 1, peer.pid());
    host.until("kind", "connected");
    peer.write({{"kind", "hello"}, {"appKey", "k"}, {"generation", 1}, {"pid", 1}});
    EXPECT_EQ(peer.until("kind", "disconnected")["kind"], "disconnected");
    const std::string warning = host.nextLogLine();
    EXPECT_TRUE(contains(warning, R"(a second hello from the proxy of app key "k")")) << warning;
    EXPECT_EQ(ipcWarnings(host.finishedLog()), std::vector<std::string>{warning});
}

TEST(ProxyIPCAdmission, AFirstFrameThatIsNotAHelloIsClosed) {
    Host host;
    // A debugLog control (kind 2) and, on another connection, a video frame (kind 1).
    const std::string debugLog = R"({"kind":"debugLog","text":"x","appKey":"k"})";
    char header[11];
    std::snprintf(header, sizeof header, "02%02x000000", static_cast<unsigned>(debugLog.size()));
    std::string hex = header;
    for (unsigned char c : debugLog) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
    }
    for (const std::string& frame : {hex, std::string("0112000000") + std::string(36, '0')}) {
        JsonLines outsider(ipctest::outsider({"raw", host.path, frame}));
        const pid_t pid = nextLine(outsider)["pid"];
        const std::string warning = host.nextLogLine();
        EXPECT_TRUE(contains(warning, "pid " + std::to_string(pid) + "): first frame not a hello")) << warning;
        EXPECT_EQ(nextLine(outsider)["closed"], 0);
    }
    EXPECT_EQ(ipcWarnings(host.finishedLog()).size(), 2u);
}

TEST(ProxyIPCAdmission, SilenceForFiveSecondsIsClosedAndIdleConnectionsAreBounded) {
    Host host;
    JsonLines idle(ipctest::outsider({"idle", host.path, "20"}));
    EXPECT_EQ(nextLine(idle)["opened"], 20);
    // Four are turned away at once, the other sixteen when their time for a hello is up.
    for (int i = 0; i < 4; ++i) {
        const std::string warning = host.nextLogLine();
        EXPECT_TRUE(contains(warning, "): too many connections waiting for admission")) << warning;
    }
    for (int i = 0; i < 16; ++i) {
        const std::string warning = host.nextLogLine();
        EXPECT_TRUE(contains(warning, "): no hello within the time allowed")) << warning;
    }
    int closed = 0;
    for (int i = 0; i < 20; ++i) {
        if (nextLine(idle).contains("closed")) ++closed;
    }
    EXPECT_EQ(closed, 20);
    // The flood is over: a proxy is admitted again.
    Peer peer(host.path, "k", 1, host.pid());
    host.expect("k", 1, peer.pid());
    host.until("kind", "connected");
    EXPECT_EQ(ipcWarnings(host.finishedLog()).size(), 20u);
}

TEST(ProxyIPCAdmission, AHelloBeforeItsRegistrationIsAdmitted) {
    Host host;
    JsonLines early(ipctest::outsider({"hello", host.path, "k", "3"}));
    const json sent = nextLine(early);
    host.expect("k", 3, sent["pid"].get<pid_t>());
    EXPECT_EQ(host.until("kind", "connected")["pid"], sent["pid"]);
    EXPECT_EQ(host.until("kind", "message")["message"]["text"], "outsider");
    EXPECT_TRUE(ipcWarnings(host.finishedLog()).empty());
}

}  // namespace
}  // namespace quorvi::app
