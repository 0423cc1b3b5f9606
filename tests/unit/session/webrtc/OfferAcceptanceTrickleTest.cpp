// Real acceptances in a real session (loopback QUIC, the host's control reader on a pool of
// threads): candidates a browser trickles right behind its offer reach the bridge of that offer.
// Each offer has its own ICE user fragment and its own candidates. A bridge logs every candidate
// it adds, and the bridge that holds the candidate on the test's socket sends its connectivity
// checks there under its offer's user fragment: with both, candidate k of offer i was added by
// the bridge of offer i (an older bridge is out of the slot before offer i's candidates are read).

#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"
#include "tests/unit/session/webrtc/LoopbackUdpSink.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using protocol::WebRtcSignalKind;

// A data-channel offer as Chromium writes it, without candidates, with user fragment `ufrag`.
std::string offer_with_ufrag(const std::string& ufrag) {
    return "v=0\r\no=- 4215775240449105457 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:Xm/4+n5zJ1uX9bq7vB6e0dQp\r\na=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:"
           "D0:A1:2C:19:08\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
}

// The candidates the bridges report as added, through the logger the core writes to.
class AddedCandidates final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::string_view kPrefix = "added remote trickle ICE candidate cleaned=";

    bool has(const std::string& candidate) {
        std::lock_guard lock(mutex_);
        return added_.contains(candidate);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.starts_with(kPrefix)) added_.emplace(text.substr(kPrefix.size()));
    }
    void flush_() override {}

private:
    std::set<std::string, std::less<>> added_;
};

class OfferAcceptanceTrickleTest : public SessionFixture {
public:
    OfferAcceptanceTrickleTest() {
        auto logger = std::make_shared<spdlog::logger>("quorvi", added);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(std::move(logger));
        host = spawn_host(true, pool.get_executor());
        client = spawn_client();
    }
    ~OfferAcceptanceTrickleTest() override {
        host.session->close();
        client.session->close();
        end_connections();  // before the host's pool goes
        spdlog::drop("quorvi");
    }

    void signal(WebRtcSignalKind kind, std::string text) {
        ASSERT_TRUE(
            client.session->try_send_control(ControlEnvelope{0, protocol::WebRtcSignal{kind, std::move(text), "", 0}}));
    }

    std::shared_ptr<AddedCandidates> added = std::make_shared<AddedCandidates>();
    boost::asio::thread_pool pool{4};
    SessionLoops host;
    SessionLoops client;
};

// Forty offers at the most a session may make (four a second), each followed at once by sixteen
// trickled candidates (with blanks and "a=" around some) sent one by one over the acceptance's
// time: every one is added by the bridge of its offer. Before the acceptance moved buffered
// candidates into the new bridge under the slot's lock, a candidate that arrived between the two
// steps stayed in the buffer, which the next offer emptied.
TEST_F(OfferAcceptanceTrickleTest, FortyOffersEachReachTheirCandidatesInTheirOwnBridge) {
    webrtc_test::LoopbackUdpSink sink;
    constexpr int kCandidates = 16;
    const auto candidate = [&](int offer, int k) {
        // The first is the test's socket, at the peer's own address; the others name 127.0.0.2,
        // which the bridge takes no check to (nor spends the session's check budget on).
        const auto port = k == 0 ? sink.port() : 20000 + offer * kCandidates + k;
        return fmt::format("candidate:{} 1 udp 2122260223 {} {} typ host generation 0", k + 1,
                           k == 0 ? "127.0.0.1" : "127.0.0.2", port);
    };
    auto offered = std::chrono::steady_clock::now() - 1s;
    for (int i = 0; i < 40; ++i) {
        const auto ufrag = fmt::format("of{:03}", i);
        // Paced to the session's limit of four offers a second.
        std::this_thread::sleep_until(offered + 260ms);
        offered = std::chrono::steady_clock::now();
        signal(WebRtcSignalKind::Offer, offer_with_ufrag(ufrag));
        for (int k = 0; k < kCandidates; ++k) {
            signal(WebRtcSignalKind::IceCandidate, k % 2 ? "  a=" + candidate(i, k) + "\r\n" : candidate(i, k));
            // Spread over the acceptance, so that some arrive while it installs its bridge.
            std::this_thread::sleep_for(std::chrono::microseconds(30 + 20 * ((i + k) % 5)));
        }
        ASSERT_TRUE(sink.wait_for_check_of(ufrag, 5s)) << "offer " << i << ": no check of its candidate";
        for (int k = 0; k < kCandidates; ++k)
            ASSERT_TRUE(poll_until([&] { return added->has(candidate(i, k)); }, 5s))
                << "offer " << i << ": candidate " << k << " never reached a bridge";
        while (client.incoming.control.try_receive()) {
        }
    }
}

}  // namespace
}  // namespace quorvi::session
