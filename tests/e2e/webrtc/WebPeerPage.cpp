/*
 * Bridges a browser page and the test harness: HTTP requests from the page become signalling calls
 * or stored reports, and calls from the test become text lines the page fetches. The constructor
 * starts the serving thread first and the browser after it, and run() drives the server until the
 * destructor stops it. Test threads and handle() meet in the members guarded by mutex_, so the
 * accessors return copies taken under that lock.
 */
#include "tests/e2e/webrtc/WebPeerPage.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvi::webrtc::e2e {

using namespace std::chrono_literals;
using protocol::WebRtcSignalKind;
using webrtc::test::HttpRequest;
using webrtc::test::HttpResponse;

namespace {

// Two lowercase digits per byte, high half first: 0xA7 becomes "a7". This keeps a binary message
// on one text command line.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// An odd length or an unparsable pair gives nullopt, while empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

}  // namespace

WebPeerPage::WebPeerPage(WebPeerHarness& harness, std::string query)
    : harness_(harness), server_([this](const HttpRequest& r) { return handle(r); }) {
    // With the process id, the counter gives each page of this program its own profile directory.
    static int counter = 0;
    profile_ = std::filesystem::temp_directory_path() /
               ("quorvi-web-peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(profile_);
    thread_ = std::thread([this] { run(); });
    ::setenv("HOME", profile_.c_str(), 1);
    browser_ = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
        "chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-default-apps",
        "--user-data-dir=" + profile_.string(), "--allow-loopback-in-peer-connection",
        "--disable-features=WebRtcHideLocalIpsWithMdns", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--log-level=3", "http://127.0.0.1:" + std::to_string(server_.port()) + "/?" + query});
}

WebPeerPage::~WebPeerPage() {
    // The browser goes first, while its requests are still served; the profile is removed only
    // after it.
    browser_.reset();
    stop_ = true;
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
}

void WebPeerPage::run() {
    while (!stop_) {
        pollfd fd{server_.fd(), POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ even when no request comes.
        if (::poll(&fd, 1, 20) > 0) server_.serve_one();
    }
}

void WebPeerPage::command(std::string line) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(line));
}

void WebPeerPage::send(const protocol::ControlEnvelope& envelope) {
    auto frame = protocol::encode_control(envelope);
    // The frame's first four bytes are left out. An envelope that cannot be encoded queues
    // nothing.
    if (frame) command("send " + to_hex(frame->suffix(4).span()));
}

void WebPeerPage::close_channel(const std::string& label) { command("close " + label); }
void WebPeerPage::reoffer() { command("reoffer"); }
void WebPeerPage::hostile(int pieces) { command("hostile " + std::to_string(pieces)); }
// The negative id signals the whole process group, so Chromium's helper processes in it die too.
void WebPeerPage::kill_browser() { ::kill(-browser_->pid(), SIGKILL); }

nlohmann::json WebPeerPage::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::size_t WebPeerPage::media_count() const {
    // stats() takes the lock itself; holding mutex_ here would deadlock. Counts of 5 for w1 and 7
    // for audio give 12.
    const auto s = stats();
    std::size_t n = 0;
    if (s.contains("media"))
        for (const auto& [key, seen] : s["media"].items()) n += seen.value("count", std::size_t{0});
    return n;
}

std::vector<std::chrono::steady_clock::time_point> WebPeerPage::offer_times() const {
    std::lock_guard lock(mutex_);
    return offer_times_;
}

std::vector<protocol::ControlEnvelope> WebPeerPage::control() const {
    std::lock_guard lock(mutex_);
    return control_;
}

std::string WebPeerPage::describe() const {
    std::lock_guard lock(mutex_);
    std::string text = "page: " + stats_.dump();
    for (const auto& note : notes_) text += "\n  " + note;
    return text;
}

HttpResponse WebPeerPage::handle(const HttpRequest& request) {
    if (request.method == "GET") {
        std::ifstream page(std::string(QUORVI_SOURCE_DIR) + "/tests/e2e/webrtc/web_peer_page.html");
        std::stringstream text;
        text << page.rdbuf();
        return {"text/html", text.str()};
    }
    if (request.path == "/offer") {
        // Relayed as an Offer; the answer is the next Answer the host writes on QUIC.
        const auto answered = harness_.signal_count(WebRtcSignalKind::Answer);
        // Failed offers count too.
        ++offers_;
        {
            std::lock_guard lock(mutex_);
            offer_times_.push_back(std::chrono::steady_clock::now());
        }
        if (!harness_.send_signal(WebRtcSignalKind::Offer, request.body) ||
            !harness_.wait_until([&] { return harness_.signal_count(WebRtcSignalKind::Answer) > answered; }, 10s)) {
            std::lock_guard lock(mutex_);
            notes_.push_back("no answer to offer " + std::to_string(offers_.load()));
            return {};
        }
        std::string answer;
        std::size_t seen = 0;
        for (const auto& envelope : harness_.signals()) {
            const auto& signal = std::get<protocol::WebRtcSignal>(envelope.payload);
            // seen advances on Answers only. With answered at 1, the first Answer compares 0 and
            // is passed over, the second compares 1 and is taken.
            if (signal.kind == WebRtcSignalKind::Answer && seen++ == answered) answer = signal.sdp_or_candidate;
        }
        return {"application/sdp", answer};
    }
    if (request.path == "/candidate") {
        if (!harness_.send_signal(WebRtcSignalKind::IceCandidate, request.body)) {
            std::lock_guard lock(mutex_);
            notes_.push_back("candidate not relayed");
        }
        return {};
    }
    // The branches above lock only briefly, since they wait on the harness and the accessors must
    // stay usable meanwhile.
    std::lock_guard lock(mutex_);
    if (request.path == "/next") {
        // An empty reply means no command is waiting; a command is handed out once, oldest first.
        if (commands_.empty()) return {};
        auto next = std::move(commands_.front());
        commands_.pop_front();
        return {"text/plain", next};
    }
    if (request.path == "/stats") {
        // Malformed JSON yields a discarded value instead of an exception, so the last good report
        // stays.
        auto parsed = nlohmann::json::parse(request.body, nullptr, false);
        if (parsed.is_object()) stats_ = std::move(parsed);
    } else if (request.path == "/control") {
        const auto bytes = from_hex(request.body);
        auto envelope = bytes ? std::optional(protocol::decode_control_payload(*bytes)) : std::nullopt;
        // The outer optional says the hex was readable, the inner result that the message decoded.
        if (envelope && *envelope) {
            control_.push_back(**std::move(envelope));
        } else {
            notes_.push_back("undecodable control message: " +
                             (envelope ? envelope->error().to_string() : std::string("not hex")));
        }
    } else if (request.path == "/log") {
        notes_.push_back("log: " + request.body);
    }
    return {};
}

}  // namespace quorvi::webrtc::e2e
