// Headless Chromium as the browser-based peer of the host's bridge, in a network namespace with
// only loopback up: it signals through a small HTTP server of the test, receives video of two
// windows and audio in data-channel pieces, and sends control envelopes the test hands it.

#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"
#include "tests/unit/webrtc/support/ChromiumEnvironment.hpp"
#include "tests/unit/webrtc/support/HttpSignalServer.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using webrtc::test::HttpRequest;
using webrtc::test::HttpResponse;

// Writes two lower-case digits a byte, high half first, so from_hex gives the same bytes back:
// 0x2f becomes "2f".
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> from_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The bound i + 1 leaves out a last digit without a partner: "0a1" gives the single byte 10. A
    // pair with no hex digit in it makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// The page's side of the test: serves the page and its signalling from a thread of its own.
class PageServer {
public:
    PageServer() : server_([this](const HttpRequest& r) { return handle(r); }), thread_([this] { run(); }) {}
    ~PageServer() {
        // Setting a promise twice throws, so answered_ lets only one of this destructor and
        // answer() do it. It has to come before the join, which would otherwise wait for as long
        // as the /offer request does, up to 20 seconds.
        if (!answered_.exchange(true)) answer_.set_value("");  // a request still waiting for it gives up
        stop_ = true;
        thread_.join();
    }

    int port() const { return server_.port(); }
    // To be called once for a server: a second get_future() on the same promise throws.
    std::future<std::string> offer() { return offer_.get_future(); }
    void answer(std::shared_ptr<WebRtcBridgeHandle> handle, const std::string& sdp) {
        {
            // The handle is stored and the early candidates replayed under one lock. A candidate
            // from the page therefore either is in the list already or finds handle_ set, and none
            // falls between the two.
            std::lock_guard lock(mutex);
            handle_ = std::move(handle);
            for (auto& candidate : early_candidates_) handle_->add_remote_ice_candidate(candidate);
        }
        if (!answered_.exchange(true)) answer_.set_value(sdp);
    }
    void send(const ControlEnvelope& envelope) {
        std::lock_guard lock(mutex);
        // The first four bytes of the frame are left off; the rest waits as hex until the page
        // asks for it with /send.
        outbox_.push_back(to_hex(frame_of(envelope).suffix(4).span()));
    }

    // Guards messages and logs, and also handle_, early_candidates_ and outbox_, which the
    // server's thread and the test's both use. A test must hold it while it reads the maps.
    std::mutex mutex;
    // Per label, by the page's number: kind and bytes.
    std::map<std::string, std::map<int, protocol::ChunkReassembler::Message>> messages;
    std::vector<std::string> logs;

private:
    void run() {
        while (!stop_) {
            // Waits at most 20 ms at a time, so that stop_ is looked at again soon even when the
            // page sends nothing.
            pollfd fd{server_.fd(), POLLIN, 0};
            if (::poll(&fd, 1, 20) > 0) server_.serve_one();
        }
    }

