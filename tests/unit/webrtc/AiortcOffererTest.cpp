/*
 * Checks the WebRTC engine against aiortc, which runs as a separate Python process in a second
 * network namespace. The two sides exchange one OFFER line and one ANSWER line over the process's
 * pipes, and the media path then runs over the veth pair. After that run_collecting() takes turns
 * between driving the engine and reading RESULT lines, and the tests judge progress from the
 * host's channels and the collected results. The host must exist before the offerer starts, since
 * start_offerer() answers through it.
 */
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/unit/webrtc/support/UdpEngineHost.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

namespace quorvi::webrtc::test {
namespace {

using namespace std::chrono_literals;

// aiortc (Debian's python3-aiortc) as a second, independent offerer, in a namespace of its own
// joined to ours by a veth pair: our engine answers on 10.93.0.2, aiortc offers from 10.93.0.3.
class WebRtcEngineAiortc : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here and keeps the test body from running, so the topology is built
    // only when both needs are met.
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        if (std::system("/usr/bin/python3 -c 'import aiortc' 2>/dev/null") != 0) GTEST_SKIP() << "aiortc is not installed";
        topology_ = std::make_unique<nettest::NetTopology>(nettest::kTwoHostLan);
    }

    std::unique_ptr<UdpEngineHost> make_host(RtcConfig config) {
        // A socket stays in the network namespace it was created in. The host is therefore built
        // while this scope is alive, and can be driven after it has ended.
        nettest::NetnsScope in_a(topology_->ns("a"));
        return std::make_unique<UdpEngineHost>(config, "10.93.0.2");
    }

    // Starts aiortc in its namespace and answers its offer.
    std::unique_ptr<nettest::LineProcess> start_offerer(UdpEngineHost& host, std::uint64_t bytes) {
        // The byte count is passed on the command line, so aiortc and the engine work with the
        // same amount.
        auto process = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "ip", "netns", "exec", topology_->ns("b"), "/usr/bin/python3",
            std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/webrtc_offerer/aiortc_offerer.py", std::to_string(bytes)});
        const auto offer_line = process->expect("OFFER ", 20s);
        // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
        // and the process handed back, so callers always get a non-null pointer and fail later on
        // channels that do not open.
        if (!offer_line) {
            ADD_FAILURE() << "waited for aiortc's offer";
            return process;
        }
        // The offer is a JSON string after the 6-character prefix, which keeps the SDP's line
        // breaks inside one line of output.
        const auto offer = parse_sdp_offer(nlohmann::json::parse(offer_line->substr(6)).get<std::string>());
        EXPECT_TRUE(offer) << offer.error();
        if (!offer) return process;
        EXPECT_FALSE(offer->candidates.empty());
        // The answer is the one message sent to aiortc, so the engine has to know its own address
        // before the answer is made.
        host.add_host_candidate();
        const auto answer = host.engine().accept_offer(*offer);
        EXPECT_TRUE(answer) << answer.error();
        if (answer) process->write_line("ANSWER " + nlohmann::json(answer->to_sdp()).dump());
        return process;
    }

    // As a fixture member it outlives the host and the process, which are locals of the test
    // bodies. It stays null in a skipped test.
    std::unique_ptr<nettest::NetTopology> topology_;
};

std::string progress(const UdpEngineHost& host, const std::map<std::string, nlohmann::json>& results) {
    std::string text;
    for (const auto& [id, c] : host.channels)
        text += " " + c.label + " sent " + std::to_string(c.sent) + " received " + std::to_string(c.received) + ";";
    for (const auto& [label, result] : results) text += " aiortc " + result.dump() + ";";
    return text;
}

// Collects aiortc's RESULT lines while the engine runs.
bool run_collecting(UdpEngineHost& host, nettest::LineProcess& process, std::map<std::string, nlohmann::json>& results,
                    const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The engine stands still while lines are read, so both sides get short turns: up to 50 ms for
    // the engine, then reading until no line arrives for 10 ms. `done` is checked in the engine's
    // turn, so a new RESULT counts from the next round on.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (host.run_until(done, 50ms)) return true;
        while (const auto line = process.read_line(10ms)) {
            if (!line->starts_with("RESULT ")) std::fprintf(stderr, "aiortc: %s\n", line->c_str());
            if (line->starts_with("RESULT ")) {
                // With exceptions turned off, broken JSON gives a discarded value, which is not an
                // object and is dropped below. A second result with the same label replaces the
                // first.
                const auto result = nlohmann::json::parse(line->substr(7), nullptr, false);
                if (result.is_object()) results[result.value("label", "")] = result;
            }
        }
    }
    return false;
}

