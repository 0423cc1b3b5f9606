/*
 * Runs a headless browser as the offering peer and connects it to the engine under test. The page
 * is served over local HTTP and sends back its offer, candidates, results and logs, which a single
 * handler passes to the engine or stores in public fields for the test to inspect. Requests are
 * answered only while the host's loop runs, and refusals are collected as error strings.
 */
#include "tests/unit/webrtc/support/ChromiumOfferer.hpp"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvi::webrtc::test {

ChromiumOfferer::ChromiumOfferer(UdpEngineHost& host, bool with_media, std::uint64_t bytes) : host_(host) {
    static int counter = 0;
    server_ = std::make_unique<HttpSignalServer>([this](const HttpRequest& r) { return handle(r); });
    host_.watch(server_->fd(), [this] { server_->serve_one(); });
    // Process id and counter keep profiles apart: the second offerer of process 812 gets
    // quorvi-chromium-812-1.
    profile_ = std::filesystem::temp_directory_path() /
               ("quorvi-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(profile_);
    // With mDNS hiding off, candidates carry real addresses; the candidate parser refuses .local
    // names. The resolver rule makes host name lookups fail.
    std::vector<std::string> argv = {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-default-apps",
                                     "--user-data-dir=" + profile_.string(), "--allow-loopback-in-peer-connection",
                                     "--disable-features=WebRtcHideLocalIpsWithMdns",
                                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--log-level=3"};
    if (with_media) {
        argv.push_back("--use-fake-ui-for-media-stream");
        argv.push_back("--use-fake-device-for-media-stream");
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(server_->port()) + "/?bytes=" + std::to_string(bytes) +
                   (with_media ? "&media=1" : ""));
    ::setenv("HOME", profile_.c_str(), 1);
    process_ = std::make_unique<nettest::LineProcess>(argv);
}

ChromiumOfferer::~ChromiumOfferer() {
    // The process goes before its profile directory, which it may still be writing to.
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
}

// The negative id signals the whole process group, so helper processes in it die too.
void ChromiumOfferer::kill() { ::kill(-process_->pid(), SIGKILL); }

HttpResponse ChromiumOfferer::handle(const HttpRequest& request) {
    if (request.method == "GET") {
        std::ifstream page(std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/webrtc_offerer/offerer.html");
        std::stringstream text;
        text << page.rdbuf();
        return {"text/html", text.str()};
    }
    if (request.path == "/offer") {
        // Kept before parsing, so a test can look at a refused offer as well.
        offer = request.body;
        const auto parsed = parse_sdp_offer(request.body);
        if (!parsed) {
            errors.push_back("offer refused: " + parsed.error());
            return {};
        }
        // Must precede accept_offer, or the answer would lack this candidate.
        host_.add_host_candidate();
        auto answer = host_.engine().accept_offer(*parsed);
        if (!answer) {
            errors.push_back("offer not accepted: " + answer.error());
            return {};
        }
        answered_at = std::chrono::steady_clock::now();
        return {"application/sdp", answer->to_sdp()};
    }
    if (request.path == "/candidate") {
        trickled.push_back(request.body);
        if (auto candidate = parse_ice_candidate(request.body)) host_.engine().add_remote_candidate(*candidate);
    } else if (request.path == "/result") {
        // With exceptions off, malformed JSON gives a discarded value, which fails the is_object
        // check and is dropped.
        const auto result = nlohmann::json::parse(request.body, nullptr, false);
        if (result.is_object()) results[result.value("label", "")] = result;
    } else if (request.path == "/log") {
        logs.push_back(request.body);
    }
    return {};
}

}  // namespace quorvi::webrtc::test
