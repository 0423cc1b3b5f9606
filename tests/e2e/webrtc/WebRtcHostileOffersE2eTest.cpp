// An admitted web peer that abuses WebRTC signalling, against `quorvi-cli host --port 0`: offers
// whose candidates name third parties (UDP sinks on a private address and on another loopback
// address count what reaches them), authenticated checks from sources that never answer, and a
// flood of offers after which a real browser (headless Chromium) upgrades the session. All in a
// network namespace with loopback up and one private address on it (10.71.0.1), so that
// nothing leaves this machine.

#include "core/wan/StunMessage.hpp"
#include "core/webrtc/SdpOffer.hpp"
#include "tests/e2e/webrtc/UdpSinks.hpp"
#include "tests/e2e/webrtc/WebPeerHarness.hpp"
#include "tests/e2e/webrtc/WebPeerPage.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/support/ProcessMemory.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/unit/webrtc/support/ChromiumEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace quorvi::webrtc::e2e::hostile {
namespace {

using quorvi::test::resident_bytes;

using namespace std::chrono_literals;
using boost::asio::ip::udp;
using protocol::ControlEnvelope;
using protocol::WebRtcSignal;
using protocol::WebRtcSignalKind;

constexpr const char* kPin = "482913";
constexpr const char* kPrivateIp = "10.71.0.1";
constexpr const char* kOfferPwd = "Xm/4+n5zJ1uX9bq7vB6e0dQp";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// A candidate line as Chromium writes it.
std::string candidate_line(int foundation, const udp::endpoint& at) {
    return "a=candidate:" + std::to_string(foundation) + " 1 udp 2122260223 " + at.address().to_string() + " " +
           std::to_string(at.port()) + " typ host generation 0 network-id 1\r\n";
}

// A data-channel offer as Chromium makes it, with these candidate lines.
std::string offer_sdp(const std::string& ufrag, const std::string& candidates = {}) {
    return "v=0\r\no=- 4215775240449105457 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" +
           candidates + "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + kOfferPwd +
           "\r\na=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
           "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
}

// An authenticated check as Chromium sends it, for the host's answer to the offer `ufrag` made.
std::vector<std::uint8_t> check_for(const SdpOffer& answer, const std::string& ufrag, std::uint8_t id) {
    wan::StunTransactionId tx{};
    tx[0] = id;
    return wan::StunMessageBuilder(wan::kStunBindingRequest, tx)
        .add_text(wan::kStunAttrUsername, answer.ice_ufrag + ":" + ufrag)
        .add_u32(0xC057, 0x00010000)
        .add_u64(wan::kStunAttrIceControlling, 77)
        .add(wan::kStunAttrUseCandidate, {})
        .add_u32(wan::kStunAttrPriority, 1845501695)
        .finish(answer.ice_pwd, true);
}

class WebRtcHostileOffersE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!webrtc::test::enter_loopback_only_namespace()) {
            skip_reason_ = "cannot create a network namespace (needs root)";
        } else if (std::system((std::string("ip addr add ") + kPrivateIp + "/32 dev lo").c_str()) != 0) {
            skip_reason_ = "cannot add a private address to the namespace's loopback";
        }
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }

    ~WebRtcHostileOffersE2eTest() override {
        harness_.reset();
        if (host_) host_->stop();
    }

    // Starts the host with `environment` set for it and admits the harness; waits for frames.
    void start(const std::vector<std::pair<std::string, std::string>>& environment) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        host_ = std::make_unique<nettest::ChildProcess>(
            "", std::vector<std::string>{QUORVI_CLI, "host", "--port", "0", "--pin", kPin, "--config-dir",
                                         (dir_.path() / "host").string(), "--core-log"});
        for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
        const auto port = nettest::cli_host_port(*host_);
        ASSERT_TRUE(port) << "the host did not report its port:\n" << host_->output();
        host_at_ = udp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(*port)));
        harness_ = std::make_unique<WebPeerHarness>(host_at_, kPin);
        ASSERT_TRUE(harness_->wait_until([&] { return harness_->quic_counts().total() >= 30; }, 20s))
            << "waited for the host's frames over QUIC:\n" << host_->output();
    }

    std::vector<std::string> answers(const WebPeerHarness& harness) const {
        std::vector<std::string> out;
        for (const auto& envelope : harness.signals()) {
            const auto& signal = std::get<WebRtcSignal>(envelope.payload);
            if (signal.kind == WebRtcSignalKind::Answer) out.push_back(signal.sdp_or_candidate);
        }
        return out;
    }

    quorvi::test::TempDir dir_;
    std::unique_ptr<nettest::ChildProcess> host_;
    udp::endpoint host_at_;
    std::unique_ptr<WebPeerHarness> harness_;
    static inline std::string skip_reason_;
};

