// The proxies' connections beside their goals (build/bench/app/bench_proxy_ipc), with plain
// send/recv between two processes as the anchor, measured in the same run:
//
//   forwardVideoPacketFast, 64 KiB      p50/p99 ≤ 3 µs + one copy of the frame
//   frame to a reading proxy process    p50/p99 ≤ the anchor's + 30 µs (4 KiB, 64 KiB, 1 MiB)
//   throughput, 1 MiB frames            ≥ 0.8 × the anchor's MB/s
//   control messages coded              ≥ 200 000 a second (encoded and decoded)
//
// The proxy is proxy_ipc_peer, which reports each frame as a line on its output; the anchor's
// child reads the same bytes from a socket and answers each run the same way. Throughput is
// measured in rounds of the anchor and the proxy by turns (the median round of each and of their
// ratio), with the page faults each side takes per frame; "bench_proxy_ipc throughput" runs only
// those rounds.
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/DockProxyWireCodec.hpp"
#include "app/proxy/ipc/ProxyControlJson.hpp"
#include "app/services/QuorviLogger.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

// What a process has taken so far (fields 10, 14 and 15 of /proc/<pid>/stat): minor page faults
// and CPU time (user and system, all threads, in clock ticks).
struct ProcessCost {
    long minorFaults = 0;
    long cpuTicks = 0;
};

ProcessCost costOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return {};
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // After the command's closing parenthesis: the state, then fields 4 to 15.
    const char* rest = std::strrchr(text, ')');
    if (rest == nullptr || n == 0) return {};
    long fields[12] = {};
    char state = 0;
    if (std::sscanf(rest + 1, " %c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &fields[0], &fields[1],
                    &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7], &fields[8], &fields[9],
                    &fields[10], &fields[11]) != 13) {
        return {};
    }
    return {fields[6], fields[10] + fields[11]};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

constexpr std::size_t kSizes[] = {4u << 10, 64u << 10, 1u << 20};

int iterationsFor(std::size_t size) { return size >= (1u << 20) ? 300 : 2000; }

// The anchor: a child process that reads runs of the given size from a socket and answers each
// with one line on a pipe.
struct Anchor {
    int socket = -1;
    int answers = -1;
    pid_t child = -1;

    Anchor() {
        int pair[2];
        int pipeFDs[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::pipe(pipeFDs) != 0) std::abort();
        const int size = 2 << 20;
        for (int fd : pair) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        child = ::fork();
        if (child == 0) {
            ::close(pair[0]);
            ::close(pipeFDs[0]);
            for (;;) {
                // Eight bytes ahead of each run, its length in the last four.
                auto header = DockProxyWireCodec::readExact(pair[1], 8);
                if (!header) _exit(0);
                std::uint32_t length = 0;
                std::memcpy(&length, header->data() + 4, 4);
                auto run = DockProxyWireCodec::readExact(pair[1], length);
                if (!run) _exit(0);
                char line[64];
                const int n = std::snprintf(line, sizeof line, "{\"kind\":\"run\",\"len\":%u}\n", length);
                if (::write(pipeFDs[1], line, n) != n) _exit(1);
            }
        }
        ::close(pair[1]);
        ::close(pipeFDs[1]);
        socket = pair[0];
        answers = pipeFDs[0];
    }
    ~Anchor() {
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        ::close(answers);
        ::waitpid(child, nullptr, 0);
    }
    void send(const std::vector<std::uint8_t>& run) {
        std::vector<std::uint8_t> framed(8 + run.size());
        const auto length = static_cast<std::uint32_t>(run.size());
        std::memcpy(framed.data() + 4, &length, 4);
        std::memcpy(framed.data() + 8, run.data(), run.size());
        DockProxyWireCodec::writeAll(socket, framed);
    }
    void awaitAnswer() {
        char c = 0;
        while (::read(answers, &c, 1) == 1 && c != '\n') {
        }
    }
};

struct Throughput {
    double mbps = 0;
    // Per run: page faults and CPU time in ticks, of the sender's and the reader's process.
    double senderFaults = 0;
    double readerFaults = 0;
    long senderTicks = 0;
    long readerTicks = 0;
};

