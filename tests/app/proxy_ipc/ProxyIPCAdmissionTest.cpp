// Who may take a proxy's channel: real processes of another user, of this user unregistered or
// with another process id, connections that never say hello, a flood of idle connections, and a
// proxy whose hello comes before its registration.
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
    const json refused = host.until("kind", "refused");
    EXPECT_EQ(refused["uid"], 65534);
    EXPECT_EQ(refused["reason"], "another user");
    EXPECT_EQ(nextLine(outsider)["sent"], "hello");
    EXPECT_EQ(nextLine(outsider)["read"], 0);
    host.control("k", setQuality(1));
    EXPECT_EQ(nextLine(live)["message"]["uint32Value"], 1);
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
    const json refused = host.until("kind", "refused");
    EXPECT_EQ(refused["pid"], outsiderPID);
    EXPECT_EQ(refused["uid"], ::getuid());
    EXPECT_EQ(nextLine(outsider)["closed"], 0);
    host.control("k", setQuality(2));
    EXPECT_EQ(nextLine(live)["message"]["uint32Value"], 2);
    for (const json& line : host.skipped) {
        EXPECT_NE(line["kind"], "message") << "the outsider's frames were delivered: " << line.dump();
        EXPECT_NE(line["kind"], "connected") << line.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyIPCAdmissionSameUser,
                         ::testing::Values(SameUserCase{"unregistered", false}, SameUserCase{"anotherPid", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
        nextLine(outsider);
        EXPECT_EQ(host.until("kind", "refused")["reason"], "first frame not a hello");
        EXPECT_EQ(nextLine(outsider)["closed"], 0);
    }
}

TEST(ProxyIPCAdmission, SilenceForFiveSecondsIsClosedAndIdleConnectionsAreBounded) {
    Host host;
    JsonLines idle(ipctest::outsider({"idle", host.path, "20"}));
    EXPECT_EQ(nextLine(idle)["opened"], 20);
    // Four are turned away at once, the other sixteen when their time for a hello is up.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(host.until("kind", "refused")["reason"], "too many connections waiting for admission");
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(host.until("kind", "refused")["reason"], "no hello within the time allowed");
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
}

TEST(ProxyIPCAdmission, AHelloBeforeItsRegistrationIsAdmitted) {
    Host host;
    JsonLines early(ipctest::outsider({"hello", host.path, "k", "3"}));
    const json sent = nextLine(early);
    host.expect("k", 3, sent["pid"].get<pid_t>());
    EXPECT_EQ(host.until("kind", "connected")["pid"], sent["pid"]);
    EXPECT_EQ(host.until("kind", "message")["message"]["text"], "outsider");
}

}  // namespace
}  // namespace quorvi::app