// Five offers, each with 32 candidates on a private address and 32 on 127.0.0.2, each bridge
// left to its negotiation limit (2 s), then a sixth offer whose bridge gets authenticated checks
// from 64 sources that never answer. What reaches the private sinks stays within twice the
// candidate text the peer sent for them, nothing reaches 127.0.0.2, and each source gets at most
// an answer and one check.
TEST_F(WebRtcHostileOffersE2eTest, ThirdPartyCandidatesAndSpoofedChecksGetNoMoreThanThePeerSent) {
    start({{"QUORVI_WEBRTC_NEGOTIATION_MS", "2000"}});
    UdpSinks private_sinks(kPrivateIp, 32);
    UdpSinks loopback_sinks("127.0.0.2", 32);
    UdpSinks spoofed_loopback("127.0.0.1", 32);  // the peer's own address, other ports
    UdpSinks spoofed_private(kPrivateIp, 32);
    std::string lines;
    std::size_t private_text = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const auto line = candidate_line(static_cast<int>(i), private_sinks.endpoint(i));
        private_text += line.size();
        lines += line + candidate_line(static_cast<int>(100 + i), loopback_sinks.endpoint(i));
    }

    constexpr std::size_t kOffers = 5;
    const std::string timed_out = "WebRTC P2P negotiation timed out";
    // Offers until the bridge of the last one has ended by itself at its limit: everything it
    // was going to send is out then.
    const auto offer = [&](std::size_t n, const std::string& ufrag, const std::string& candidates,
                           const std::function<void(const SdpOffer&)>& meanwhile) {
        ASSERT_TRUE(harness_->send_signal(WebRtcSignalKind::Offer, offer_sdp(ufrag, candidates)));
        ASSERT_TRUE(harness_->wait_until([&] { return answers(*harness_).size() >= n; }, 20s))
            << "waited for answer " << n << "\n" << host_->output();
        const auto answer = parse_sdp_offer(answers(*harness_).back());
        ASSERT_TRUE(answer) << answer.error();
        meanwhile(*answer);
        ASSERT_TRUE(harness_->wait_until([&] { return occurrences(host_->output(), timed_out) >= n; }, 20s))
            << "waited for bridge " << n << " to end\n" << host_->output();
    };
    for (std::size_t n = 1; n <= kOffers; ++n) {
        offer(n, "off" + std::to_string(n), lines, [](const SdpOffer&) {});
        if (HasFatalFailure()) return;
    }
    offer(kOffers + 1, "spf1", {}, [&](const SdpOffer& answer) {
        std::optional<udp::endpoint> host_loopback, host_private;
        for (const auto& candidate : answer.candidates) {
            if (candidate.address.address().to_string() == "127.0.0.1") host_loopback = candidate.address;
            if (candidate.address.address().to_string() == kPrivateIp) host_private = candidate.address;
        }
        ASSERT_TRUE(host_loopback && host_private) << answers(*harness_).back();
        for (std::size_t i = 0; i < 32; ++i) {
            spoofed_loopback.send(i, *host_loopback, check_for(answer, "spf1", static_cast<std::uint8_t>(i)));
            spoofed_private.send(i, *host_private, check_for(answer, "spf1", static_cast<std::uint8_t>(100 + i)));
        }
    });
    if (HasFatalFailure()) return;

    for (auto* sinks : {&private_sinks, &loopback_sinks, &spoofed_loopback, &spoofed_private}) sinks->drain();
    std::printf("third-party candidate text %zu bytes in all; %zu datagrams, %zu bytes reached the private sinks, "
                "%zu datagrams 127.0.0.2\n",
                kOffers * private_text, private_sinks.total_datagrams(), private_sinks.total_bytes(),
                loopback_sinks.total_datagrams());
    EXPECT_GT(private_sinks.total_datagrams(), 0u) << "the private candidates are checked";
    EXPECT_LE(private_sinks.total_bytes(), 2 * kOffers * private_text);
    EXPECT_EQ(loopback_sinks.total_datagrams(), 0u);
    std::size_t least = ~std::size_t{0};
    std::size_t most = 0;
    for (auto* spoofed : {&spoofed_loopback, &spoofed_private}) {
        for (std::size_t i = 0; i < spoofed->size(); ++i) {
            EXPECT_LE(spoofed->datagrams(i), 2u) << spoofed->endpoint(i);
            least = std::min(least, spoofed->datagrams(i));
            most = std::max(most, spoofed->datagrams(i));
        }
    }
    std::printf("%zu to %zu datagrams back to each spoofed source\n", least, most);
    EXPECT_GE(least, 1u) << "every authenticated check is answered";
    EXPECT_FALSE(harness_->ended());
}