std::shared_ptr<EncodedVideoPacket> frameOf(std::size_t size, std::uint64_t timestamp) {
    auto packet = std::make_shared<EncodedVideoPacket>();
    packet->codec = 1;
    packet->flags = 1;
    packet->windowID = 1;
    packet->timestampUS = timestamp;
    packet->data.assign(size, 0x5A);
    return packet;
}

// Sends 500 runs of 1 MiB with at most four unanswered; MB/s and what the two processes took.
template <typename Send, typename Await>
Throughput throughput(pid_t reader, Send send, Await await) {
    constexpr int runs = 500;
    const ProcessCost ownBefore = costOf(::getpid());
    const ProcessCost readerBefore = costOf(reader);
    const auto start = Clock::now();
    int outstanding = 0;
    for (int i = 0; i < runs; ++i) {
        send();
        if (++outstanding == 4) {
            await();
            --outstanding;
        }
    }
    while (outstanding-- > 0) await();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ProcessCost own = costOf(::getpid());
    const ProcessCost read = costOf(reader);
    return {runs * double(1u << 20) / 1e6 / seconds,
            double(own.minorFaults - ownBefore.minorFaults) / runs,
            double(read.minorFaults - readerBefore.minorFaults) / runs,
            own.cpuTicks - ownBefore.cpuTicks,
            read.cpuTicks - readerBefore.cpuTicks};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// With the argument "throughput" only the throughput rounds run.
int main(int argc, char** argv) {
    const bool throughputOnly = argc > 1 && std::string(argv[1]) == "throughput";
    std::printf("%-44s %12s %12s\n", "case", "p50", "p99");
    // The anchor first: it forks, which a process with the server's threads should not. It lives
    // through the whole run, so its throughput rounds can alternate with the proxy's.
    Anchor anchor;
    Percentiles anchorLatency[3];
    for (int s = 0; !throughputOnly && s < 3; ++s) {
        const std::vector<std::uint8_t> run(kSizes[s] + DockProxyWireCodec::kHeaderBytes +
                                                DockProxyWireCodec::kVideoHeaderBytes,
                                            0x5A);
        std::vector<double> samples;
        for (int i = 0; i < iterationsFor(kSizes[s]); ++i) {
            const auto start = Clock::now();
            anchor.send(run);
            anchor.awaitAnswer();
            samples.push_back(micros(Clock::now() - start));
        }
        anchorLatency[s] = percentiles(samples);
    }

    // The server's log (it warns of connections it refuses) in a folder of the run's own.
    const quorvi::test::TempDir logFolder;
    QuorviLogger logger(logFolder / "quorvi.log");
    DockProxyIPCServer server(DockProxyIPCServer::Callbacks{}, logger);
    // The call on the core's delivery thread, to a connected proxy of this process.
    if (!throughputOnly) {
        quorvi::nettest::LineProcess peer({QUORVI_PROXY_IPC_PEER, "--ipc-socket", server.socketPath(), "--app-key",
                                           "s::fast", "--generation", "1", "--parent-pid",
                                           std::to_string(::getpid())});
        server.expectProxy("s::fast", 1, peer.pid());
        while (!server.hasChannel("s::fast")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.bindWindowRoute("s", 1, "s::fast");
        std::vector<double> samples;
        std::vector<std::uint8_t> copy(64u << 10);
        const auto frame = frameOf(64u << 10, 1);
        for (int i = 0; i < 20000; ++i) {
            const auto start = Clock::now();
            server.forwardVideoPacketFast("s", frame);
            samples.push_back(micros(Clock::now() - start));
            // At the pace of a fast stream, so the proxy keeps up.
            const auto until = start + std::chrono::microseconds(50);
            while (Clock::now() < until) {
            }
        }
        const auto p = percentiles(samples);
        std::vector<double> copies;
        const std::vector<std::uint8_t> source(64u << 10, 1);
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            std::memcpy(copy.data(), source.data(), source.size());
            asm volatile("" : : "r"(copy.data()) : "memory");
            copies.push_back(micros(Clock::now() - start));
        }
        const auto c = percentiles(copies);
        std::printf("%-44s %10.2f µs %10.2f µs   (one 64 KiB copy p50 %.2f µs)\n",
                    "forwardVideoPacketFast 64 KiB", p.p50, p.p99, c.p50);
        server.removeAppChannel("s::fast");
    }
    // A frame's way to a reading proxy process and its report.
    {
        quorvi::nettest::LineProcess peer({QUORVI_PROXY_IPC_PEER, "--ipc-socket", server.socketPath(), "--app-key",
                                           "s::lat", "--generation", "1", "--parent-pid",
                                           std::to_string(::getpid())});
        server.expectProxy("s::lat", 1, peer.pid());
        while (!server.hasChannel("s::lat")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.bindWindowRoute("s", 2, "s::lat");
        std::uint64_t timestamp = 0;
        for (int s = 0; !throughputOnly && s < 3; ++s) {
            std::vector<double> samples;
            for (int i = 0; i < iterationsFor(kSizes[s]); ++i) {
                auto frame = frameOf(kSizes[s], ++timestamp);
                frame->windowID = 2;
                const auto start = Clock::now();
                server.forwardVideoPacketFast("s", frame);
                if (!peer.read_line(std::chrono::seconds(10))) return 1;
                samples.push_back(micros(Clock::now() - start));
            }
            const auto p = percentiles(samples);
            char name[64];
            std::snprintf(name, sizeof name, "frame to proxy %zu KiB", kSizes[s] >> 10);
            std::printf("%-44s %10.2f µs %10.2f µs   (anchor %.2f / %.2f µs)\n", name, p.p50, p.p99,
                        anchorLatency[s].p50, anchorLatency[s].p99);
        }
        // Rounds of the anchor and of the proxy by turns, so a burst of load elsewhere on the
        // machine weighs on both; each side's median round.
        const std::vector<std::uint8_t> run(1u << 20, 0x5A);
        bool failed = false;
        std::vector<double> anchorMBps, proxyMBps, ratios;
        Throughput anchorLast, proxyLast;
        long anchorTicks = 0, proxyTicks = 0;
        int rounds = 0;
        for (; rounds < 7 && !failed; ++rounds) {
            anchorLast = throughput(anchor.child, [&] { anchor.send(run); }, [&] { anchor.awaitAnswer(); });
            proxyLast = throughput(
                peer.pid(),
                [&] {
                    auto frame = frameOf(1u << 20, ++timestamp);
                    frame->windowID = 2;
                    server.forwardVideoPacketFast("s", frame);
                },
                [&] { failed = failed || !peer.read_line(std::chrono::seconds(10)); });
            anchorMBps.push_back(anchorLast.mbps);
            proxyMBps.push_back(proxyLast.mbps);
            ratios.push_back(proxyLast.mbps / anchorLast.mbps);
            anchorTicks += anchorLast.senderTicks + anchorLast.readerTicks;
            proxyTicks += proxyLast.senderTicks + proxyLast.readerTicks;
        }
        if (failed) return 1;
        std::printf("%-44s %10.0f MB/s               (anchor %.0f MB/s; median round %.2f×, %.2f× to %.2f×)\n",
                    "throughput 1 MiB frames", median(proxyMBps), median(anchorMBps), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        std::printf("%-44s %10.1f %12.1f   (anchor %.1f / %.1f)\n", "page faults a 1 MiB frame: server, proxy",
                    proxyLast.senderFaults, proxyLast.readerFaults, anchorLast.senderFaults, anchorLast.readerFaults);
        // CPU time is what load elsewhere changes least.
        const double microsPerTick = 1e6 / double(::sysconf(_SC_CLK_TCK));
        const double frames = rounds * 500.0;
        std::printf("%-44s %10.0f µs              (anchor %.0f µs)\n", "CPU a 1 MiB frame, both processes",
                    proxyTicks * microsPerTick / frames, anchorTicks * microsPerTick / frames);
    }
    // Control messages encoded and decoded.
    if (!throughputOnly) {
        ProxyToParentControl mouse{.kind = ProxyToParentControl::Kind::mouse, .windowID = 7, .x = 100.5f, .y = 200.25f,
                                   .mouseType = 1, .button = 0, .clickCount = 1, .modifiers = 2};
        const int count = 300000;
        std::size_t check = 0;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            mouse.windowID = static_cast<std::uint32_t>(i);
            const auto text = ProxyControlJson::encode(mouse);
            const auto back = ProxyControlJson::decodeProxyToParent(*text);
            check += back->windowID.value_or(0);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-44s %10.0f /s   (%zu)\n", "control messages coded (encode + decode)", count / seconds,
                    check % 10);
    }
    server.stop();
    return 0;
}
