// The application's proxy server in its own process (proxy_ipc_host) against proxies in theirs
// (proxy_ipc_peer): frames kept for a proxy not connected yet, replacements, the process id,
// a proxy that stops reading.
#include "tests/app/proxy_ipc/ProxyIpcProcesses.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quorvi::app {
namespace {

using namespace ipctest;

// The next line of the peer of `kind`; lines of other kinds fail the test.
json nextOf(Peer& peer, const std::string& kind) {
    // Runs the server in one child process and each proxy in another, so real process ids, signals
    // and memory figures can be checked. The Host is given commands and reports what its server
    // saw; the Peer reports what reached it, one JSON line per control, frame or disconnection. A
    // typical test starts both, calls admit() and then reads the peer's lines in order with
    // nextOf(). What is handed to the host before admit() is what the server has to keep for a
    // proxy still to come.
    auto line = peer.next();
    // With no line to return, the test is ended by an exception. A wrong kind is just recorded as
    // a failure, and its line is still returned.
    if (!line) throw std::runtime_error("the peer said nothing more");
    EXPECT_EQ((*line)["kind"], kind) << line->dump();
    return *line;
}

// Connects a peer and waits until the host has admitted it.
void admit(Host& host, Peer& peer, const std::string& appKey, std::uint64_t generation) {
    // The tests pass the key and generation that the Peer was built with; the process id is the
    // peer's own.
    host.expect(appKey, generation, peer.pid());
    const json connected = host.until("kind", "connected");
    EXPECT_EQ(connected["appKey"], appKey);
    EXPECT_EQ(connected["pid"], peer.pid());
}

TEST(ProxyIPCServer, ControlsKeptBeforeTheHelloAreTheFirst256InOrder) {
    Host host;
    for (int i = 1; i <= 300; ++i) host.control("k", setQuality(i));
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    for (int i = 1; i <= 256; ++i) {
        const json line = nextOf(peer, "control");
        ASSERT_EQ(line["message"]["uint32Value"], i);
    }
    // Coming directly after number 256, this shows that controls 257 to 300 were dropped and not
    // merely late.
    host.control("k", {{"kind", "terminate"}});
    EXPECT_EQ(nextOf(peer, "control")["message"]["kind"], "terminate");
}

struct KeptVideoCase {
    int keyEvery;  // 149: keyframes at 1 and 150; 0: none
    // First and last frame the peer should get, by timestamp; the frames are numbered from 1.
    std::uint64_t first;
    std::uint64_t last;
};
class ProxyIPCServerKeptVideo : public ::testing::TestWithParam<KeptVideoCase> {};

TEST_P(ProxyIPCServerKeptVideo, RestartAtEachKeyframeAtMost120AndControlsFirst) {
    Host host;
    // 200 frames of 100 bytes for window 7. With keyframes at 1 and 150, the second one restarts
    // the kept list, leaving 150 to 200, which is 51 frames. Without keyframes, 1 to 120 stay and
    // 121 to 200 are dropped.
    host.video("k", 7, 200, 100, GetParam().keyEvery);
    host.control("k", setQuality(3));
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    // Handed over after the video, yet delivered before it.
    EXPECT_EQ(nextOf(peer, "control")["message"]["uint32Value"], 3);
    for (std::uint64_t k = GetParam().first; k <= GetParam().last; ++k) {
        const json line = nextOf(peer, "video");
        ASSERT_EQ(line["timestampUS"], k);
        EXPECT_EQ(line["windowID"], 7);
        EXPECT_EQ(line["len"], 100);
    }
    // Arriving right after the last expected frame, it shows that no further frame was kept.
    host.control("k", {{"kind", "terminate"}});
    EXPECT_EQ(nextOf(peer, "control")["message"]["kind"], "terminate");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyIPCServerKeptVideo,
                         ::testing::Values(KeptVideoCase{149, 150, 200}, KeptVideoCase{0, 1, 120}));

TEST(ProxyIPCServer, AnOlderGenerationStillReplacesAndSurvivesTheEndOfTheOneItReplaced) {
    Host host;
    Peer nine(host.path, "k", 9, host.pid());
    admit(host, nine, "k", 9);
    Peer seven(host.path, "k", 7, host.pid());
    admit(host, seven, "k", 7);
    nextOf(nine, "disconnected");
    // Sent once the replaced proxy has seen its end, so clearing up that connection must not have
    // removed the channel now held by generation 7.
    host.control("k", setQuality(1));
    EXPECT_EQ(nextOf(seven, "control")["message"]["uint32Value"], 1);
}

TEST(ProxyIPCServer, OneGenerationTwiceLeavesTheLiveConnection) {
    Host host;
    Peer first(host.path, "k", 4, host.pid());
    admit(host, first, "k", 4);
    Peer second(host.path, "k", 4, host.pid());
    admit(host, second, "k", 4);
    nextOf(first, "disconnected");
    // The first proxy's process is gone before the next control is sent, so its end cannot be
    // mistaken for the end of the second, which has the same key and generation.
    ASSERT_EQ(first.process().wait_exit(), 0);
    host.control("k", setQuality(2));
    EXPECT_EQ(nextOf(second, "control")["message"]["uint32Value"], 2);
}

TEST(ProxyIPCServer, ChildPIDIsTheKernelsOnceAdmitted) {
    Host host;
    host.write({{"op", "childPID"}, {"appKey", "k"}});
    // Null until a proxy has been admitted under the key.
    EXPECT_TRUE(host.until("kind", "childPID")["pid"].is_null());
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    host.write({{"op", "childPID"}, {"appKey", "k"}});
    EXPECT_EQ(host.until("kind", "childPID")["pid"], peer.pid());
}

TEST(ProxyIPCServer, MessagesOfTheProxyArriveUnderItsKeyAndASecondHelloEndsIt) {
    Host host;
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    peer.write({{"kind", "requestKeyframe"}, {"windowID", 5}});
    const json message = host.until("kind", "message");
    EXPECT_EQ(message["appKey"], "k");
    EXPECT_EQ(message["message"], json({{"kind", "requestKeyframe"}, {"windowID", 5}}));
    // Even with the peer's true process id, a hello on an admitted connection ends it.
    peer.write({{"kind", "hello"}, {"appKey", "other"}, {"generation", 1}, {"pid", peer.pid()}});
    nextOf(peer, "disconnected");
}

// Returns the number from a line such as "VmRSS:   5120 kB", here 5120: stol skips the blanks and
// stops at the unit. The field is given with its colon, so a longer name cannot match. The result
// is -1 if the process or the field is not found.
long residentKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// The host's own memory, not what AddressSanitizer keeps of freed blocks (when it runs under it).
struct WithoutFreedBlocksKept {
    std::optional<std::string> previous;
    WithoutFreedBlocksKept() {
        if (const char* options = std::getenv("ASAN_OPTIONS")) previous = options;
        const std::string options = previous.value_or("") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~WithoutFreedBlocksKept() {
        // A variable that was unset is removed again, while one that was set, even to an empty
        // text, gets its old value back.
        if (previous) {
            ::setenv("ASAN_OPTIONS", previous->c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
    }
};

TEST(ProxyIPCServer, AStoppedProxyCostsBoundedMemoryAndGetsItsControlsInOrder) {
    std::optional<Host> started;
    {
        // The host takes its environment at launch, so this must be alive while the Host is
        // constructed. The optional outside lets the host outlive this scope.
        WithoutFreedBlocksKept options;
        started.emplace();
    }
    Host& host = *started;
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    const long before = residentKiB(host.pid(), "VmRSS:");
    peer.process().signal(SIGSTOP);
    // 2000 frames of 64 KiB make 125 MiB, far above the 48 MiB of growth allowed below, so the
    // test fails if the host holds on to them all while the proxy is stopped.
    host.video("k", 3, 2000, 64 << 10, 500);
    host.control("k", setQuality(4));
    // VmHWM is the highest resident size so far, so a peak that has already passed still counts.
    const long peak = residentKiB(host.pid(), "VmHWM:");
    EXPECT_LT(peak - before, 48 << 10) << "KiB before " << before << ", peak " << peak;
    peer.process().signal(SIGCONT);
    std::uint64_t previous = 0;
    for (;;) {
        const auto line = peer.next();
        ASSERT_TRUE(line);
        if ((*line)["kind"] == "control") {
            EXPECT_EQ((*line)["message"]["uint32Value"], 4);
            break;
        }
        ASSERT_EQ((*line)["kind"], "video");
        const std::uint64_t k = (*line)["timestampUS"];
        EXPECT_GT(k, previous);
        // Frames may be missing, but after a gap the stream has to resume at a keyframe. As
        // previous starts at 0, frame 1 is no gap.
        if (k != previous + 1) {
            EXPECT_EQ((*line)["flags"].get<int>() & 1, 1) << "frame " << k << " after " << previous;
        }
        previous = k;
    }
    EXPECT_GT(previous, 0u);
}

TEST(ProxyIPCServer, ControlsPast32MiBForAStoppedProxyCloseItsChannel) {
    Host host;
    Peer peer(host.path, "k", 1, host.pid());
    admit(host, peer, "k", 1);
    peer.process().signal(SIGSTOP);
    const std::string big(1 << 20, 'b');
    // 40 controls of 1 MiB each exceed the 32 MiB bound.
    for (int i = 0; i < 40; ++i) host.control("k", {{"kind", "setLanguage"}, {"stringValue", big}});
    peer.process().signal(SIGCONT);
    for (;;) {
        const auto line = peer.next();
        ASSERT_TRUE(line);
        // Controls that got through before the close may come first, in whatever number; the
        // disconnection must follow.
        if ((*line)["kind"] == "disconnected") break;
        ASSERT_EQ((*line)["kind"], "control");
    }
}

}  // namespace
}  // namespace quorvi::app