    HttpResponse handle(const HttpRequest& request) {
        if (request.method == "GET") {
            std::ifstream page(std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/webrtc_bridge/bridge_page.html");
            std::stringstream text;
            text << page.rdbuf();
            return {"text/html", text.str()};
        }
        if (request.path == "/offer") {
            // Only the first offer counts. A later one gets an empty response, since offer_ can be
            // set just once.
            if (offered_.exchange(true)) return {};
            offer_.set_value(request.body);
            auto answer = answer_future_;
            if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
            return {"application/sdp", answer.get()};
        }
        // Taken only after the /offer branch, which may wait 20 seconds for the answer. Held
        // during that wait, it would block answer(), which needs it before it can set the answer.
        std::lock_guard lock(mutex);
        if (request.path == "/candidate") {
            if (handle_) {
                handle_->add_remote_ice_candidate(request.body);
            } else {
                early_candidates_.push_back(request.body);
            }
        } else if (request.path == "/message") {
            std::istringstream in(request.body);
            std::string label, hex;
            // The kind is read as an int because >> into a std::uint8_t would take one character,
            // not a number. The body "quorvi-media 3 1 0aff" stores kind 1 with the bytes 0a ff
            // under number 3 of that label.
            int number = 0, kind = 0;
            in >> label >> number >> kind >> hex;
            messages[label][number] = {static_cast<std::uint8_t>(kind), from_hex(hex)};
        } else if (request.path == "/send") {
            // An empty response means nothing is queued yet. Otherwise each request takes one
            // envelope, oldest first, which keeps the order of the send() calls.
            if (outbox_.empty()) return {};
            auto next = std::move(outbox_.front());
            outbox_.pop_front();
            return {"text/plain", next};
        } else if (request.path == "/log") {
            logs.push_back(request.body);
        }
        return {};
    }

    webrtc::test::HttpSignalServer server_;
    std::promise<std::string> offer_;
    std::promise<std::string> answer_;
    // Has to stand after answer_, from which its initializer takes the future.
    std::shared_future<std::string> answer_future_ = answer_.get_future().share();
    std::shared_ptr<WebRtcBridgeHandle> handle_;
    std::vector<std::string> early_candidates_;
    std::deque<std::string> outbox_;
    std::atomic<bool> offered_{false};
    std::atomic<bool> answered_{false};
    std::atomic<bool> stop_{false};
    // Declared last, so that the promises, flags and queues exist before run() starts on the new
    // thread.
    std::thread thread_;
};

class WebRtcBridgeChromiumTest : public BridgeFixture {
protected:
    // Before the fixture's runtime thread exists, so that it and its sockets live in the
    // loopback-only namespace too (a namespace is inherited by the threads created after it).
    static void SetUpTestSuite() {
        if (!webrtc::test::chromium_available()) {
            skip_reason_ = "chromium is not installed";
        } else if (!webrtc::test::enter_loopback_only_namespace()) {
            skip_reason_ = "cannot create a network namespace (needs root)";
        }
    }
    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs.
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }

    std::unique_ptr<nettest::LineProcess> start_chromium(int port) {
        // The process id keeps test programs that run at the same time out of each other's
        // profile.
        profile_ = std::filesystem::temp_directory_path() / ("quorvi-bridge-chromium-" + std::to_string(::getpid()));
        std::filesystem::create_directories(profile_);
        ::setenv("HOME", profile_.c_str(), 1);
        return std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-default-apps",
            "--user-data-dir=" + profile_.string(), "--allow-loopback-in-peer-connection",
            "--disable-features=WebRtcHideLocalIpsWithMdns", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--log-level=3", "http://127.0.0.1:" + std::to_string(port) + "/"});
    }
    void TearDown() override {
        std::error_code ignored;
        // The path is empty when the test was skipped before it started a browser. With the error
        // code, a failed removal does not throw.
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    std::filesystem::path profile_;
    // Static because SetUpTestSuite fills it before a fixture object exists; an empty string lets
    // the tests run.
    static inline std::string skip_reason_;
};

// Locks page.mutex itself, so the caller must not hold it: std::mutex cannot be locked twice by
// one thread.
std::string describe(PageServer& page) {
    std::lock_guard lock(page.mutex);
    std::string text = "page log:";
    for (const auto& line : page.logs) text += " [" + line + "]";
    return text;
}

// The upgrade with a real browser: one answer and one UpgradeReady; video of two windows (one to
// three pieces a frame) and audio reach the page whole and in order; a Ping comes back as a Pong
// on the channel; the page's key events reach the application, its file drop record does not.
TEST_F(WebRtcBridgeChromiumTest, ChromiumGetsMediaOfTwoWindowsAndAnswersFlowBothWays) {
    // Outlives the browser, which is declared later and so destroyed first.
    PageServer page;
    auto offer = page.offer();
    auto browser = start_chromium(page.port());
    ASSERT_EQ(offer.wait_for(20s), std::future_status::ready) << "waited for the page's offer; " << describe(page);
    OfferAcceptanceOptions options;
    options.addresses = [] { return HostIceAddresses{}; };
    handle = expect_ok(rt.run(accept_browser_webrtc_offer(offer.get(), true, signal_tx, app_tx, options), 5s, "acceptance"),
                       "acceptance");
    auto answer = next_item(rt, signal_rx);
    ASSERT_TRUE(answer);
    page.answer(handle, signal_of(*answer).sdp_or_candidate);
    auto ready = next_item(rt, signal_rx, 20s);
    ASSERT_TRUE(ready) << "waited for UpgradeReady; " << describe(page);
    EXPECT_EQ(signal_of(*ready).kind, protocol::WebRtcSignalKind::UpgradeReady);

    std::vector<std::pair<std::uint8_t, protocol::SharedBytes>> sent;
    for (int n = 0; n < 30; ++n) {
        // Windows 3 and 8 and the audio take turns, ten items each. Only n = 0 and n = 1 are
        // keyframes, the first frame of each window, and video sizes grow from 500 bytes to 42500
        // at n = 28.
        if (n % 3 == 2) {
            sent.emplace_back(kBridgeAudioKind, audio(true, n));
        } else {
            sent.emplace_back(kBridgeVideoKind, video(n % 3 == 0 ? 3 : 8, n < 2, n, 500 + static_cast<std::size_t>(n) * 1500));
        }
        ASSERT_TRUE(handle->try_send_media(sent.back().first, sent.back().second));
    }
    page.send(ControlEnvelope{9, protocol::Ping{1234}});
    const ControlEnvelope key1{10, protocol::KeyEvent{4, 13, true, false, 0}};
    protocol::FileDropAction drop;
    drop.filename = "/etc/passwd";
    const ControlEnvelope key2{12, protocol::KeyEvent{4, 13, false, false, 0}};
    page.send(key1);
    // Sent between the two key events on purpose: if it were passed on, it would arrive in the
    // place of key2 and the comparison below would fail.
    page.send(ControlEnvelope{11, drop});
    page.send(key2);
    auto first = next_item(rt, app_rx, 10s);
    ASSERT_TRUE(first) << "waited for the page's key event; " << describe(page);
    EXPECT_EQ(*first, key1);
    auto second = next_item(rt, app_rx, 10s);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, key2) << "the file drop record must not reach the application";

    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(page.mutex);
        // Both labels are waited for, as they need not finish together. The lock is released
        // between polls, or the server's thread could not store what is still to come.
        return page.messages["quorvi-media"].size() == sent.size() && page.messages["quorvi-ctrl"].size() == 1;
    }, 20s)) << "waited for the media and the Pong at the page; " << describe(page);
    std::lock_guard lock(page.mutex);
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> sent_by, got_by;
    // Audio has no window, so it gets a key of its own, apart from the window ids used here.
    const auto key_of = [](std::uint8_t kind, std::span<const std::uint8_t> bytes) -> std::uint32_t {
        return kind == kBridgeAudioKind ? 0xFFFFFFFF : video_frame_mark(kind, bytes)->window_id;
    };
    for (const auto& [kind, frame] : sent) sent_by[key_of(kind, frame)].emplace_back(frame.begin(), frame.end());
    for (const auto& [number, message] : page.messages["quorvi-media"]) {
        // Stops at an unknown kind before key_of, which would treat it as video and dereference
        // its mark.
        ASSERT_TRUE(message.kind == kBridgeVideoKind || message.kind == kBridgeAudioKind) << number;
        got_by[key_of(message.kind, message.data)].push_back(message.data);
    }
    // Compares bytes and order within each window and within the audio. The order between them is
    // not checked, so audio may overtake video.
    EXPECT_EQ(got_by, sent_by);
    // The Pong carries both the envelope's 9 and the Ping's 1234.
    EXPECT_EQ(envelope_of(page.messages["quorvi-ctrl"].begin()->second), (ControlEnvelope{9, protocol::Pong{1234}}));
    EXPECT_FALSE(app_rx.try_receive());
    EXPECT_FALSE(signal_rx.try_receive()) << "one UpgradeReady";
}

}  // namespace
}  // namespace quorvi::session
