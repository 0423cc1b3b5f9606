// The browser path end to end: `quorvi-cli host --port 0` (synthetic video of windows 1 and 2,
// PCM audio), headless Chromium on the web peer page and the web peer's QUIC side (this program)
// share a network namespace with only loopback up. The harness is admitted with os "web",
// relays the page's offer and candidates to the host as WebRtcSignal envelopes and the host's
// answer back, counts the frames that still arrive over QUIC and sends FallbackRelay; the page
// checks every media message it receives and hands its control messages back for decoding. The
// host's own output (its events, and with --core-log the core's records) shows what reached its
// application.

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
#include <optional>
#include <regex>
#include <string>

namespace quorvi::webrtc::e2e {
namespace {

using quorvi::test::resident_bytes;

using namespace std::chrono_literals;
using protocol::ControlEnvelope;
using protocol::WebRtcSignal;
using protocol::WebRtcSignalKind;

constexpr const char* kPin = "482913";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

template <typename Payload>
bool holds(const std::vector<ControlEnvelope>& envelopes, std::uint64_t seq = ~0ull) {
    for (const auto& e : envelopes)
        if (std::holds_alternative<Payload>(e.payload) && (seq == ~0ull || e.seq == seq)) return true;
    return false;
}

class WebRtcBridgeChromiumE2eTest : public ::testing::Test {
protected:
    // Before any thread of the program exists, so that the runtimes' threads and every child
    // process live in the loopback-only namespace too.
    static void SetUpTestSuite() {
        if (!webrtc::test::chromium_available()) {
            skip_reason_ = "chromium is not installed";
        } else if (!webrtc::test::enter_loopback_only_namespace()) {
            skip_reason_ = "cannot create a network namespace (needs root)";
        }
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }

    // Starts the host (with `environment` set for it) and admits the harness; waits for the
    // first frames over QUIC.
    void start(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const auto& [name, value] : environment) {
            const char* before = std::getenv(name.c_str());
            saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        host_ = std::make_unique<nettest::ChildProcess>(
            "", std::vector<std::string>{QUORVI_CLI, "host", "--port", "0", "--pin", kPin, "--config-dir",
                                         (dir_.path() / "host").string(), "--core-log"});
        for (const auto& [name, before] : saved) {
            if (before) {
                ::setenv(name.c_str(), before->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        const auto port = nettest::cli_host_port(*host_);
        ASSERT_TRUE(port) << "the host did not report its port:\n" << host_->output();
        harness_ = std::make_unique<WebPeerHarness>(
            boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), std::stoi(*port)), kPin);
        ASSERT_TRUE(harness_->wait_until([&] { return harness_->quic_counts().total() >= 3; }, 10s))
            << "waited for the host's first frames over QUIC:\n" << host_->output();
    }

    // The page and the upgrade: exactly one more UpgradeReady, both channels open at the page.
    void upgrade(std::size_t upgrades = 1) {
        ASSERT_TRUE(harness_->wait_until(
            [&] { return harness_->signal_count(WebRtcSignalKind::UpgradeReady) >= upgrades; }, 20s))
            << "waited for UpgradeReady " << upgrades << "\n" << describe();
        ASSERT_TRUE(harness_->wait_until(
            [&] {
                const auto open = page_->stats().value("open", nlohmann::json::array());
                return open.size() == 2;
            },
            10s))
            << "waited for both channels at the page\n" << describe();
    }

    std::string describe() const {
        std::string text = page_ ? page_->describe() : std::string("no page");
        const auto counts = harness_ ? harness_->quic_counts() : QuicMediaCounts{};
        text += "\nQUIC frames: " + std::to_string(counts.total());
        if (host_) text += "\nhost:\n" + host_->output();
        return text;
    }

    // Media now arrive at the page only: while the page gets `frames` more, QUIC gets none. Every
    // frame arrives, unless `drops_allowed`: then the bridge may drop what its rules let it drop
    // when the channel backs up (see the page).
    void expect_media_on_the_channel_only(std::size_t frames = 30, bool drops_allowed = false) {
        // Frames the video sender wrote to QUIC before the switch arrive within a round trip.
        const auto first = page_->media_count();
        ASSERT_TRUE(harness_->wait_until([&] { return page_->media_count() >= first + 6; }, 10s))
            << "waited for media at the page\n" << describe();
        const auto quic = harness_->quic_counts();
        const auto at_page = page_->media_count();
        ASSERT_TRUE(harness_->wait_until([&] { return page_->media_count() >= at_page + frames; }, 20s))
            << "waited for " << frames << " more media messages at the page\n" << describe();
        EXPECT_EQ(harness_->quic_counts(), quic) << "frames still arrived over QUIC\n" << describe();
        expect_page_clean(drops_allowed);
    }

    // Media arrive over QUIC again and no longer at the page.
    void expect_media_on_quic_only(std::chrono::milliseconds within = 10s) {
        const auto before = harness_->quic_counts().total();
        ASSERT_TRUE(harness_->wait_until([&] { return harness_->quic_counts().total() >= before + 9; }, within))
            << "waited for frames over QUIC\n" << describe();
        // The page reports every 100 ms: its count is settled once QUIC carried 9 frames more.
        const auto at_page = page_->media_count();
        const auto quic = harness_->quic_counts().total();
        ASSERT_TRUE(harness_->wait_until([&] { return harness_->quic_counts().total() >= quic + 30; }, 10s))
            << "waited for 30 more frames over QUIC\n" << describe();
        EXPECT_EQ(page_->media_count(), at_page) << "media still arrived at the page\n" << describe();
    }

    void expect_page_clean(bool drops_allowed = false) {
        const auto stats = page_->stats();
        EXPECT_TRUE(stats.value("faults", nlohmann::json::array()).empty()) << describe();
        const auto media = stats.value("media", nlohmann::json::object());
        for (const auto* key : {"w1", "w2", "audio"}) {
            const auto seen = media.value(key, nlohmann::json::object());
            EXPECT_GT(seen.value("count", 0), 0) << key << "\n" << describe();
            if (!drops_allowed) {
                EXPECT_EQ(seen.value("gaps", 0), 0) << key << ": frames missing\n" << describe();
            }
        }
    }

    // Asks for the application list through the page or over QUIC; the answer's way.
    enum class Way { Channel, Quic };
    Way app_list_answer_way(Way ask) {
        const auto on_page = page_ ? page_->control().size() : 0;
        const auto on_quic = harness_->other_control().size();
        const ControlEnvelope request{77, protocol::ListAppsRequest{}};
        if (ask == Way::Channel) {
            page_->send(request);
        } else {
            EXPECT_TRUE(harness_->send(request));
        }
        const auto answered = [&](const std::vector<ControlEnvelope>& got, std::size_t from) {
            return std::any_of(got.begin() + static_cast<std::ptrdiff_t>(std::min(from, got.size())), got.end(),
                               [](const auto& e) { return std::holds_alternative<protocol::ListAppsResponse>(e.payload); });
        };
        const bool arrived = harness_->wait_until(
            [&] {
                return (page_ && answered(page_->control(), on_page)) || answered(harness_->other_control(), on_quic);
            },
            10s);
        EXPECT_TRUE(arrived) << "waited for the application list\n" << describe();
        return page_ && answered(page_->control(), on_page) ? Way::Channel : Way::Quic;
    }

    quorvi::test::TempDir dir_;
    std::unique_ptr<nettest::ChildProcess> host_;
    std::unique_ptr<WebPeerHarness> harness_;
    std::unique_ptr<WebPeerPage> page_;
    static inline std::string skip_reason_;

public:
    ~WebRtcBridgeChromiumE2eTest() override {
        page_.reset();
        harness_.reset();
        if (host_) host_->stop();
    }
};

// The upgrade and all it carries, FallbackRelay, a second upgrade, and Chromium's death.
TEST_F(WebRtcBridgeChromiumE2eTest, ChromiumUpgradeCarriesEverythingUntilFallbackAndAgainAfterANewOffer) {
    start();
    page_ = std::make_unique<WebPeerPage>(*harness_);
    upgrade();

    // One Answer, as the host writes it: seq 0, empty mid, m-line 0, an SDP text.
    const auto signals = harness_->signals();
    ASSERT_EQ(harness_->signal_count(WebRtcSignalKind::Answer), 1u) << describe();
    const auto& answer = signals.front();
    const auto& answer_signal = std::get<WebRtcSignal>(answer.payload);
    EXPECT_EQ(answer_signal.kind, WebRtcSignalKind::Answer);
    EXPECT_EQ(answer.seq, 0u);
    EXPECT_EQ(answer_signal.mid, "");
    EXPECT_EQ(answer_signal.mline_index, 0u);
    EXPECT_TRUE(answer_signal.sdp_or_candidate.starts_with("v=0")) << answer_signal.sdp_or_candidate;
    EXPECT_EQ(std::get<WebRtcSignal>(signals.back().payload).kind, WebRtcSignalKind::UpgradeReady);

    expect_media_on_the_channel_only();

    // Ping and Pong stay between the page and the bridge.
    page_->send(ControlEnvelope{9, protocol::Ping{1234}});
    // A key event reaches the host's application; the file drop record sent between two of them
    // does not.
    page_->send(ControlEnvelope{10, protocol::KeyEvent{1, 13, true, false, 0}});
    protocol::FileDropAction drop;
    drop.filename = "/etc/passwd";
    drop.blob_id = "dropped-by-the-page";
    page_->send(ControlEnvelope{11, drop});
    page_->send(ControlEnvelope{12, protocol::KeyEvent{1, 14, false, false, 0}});
    ASSERT_TRUE(host_->wait_for_output(R"("key_code":14)", 10s)) << describe();
    const auto host_output = host_->output();
    EXPECT_EQ(occurrences(host_output, R"("type":"key")"), 2u) << host_output;
    EXPECT_EQ(occurrences(host_output, "file_drop"), 0u) << host_output;
    EXPECT_EQ(occurrences(host_output, "dropped-by-the-page"), 0u) << host_output;
    ASSERT_TRUE(harness_->wait_until([&] { return holds<protocol::Pong>(page_->control(), 9); }, 10s)) << describe();
    for (const auto& e : page_->control()) {
        if (const auto* pong = std::get_if<protocol::Pong>(&e.payload)) {
            EXPECT_EQ(pong->timestamp_us, 1234u);
        }
    }
    EXPECT_EQ(occurrences(host_output, R"("type":"other")"), 0u) << "the host application saw the Ping\n" << host_output;
    EXPECT_FALSE(holds<protocol::Pong>(harness_->other_control())) << "the Pong went over QUIC";
    EXPECT_FALSE(holds<protocol::Ping>(harness_->other_control()));

    // The host's application list reaches the page on the channel.
    EXPECT_EQ(app_list_answer_way(Way::Channel), Way::Channel) << describe();

    // FallbackRelay: the bridge stops at once and QUIC carries the media again.
    ASSERT_TRUE(harness_->send_signal(WebRtcSignalKind::FallbackRelay));
    expect_media_on_quic_only();
    EXPECT_EQ(app_list_answer_way(Way::Quic), Way::Quic);

    // A new offer upgrades again.
    page_->reoffer();
    upgrade(2);
    EXPECT_EQ(harness_->signal_count(WebRtcSignalKind::Answer), 2u);
    EXPECT_EQ(harness_->signal_count(WebRtcSignalKind::UpgradeReady), 2u);
    expect_media_on_the_channel_only();

    // Chromium dies: the bridge ends when ICE reports the path lost (consent, 10 s) and QUIC
    // carries everything again.
    page_->kill_browser();
    ASSERT_TRUE(host_->wait_for_output("WebRTC Host ICE path disconnected", 20s)) << describe();
    expect_media_on_quic_only();
    EXPECT_EQ(app_list_answer_way(Way::Quic), Way::Quic);
    EXPECT_EQ(harness_->signal_count(WebRtcSignalKind::UpgradeReady), 2u);
}

// Closing "quorvi-media" moves the media to QUIC while control stays on its channel; closing
// "quorvi-ctrl" too ends the bridge, and control returns to QUIC.
TEST_F(WebRtcBridgeChromiumE2eTest, ChromiumClosingTheMediaChannelThenTheControlChannel) {
    start();
    page_ = std::make_unique<WebPeerPage>(*harness_);
    upgrade();
    expect_media_on_the_channel_only(9);

    page_->close_channel("quorvi-media");
    expect_media_on_quic_only();
    EXPECT_EQ(app_list_answer_way(Way::Channel), Way::Channel) << describe();
    EXPECT_EQ(app_list_answer_way(Way::Quic), Way::Channel) << "control left its channel\n" << describe();

    page_->close_channel("quorvi-ctrl");
    ASSERT_TRUE(harness_->wait_until(
        [&] { return page_->stats().value("closed", nlohmann::json::array()).size() == 2; }, 10s))
        << describe();
    EXPECT_EQ(app_list_answer_way(Way::Quic), Way::Quic) << describe();
    EXPECT_EQ(harness_->signal_count(WebRtcSignalKind::UpgradeReady), 1u);
}

// A page that opens only "quorvi-ctrl": no UpgradeReady is sent, and the bridge ends at the
// negotiation limit (here 2 s) with the time-out line; control is back on QUIC.
TEST_F(WebRtcBridgeChromiumE2eTest, ChromiumPageWithOnlyTheControlChannelTimesOut) {
    start({{"QUORVI_WEBRTC_NEGOTIATION_MS", "2000"}});
    page_ = std::make_unique<WebPeerPage>(*harness_, "only=ctrl");
    ASSERT_TRUE(host_->wait_for_output("WebRTC Host DataChannel opened label=quorvi-ctrl", 20s)) << describe();
    ASSERT_TRUE(host_->wait_for_output("WebRTC P2P negotiation timed out after 15s; releasing bridge", 10s))
        << describe();
    EXPECT_EQ(app_list_answer_way(Way::Quic), Way::Quic) << describe();
    EXPECT_EQ(harness_->signal_count(WebRtcSignalKind::UpgradeReady), 0u);
    EXPECT_EQ(page_->media_count(), 0u);
}

// A hostile page: 10,000 pieces with random message ids on "quorvi-ctrl" and junk on
// "quorvi-media". The host holds no more than its reassembler's caps (256 partial messages), and
// the session goes on: media reach the page, a key event the host.
TEST_F(WebRtcBridgeChromiumE2eTest, ChromiumHostilePiecesStayWithinTheReassemblerCaps) {
    // A small quarantine, so that the host's resident memory follows what it holds under ASan.
    const char* asan = std::getenv("ASAN_OPTIONS");
    start({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=8"}});
    page_ = std::make_unique<WebPeerPage>(*harness_);
    upgrade();
    expect_media_on_the_channel_only(9);
    const auto before = resident_bytes(host_->pid());

    page_->hostile(10000);
    // 140 MB through the host's engine under the sanitizers: well under a minute on an idle
    // machine, several on one busy with other tests.
    ASSERT_TRUE(harness_->wait_until([&] { return page_->stats().value("hostile", 0) == 10000; }, 240s))
        << "waited for the page to send its pieces\n" << describe();
    // Pieces on a channel are delivered in order: once the key event is through, all are.
    page_->send(ControlEnvelope{20, protocol::KeyEvent{2, 42, true, false, 0}});
    ASSERT_TRUE(host_->wait_for_output(R"("key_code":42)", 20s)) << describe();
    const auto after = resident_bytes(host_->pid());
    std::printf("host resident memory: %.1f MiB before the flood, grown by %.1f MiB after it\n",
                static_cast<double>(before) / (1 << 20), (static_cast<double>(after) - static_cast<double>(before)) / (1 << 20));
    // 10,000 pieces of 14,000 bytes: 140 MB if they were all kept (with the reassembler's caps
    // lifted the host grew by 190 MiB). What the caps let it hold is a few MB; the rest of the
    // growth is the sanitizer allocator's high-water mark (it keeps what it once mapped), which
    // rises with how far the flood's passing copies run ahead of a host on a loaded machine:
    // about 41 MiB on an idle one, up to 49 MiB seen in a stress run.
    EXPECT_LT(after, before + 64 * 1024 * 1024) << "before " << before << ", after " << after;
    // The flood backs the channel up: the bridge may drop deltas and audio by its rules.
    expect_media_on_the_channel_only(9, true);
    EXPECT_FALSE(harness_->ended());
}

}  // namespace
}  // namespace quorvi::webrtc::e2e