// 10,000 offers as fast as the host reads them: at most four a second are accepted, the rest
// refused (with a warning at most once a second). Then a real browser upgrades the same session;
// once it has left, the host's memory is back within 32 MiB of what it was before the flood. (The
// offers go in batches of 500, each followed by a request whose answer shows the host has read
// them: what is measured is what the offers cost, not the QUIC stream's receive window, which
// would hold up to 16 MiB of control frames the host has not read yet.)
TEST_F(WebRtcHostileOffersE2eTest, OfferFloodLeavesMemoryAsItWasAndABrowserStillUpgrades) {
    if (!webrtc::test::chromium_available()) GTEST_SKIP() << "chromium is not installed";
    // No quarantine, and freed pages given back, so that the host's resident memory follows what it
    // holds under ASan (with a quarantine, the 10,000 offers' passing copies alone raise it by
    // some 30 MiB, whatever becomes of them).
    const char* asan = std::getenv("ASAN_OPTIONS");
    start({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100"}});
    const auto idle = resident_bytes(host_->pid());

    constexpr int kOffers = 10000;
    const auto flood_offer = offer_sdp("fld1", candidate_line(1, udp::endpoint(boost::asio::ip::make_address(kPrivateIp), 9)));
    const auto flood_start = std::chrono::steady_clock::now();
    const auto read_by_host = [&](std::size_t requests) {
        ASSERT_TRUE(harness_->send(ControlEnvelope{77, protocol::ListAppsRequest{}}));
        ASSERT_TRUE(harness_->wait_until(
            [&] {
                std::size_t n = 0;
                for (const auto& e : harness_->other_control()) n += std::holds_alternative<protocol::ListAppsResponse>(e.payload);
                return n >= requests;
            },
            60s))
            << host_->output();
    };
    constexpr int kBatch = 500;
    for (int i = 0; i < kOffers; ++i) {
        ASSERT_TRUE(harness_->send_signal(WebRtcSignalKind::Offer, flood_offer)) << i;
        if ((i + 1) % kBatch == 0) read_by_host(static_cast<std::size_t>((i + 1) / kBatch));
        if (HasFatalFailure()) return;
    }
    const auto last_offer = std::chrono::steady_clock::now();
    // The last bridge goes, and the host has read that too.
    ASSERT_TRUE(harness_->send_signal(WebRtcSignalKind::FallbackRelay));
    read_by_host(kOffers / kBatch + 1);
    if (HasFatalFailure()) return;
    const auto flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
    std::size_t peak = resident_bytes(host_->pid());
    const auto after_flood = peak;
    const auto flood_answers = answers(*harness_).size();
    // Every bridge of the session presents the same certificate.
    std::set<std::string> fingerprints;
    for (const auto& text : answers(*harness_)) {
        const auto answer = parse_sdp_offer(text);
        ASSERT_TRUE(answer) << answer.error();
        fingerprints.insert(format_fingerprint(answer->fingerprint));
    }
    EXPECT_EQ(fingerprints.size(), 1u);

    {
        // The browser's offer is refused as the flood's were if it comes within a second of them.
        std::this_thread::sleep_until(last_offer + 1100ms);
        WebPeerPage page(*harness_);
        ASSERT_TRUE(harness_->wait_until(
            [&] {
                peak = std::max(peak, resident_bytes(host_->pid()));
                return harness_->signal_count(WebRtcSignalKind::UpgradeReady) >= 1 &&
                       page.stats().value("open", nlohmann::json::array()).size() == 2;
            },
            60s))
            << "waited for the browser's upgrade\n" << page.describe() << "\nhost:\n" << host_->output();
        EXPECT_TRUE(page.stats().value("faults", nlohmann::json::array()).empty()) << page.describe();
        ASSERT_TRUE(harness_->send_signal(WebRtcSignalKind::FallbackRelay));
    }
    std::size_t after = 0;
    const bool settled = harness_->wait_until(
        [&] {
            after = resident_bytes(host_->pid());
            peak = std::max(peak, after);
            return after <= idle + 32 * 1024 * 1024;
        },
        10s);
    std::printf("host resident memory: %.1f MiB idle, %.1f MiB after the flood, %.1f MiB at most, %.1f MiB after the "
                "flood and the browser (%d offers in %.1f s, %zu answered)\n",
                mib(idle), mib(after_flood), mib(peak), mib(after), kOffers, flood_seconds, flood_answers);
    EXPECT_TRUE(settled) << "idle " << idle << ", after " << after;
    const auto seconds = static_cast<std::size_t>(flood_seconds) + 2;
    EXPECT_LE(flood_answers, 4 * seconds);
    const auto warnings = occurrences(host_->output(), "more than 4 WebRTC offers within a second");
    EXPECT_GE(warnings, 1u);
    EXPECT_LE(warnings, seconds);
    EXPECT_FALSE(harness_->ended());
}

}  // namespace
}  // namespace quorvi::webrtc::e2e::hostile
