// Two bridge_peer processes (the bridge over the real core) in this test's private network.
#include "app/bridge/models/ControlEventMessage.hpp"
#include "tests/app/bridge_peer/PeerScript.hpp"
#include "tests/app/e2e/E2eFolder.hpp"
#include "tests/app/e2e/PeerProcess.hpp"
#include "tests/app/e2e/PrivateNetwork.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <set>

namespace quorvi::app::testing {
namespace {

using nlohmann::json;

constexpr const char* kPin = "246810";

// `kind` is tested first because only event lines have an `event` object, and operator[] on a
// const json must not be given a missing key.
bool isEvent(const json& line, const std::string& type) {
    return line.value("kind", "") == "event" && line["event"].value("type", "") == type;
}

// The event carries every key of `expected` with the same value.
bool carries(const json& event, const json& expected) {
    // A subset match: keys the event has beyond `expected` are ignored, so {"type":
    // "start_session"} matches a start_session event with more fields. An empty `expected` matches
    // every event.
    for (const auto& [key, value] : expected.items()) {
        if (!event.contains(key) || event[key] != value) {
            return false;
        }
    }
    return true;
}

// Lowercase hex, high nibble first: the byte 0x5A becomes "5a". SHA-256 fills 32 of the buffer's
// bytes, so the text has 64 characters.
std::string sha256Hex(const std::vector<std::uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a comparison with non-empty content fails instead of throwing.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BridgePeerE2eTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the bodies may use
    // `host` and `port` unchecked. The host is asked for port 0 and its `started` line tells the
    // port it really got, which startClient() then dials.
    void SetUp() override {
        if (!privateNetworkReady()) {
            GTEST_SKIP() << "needs root for a private network namespace";
        }
        host.emplace(folder.path() / "host",
                     std::vector<std::string>{QUORVI_BRIDGE_PEER, "host", "--port", "0", "--pin", kPin});
        const json started = host->waitFor("the host to start", [](const json& l) { return l.value("kind", "") == "started"; });
        // waitFor() returns null after a failure; stopping here keeps the lookups below off a
        // value that is no object.
        ASSERT_TRUE(started.is_object());
        EXPECT_EQ(started["pin"], kPin);
        port = started["port"].get<int>();
        ASSERT_GT(port, 0);
    }

    // Every client of a test gets the same `client` folder, so a second one in the same test would
    // share the first one's configuration and home. `extra` follows the fixed arguments.
    PeerProcess startClient(const std::string& pin, std::vector<std::string> extra) {
        std::vector<std::string> argv{QUORVI_BRIDGE_PEER, "client", "127.0.0.1:" + std::to_string(port), "--pin", pin};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return PeerProcess(folder.path() / "client", argv);
    }

    // Declared before `host` and therefore destroyed after it: the folder is removed only once the
    // host's PeerProcess is gone.
    E2eFolder folder;
    std::optional<PeerProcess> host;
    int port = 0;
};

TEST_F(BridgePeerE2eTest, AnAdmittedClientsMessagesAndTheHostsAnswersArriveIntact) {
    PeerProcess client = startClient(kPin, {"--send-all"});
    client.waitFor("the client to be admitted", [](const json& l) {
        return l.value("kind", "") == "status" && l.value("text", "").starts_with("connected to host: ");
    });

    // The host: every sender's message with the values sent.
    for (const peer_script::Send& send : peer_script::sends()) {
        const json expected = json::parse(send.expected);
        const auto seen = [&](const json& l) { return l.value("kind", "") == "event" && carries(l["event"], expected); };
        // waitFor() looks only at lines not read yet, while an earlier wait may already have read
        // and kept this event. Searching lines() first lets the events come in any order; without
        // it such an event would be waited for until the deadline.
        if (std::none_of(host->lines().begin(), host->lines().end(), seen)) {
            host->waitFor("the host to get " + send.expected, seen);
        }
    }
    const auto hostHas = [&](const std::string& what, const json& expected) {
        const auto seen = [&](const json& l) { return l.value("kind", "") == "event" && carries(l["event"], expected); };
        if (std::none_of(host->lines().begin(), host->lines().end(), seen)) {
            host->waitFor(what, seen);
        }
    };
    hostHas("the application list request", json{{"type", "list_apps_req"}, {"include_installed", true}});
    hostHas("the session start", json{{"type", "start_session"}, {"bundle_id", peer_script::kSessionBundle}, {"window_id", 0}});

    // The file, sent twice: each time progress first, then the drop, in the inbox with the same bytes.
    std::set<std::string> dropped;
    // Drops are told apart by `blob_id`: a repeated report of the same blob does not count as the
    // second one. On a timeout the ASSERT leaves the test, so the loop cannot spin.
    while (dropped.size() < 2) {
        const json drop = host->waitFor("two file drops", [&](const json& l) {
            return isEvent(l, "file_drop") && !dropped.contains(l["event"].value("blob_id", ""));
        });
        ASSERT_TRUE(drop.is_object());
        const json& event = drop["event"];
        const std::string blob = event.value("blob_id", "");
        dropped.insert(blob);
        // The drop is the newest line in lines(), which keeps the order of reading, so a progress
        // line found anywhere in it came before the drop.
        const bool progressFirst = std::any_of(host->lines().begin(), host->lines().end(), [&](const json& l) {
            return isEvent(l, "file_transfer_progress") && l["event"].value("blob_id", "") == blob &&
                   l["event"].value("filename", "") == peer_script::kFileName;
        });
        EXPECT_TRUE(progressFirst) << "no progress before the drop of " << blob;
        const std::filesystem::path path = event.value("local_path", "");
        // The inbox keeps each file in a folder of its own, under its own name.
        EXPECT_EQ(path.parent_path().parent_path(), host->inbox()) << path;
        EXPECT_EQ(path.filename(), peer_script::kFileName) << path;
        EXPECT_EQ(readFile(path), peer_script::fileContent()) << path;
    }
    EXPECT_EQ(dropped.size(), 2u);

    // The client: the application list, the topology and the frame.
    const json apps = client.waitFor("the application list", [](const json& l) { return isEvent(l, "list_apps_resp"); });
    // Decoding through the bridge's own models compares typed values, so key order and spacing in
    // the JSON do not matter.
    const auto appsEvent = decodeControlEvent(apps["event"].dump());
    ASSERT_TRUE(appsEvent && appsEvent->apps);
    // The core writes an absent icon as an empty one.
    std::vector<RemoteAppSummary> expectedApps = peer_script::appList();
    for (RemoteAppSummary& app : expectedApps) {
        app.icon_png_b64 = app.icon_png_b64.value_or("");
    }
    EXPECT_EQ(*appsEvent->apps, expectedApps) << apps.dump();
    // These waits only read forward, so they rely on the client printing the application list,
    // then the topology, then the frame. A line that came earlier would be in lines() but would
    // not end its wait.
    const json topology = client.waitFor("the window topology", [](const json& l) { return isEvent(l, "window_topology"); });
    const auto topologyEvent = decodeControlEvent(topology["event"].dump());
    ASSERT_TRUE(topologyEvent && topologyEvent->windows);
    // Here, too, an absent icon comes back empty.
    std::vector<WindowTopologyItem> expectedWindows = peer_script::topology();
    for (WindowTopologyItem& window : expectedWindows) {
        window.icon_png_b64 = window.icon_png_b64.value_or("");
    }
    EXPECT_EQ(*topologyEvent->windows, expectedWindows);
    const json frame = client.waitFor("the frame", [](const json& l) { return l.value("kind", "") == "video"; });
    EXPECT_EQ(frame["window_id"], peer_script::kFrameWindow);
    // The video line is checked by length and hash, which together stand for the frame's bytes.
    EXPECT_EQ(frame["len"], peer_script::frame().size());
    EXPECT_EQ(frame["sha256"], sha256Hex(peer_script::frame()));

    // The client leaves first, while the host is still running to see it go. Zero also rules out a
    // peer that had to be killed, which gives -1.
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(BridgePeerE2eTest, AWrongPinIsRefusedWithTheCoresTextAndNoEvent) {
    // The script is still asked to send everything, so a message that got past the refusal would
    // show up as an event at the host.
    PeerProcess client = startClient("135790", {"--send-all"});
    client.waitFor("the refusal", [](const json& l) {
        return l.value("kind", "") == "status" && l.value("text", "") == "connect failed: 设备代码不存在或访问密码错误";
    });
    EXPECT_EQ(client.finish(), 0);
    // Until now only the host's lines up to `started` have been read. Without this the search
    // below would miss any event printed since then and pass for the wrong reason.
    host->readAvailable();
    const auto isAnyEvent = [](const json& l) { return l.value("kind", "") == "event"; };
    EXPECT_TRUE(std::none_of(host->lines().begin(), host->lines().end(), isAnyEvent));
    EXPECT_TRUE(std::none_of(client.lines().begin(), client.lines().end(), isAnyEvent));
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(BridgePeerE2eTest, ATenMegabyteTextArrivesOnceAndTheSessionGoesOn) {
    // The short text serves as an end marker: once the host has printed it, a long text that
    // arrived before it is already in lines() and can be counted without another wait.
    PeerProcess client = startClient(kPin, {"--big-text"});
    // 10 MiB through both cores, the host's JSON line and this reader: seconds on an idle machine
    // under the sanitizers, much longer on one busy with other tests.
    const json after = host->waitFor(
        "the short text after the long one",
        [](const json& l) { return isEvent(l, "text_commit") && l["event"].value("text", "") == "after"; },
        std::chrono::seconds(180));
    ASSERT_TRUE(after.is_object());
    // Counting, rather than looking for one, makes a duplicate fail as well. The size must be
    // exactly 10 * 1024 * 1024 = 10485760 bytes, so a cut text is not counted.
    const auto big = std::count_if(host->lines().begin(), host->lines().end(), [](const json& l) {
        return isEvent(l, "text_commit") && l["event"].value("text", "").size() == 10u * 1024 * 1024;
    });
    EXPECT_EQ(big, 1);
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
}  // namespace quorvi::app::testing