std::uint64_t aiortc_bytes() {
    // Text that is not a number reads as 0.
    if (const char* text = std::getenv("QUORVI_WEBRTC_AIORTC_BYTES")) return std::strtoull(text, nullptr, 10);
    return 4ull << 20;
}

TEST_F(WebRtcEngineAiortc, ChannelsCarryPatternBothWaysInBothRoles) {
    for (auto setup : {DtlsSetup::Active, DtlsSetup::Passive}) {
        RtcConfig config;
        config.answer_setup = setup;
        auto host = make_host(config);
        // The environment sets the size for the active role alone; the passive round stays at 1
        // MiB, 1048576 bytes.
        const auto bytes = setup == DtlsSetup::Active ? aiortc_bytes() : (1u << 20);
        host->send_pattern(bytes, 15009);
        auto process = start_offerer(*host, bytes);
        std::map<std::string, nlohmann::json> results;
        ASSERT_TRUE(run_collecting(*host, *process, results, [&] { return host->channels.size() == 2; }, 20s))
            << "waited for both channels to open";
        const auto done = [&] {
            // Both results are needed as well as the engine's own counts, since aiortc's view of
            // what it received arrives only in those lines.
            if (results.size() < 2) return false;
            for (const auto& [id, channel] : host->channels) {
                if (channel.received < bytes) return false;
            }
            return true;
        };
        // Runs as long as bytes move: a transfer's length depends on the machine's load, a stall does not.
        bool finished = false;
        // Each round notes the bytes moved so far and runs for up to 15 s. An unfinished round
        // fails only if the count is still the same at its end, so a slow transfer has no overall
        // limit.
        for (auto before = host->moved(); !finished; before = host->moved()) {
            finished = run_collecting(*host, *process, results, done, 15s);
            ASSERT_TRUE(finished || host->moved() != before)
                << "the transfer of " << bytes << " bytes each way stalled for 15 s:" << progress(*host, results);
        }
        for (const auto& [id, channel] : host->channels) {
            // `done` accepts at least `bytes`; equality here also catches a channel that received
            // too much.
            EXPECT_EQ(channel.received, bytes) << channel.label;
            EXPECT_FALSE(channel.pattern_broken) << channel.label;
        }
        for (const auto& [label, result] : results) {
            // The defaults make a missing field count as a failure: nothing received, or a broken
            // pattern.
            EXPECT_EQ(result.value("received", 0ull), bytes) << label;
            EXPECT_FALSE(result.value("broken", true)) << label;
        }
    }
}

TEST_F(WebRtcEngineAiortc, IdleStaysUpAndKilledOffererDisconnects) {
    RtcConfig config;
    config.ice.consent_timeout = 3s;
    auto host = make_host(config);
    auto process = start_offerer(*host, 0);
    std::map<std::string, nlohmann::json> results;
    ASSERT_TRUE(run_collecting(*host, *process, results, [&] { return host->channels.size() == 2; }, 20s));
    const char* idle_text = std::getenv("QUORVI_WEBRTC_IDLE_SECONDS");
    // The condition is never true, so the engine runs for the whole time. The default of 8 s spans
    // more than two consent timeouts of 3 s, so the connection lasts only if consent is renewed.
    host->run_until([] { return false; }, std::chrono::seconds(idle_text ? std::atoi(idle_text) : 8));
    EXPECT_EQ(host->engine().ice_state(), IceConnectionState::Connected);
    ::kill(-process->pid(), SIGKILL);
    // SIGKILL gives aiortc no chance to close the connection, so the engine has to notice the
    // silence by itself.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->run_until([&] { return host->engine().ice_state() == IceConnectionState::Disconnected; }, 10s))
        << "waited for disconnected";
    // The 10 s above only bounds the wait. The rule tested is the consent timeout plus half a
    // second of slack.
    EXPECT_LE(std::chrono::steady_clock::now() - killed, 3s + 500ms);
}

}  // namespace
}  // namespace quorvi::webrtc::test
