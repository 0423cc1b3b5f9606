// The bridge over the real core (libquorvi.so) in this process, in its private network.
#include "app/bridge/CoreLogForwarding.hpp"
#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/core_api/RealCoreApi.hpp"
#include "tests/app/e2e/E2eFolder.hpp"
#include "tests/app/e2e/PeerProcess.hpp"
#include "tests/app/e2e/PrivateNetwork.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHostPin = "246810";
// No route leads there from a namespace with only loopback up.
constexpr const char* kUnreachable = "10.9.9.9:39481";

// Texts and reports collected from core threads, waited for with a deadline.
class TextLog {
public:
    void add(std::string text) {
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(std::move(text));
        }
        changed_.notify_all();
    }
    // The first text that starts with `prefix`; fails the test naming it when none came in time.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        const bool came = changed_.wait_for(lock, limit, [&] {
            for (const std::string& text : texts_) {
                if (text.starts_with(prefix)) {
                    found = text;
                    return true;
                }
            }
            return false;
        });
        if (!came) {
            ADD_FAILURE() << "waited " << limit.count() << " s for a text starting with \"" << prefix << "\"";
        }
        return found;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class RealCoreBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateNetworkReady()) {
            GTEST_SKIP() << "needs root for a private network namespace";
        }
        for (const char* sub : {"run", "home"}) {
            std::filesystem::create_directories(folder.path() / sub);
            std::filesystem::permissions(folder.path() / sub, std::filesystem::perms::owner_all);
        }
        setenv("HOME", (folder.path() / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
    }

    // A bridge whose runtime uses the configuration folder `name` of this test.
    std::shared_ptr<QuorviBridge> bridgeIn(const std::string& name) {
        setenv("QUORVI_CONFIG_DIR", (folder.path() / name).c_str(), 1);
        auto bridge = QuorviBridge::create(realCoreApi(), "Bridge " + name);
        EXPECT_TRUE(bridge) << QuorviBridge::kRuntimeCreationFailed;
        return bridge;
    }

    nlohmann::json identityFile(const std::string& name) {
        std::ifstream in(folder.path() / name / "identity.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    E2eFolder folder;
};

// Closes a bridge as the test's scope ends: a callback still in flight on a core thread may hold
// the bridge past its owner's release, and its closures reach the test's locals.
struct ClosedAtEnd {
    std::shared_ptr<QuorviBridge> bridge;
    ~ClosedAtEnd() {
        if (bridge) bridge->close();
    }
};

TEST_F(RealCoreBridgeTest, TheSnapshotIsTheIdentityFile) {
    auto bridge = bridgeIn("a");
    const std::optional<IdentitySnapshotModel> snapshot = bridge->getIdentitySnapshot();
    ASSERT_TRUE(snapshot);
    const nlohmann::json file = identityFile("a");
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(snapshot->device_id, file["device_id"]);
    EXPECT_EQ(snapshot->device_name, "Bridge a");
    EXPECT_EQ(snapshot->device_name, file["device_name"]);
    EXPECT_EQ(snapshot->device_code, file["device_code"]);
    EXPECT_EQ(snapshot->trusted_peers.size(), file["trusted_peers"].size());
    EXPECT_EQ(decodeWanConfig(file["wan_config"].dump()), snapshot->wan_config);
    // The peer list of a runtime that has seen no one.
    EXPECT_TRUE(bridge->listPeers().empty());
}

TEST_F(RealCoreBridgeTest, WanSettingsReadBack) {
    auto bridge = bridgeIn("a");
    const WanConfigModel config{"https://127.0.0.1:2", "127.0.0.1:3 127.0.0.1:4", "token-1", false, true};
    ASSERT_TRUE(bridge->setWanConfig(config));
    EXPECT_EQ(bridge->getIdentitySnapshot()->wan_config, config);
    EXPECT_EQ(decodeWanConfig(identityFile("a")["wan_config"].dump()), config);
    // Another runtime of the same folder sees the same settings.
    auto second = bridgeIn("a");
    EXPECT_EQ(second->getIdentitySnapshot()->wan_config, config);
}

TEST_F(RealCoreBridgeTest, AHostAdmitsAClientThatLogsTheFirstContactAndCanRemoveTheTrustedHost) {
    // The logs outlive the bridges whose closures write to them.
    TextLog hostTexts;
    TextLog clientTexts;
    TextLog coreRecords;
    CoreLogForwarding forwarding(realCoreApi(), [&](std::int32_t level, std::string_view text) {
        coreRecords.add(std::to_string(level) + " " + std::string(text));
    });
    ASSERT_EQ(forwarding.installResult(), 0);
    auto host = bridgeIn("host");
    auto client = bridgeIn("client");
    const ClosedAtEnd hostClosed{host};
    const ClosedAtEnd clientClosed{client};
    host->setOnStatus([&](std::string text) { hostTexts.add(std::move(text)); });
    client->setOnStatus([&](std::string text) { clientTexts.add(std::move(text)); });
    const std::optional<HostStart> started = host->startHost(0, std::string(kHostPin));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->pin, kHostPin);
    ASSERT_TRUE(hostTexts.waitFor("host listening on port " + std::to_string(started->boundPort)));
    ASSERT_TRUE(client->connectSmart("127.0.0.1:" + std::to_string(started->boundPort), 0, kHostPin).started());
    ASSERT_TRUE(clientTexts.waitFor("connected to host: Bridge host"));
    hostTexts.waitFor("client connected: Bridge client");

    const std::string hostID = host->getIdentitySnapshot()->device_id;
    // The core's own record of the first contact reaches the application, with the host's key.
    const std::string firstContact = "1 first contact with host Bridge host (" + hostID + "): key fingerprint ";
    const auto line = coreRecords.waitFor(firstContact);
    ASSERT_TRUE(line);
    EXPECT_GT(line->size(), firstContact.size());
    const auto trusted = client->getIdentitySnapshot()->trusted_peers;
    ASSERT_TRUE(std::any_of(trusted.begin(), trusted.end(), [&](const auto& p) { return p.device_id == hostID; }));
    EXPECT_TRUE(client->removeTrustedPeer(hostID));
    const auto after = client->getIdentitySnapshot()->trusted_peers;
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const auto& p) { return p.device_id == hostID; }));
    EXPECT_FALSE(client->removeTrustedPeer(hostID));
}

TEST_F(RealCoreBridgeTest, AConnectToAnUnreachableAddressReportsTheCoresFailure) {
    TextLog texts;
    auto bridge = bridgeIn("a");
    const ClosedAtEnd closed{bridge};
    bridge->setOnStatus([&](std::string text) { texts.add(std::move(text)); });
    const CoreStart start = bridge->connectSmart(kUnreachable, 0, "");
    ASSERT_TRUE(start.started()) << start.code;
    EXPECT_TRUE(texts.waitFor("connect failed: "));
}

struct ProbeAnswer {
    TextLog texts;
    static void receive(void* context, const char* json) { static_cast<ProbeAnswer*>(context)->texts.add(json); }
};

TEST_F(RealCoreBridgeTest, AProbeOfNoDevicesAnswersAnEmptyList) {
    ProbeAnswer answer;
    auto bridge = bridgeIn("a");
    const int32_t code = realCoreApi().probe_devices_online(bridge->runtime(), "[]", &ProbeAnswer::receive, &answer);
    ASSERT_EQ(code, QUORVI_OK);
    EXPECT_EQ(answer.texts.waitFor("["), "[]");
    bridge.reset();
    EXPECT_EQ(answer.texts.texts().size(), 1u);
}

// A device code without a PIN, no trust record and no coordination service resolves nowhere: the
// core answers at once, without a packet sent.
TEST_F(RealCoreBridgeTest, ADiagnosisOfAnUnresolvableTargetEndsWithOneFailedReport) {
    std::mutex mutex;
    std::vector<LinkDiagReportModel> reports;
    TextLog done;
    auto bridge = bridgeIn("a");
    const CoreStart start = bridge->diagnoseTarget(
        "123 456 789", 0, "", [](std::string) {},
        [&](LinkDiagReportModel report) {
            {
                std::lock_guard lock(mutex);
                reports.push_back(std::move(report));
            }
            done.add("report");
        });
    ASSERT_TRUE(start.started()) << start.code;
    ASSERT_TRUE(done.waitFor("report", 60s));
    bridge->close();
    bridge.reset();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].ok);
    EXPECT_EQ(reports[0].error, "设备代码不存在或访问密码错误");
}

// Frames flow from a host to a client in this process; the host's owner lets go amid them and
// the last sender ends the host bridge, then the client bridge goes while frames may still come.
TEST_F(RealCoreBridgeTest, BridgesDestroyedAmidFramesEndCleanly) {
    TextLog clientTexts;
    std::atomic<int> frames{0};
    std::atomic<int> congestion{0};
    auto host = bridgeIn("host");
    auto client = bridgeIn("client");
    host->setOnControlEvent([&](ControlEventMessage event) {
        if (event.type == "congestion_hint") {
            congestion.fetch_add(1);
        }
    });
    client->setOnStatus([&](std::string text) { clientTexts.add(std::move(text)); });
    client->setOnVideoFrame([&](EncodedVideoPacket packet) {
        if (packet.data.size() == 100 * 1024) {
            frames.fetch_add(1);
        }
    });
    const std::optional<HostStart> started = host->startHost(0, std::string(kHostPin));
    ASSERT_TRUE(started);
    ASSERT_TRUE(client->connectSmart("127.0.0.1:" + std::to_string(started->boundPort), 0, kHostPin).started());
    ASSERT_TRUE(clientTexts.waitFor("connected to host: "));

    std::atomic<bool> stop{false};
    std::thread sender([&stop, bridge = host] {
        const std::vector<std::uint8_t> frame(100 * 1024, 0x5A);
        for (std::uint64_t t = 0; !stop.load(); t += 16667) {
            bridge->core().send_video_frame(bridge->runtime(), 1, t == 0 ? 1 : 0, 42, t, 1280, 800, frame.data(),
                                            frame.size());
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (frames.load() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(frames.load(), 10) << "the client got too few frames within 30 s";
    const std::weak_ptr<QuorviBridge> weakHost = host;
    host.reset();
    stop.store(true);
    sender.join();
    EXPECT_TRUE(weakHost.expired());
    // Frames may still be on their way to the client's closure, which counts into this scope.
    client->close();
    client.reset();
}

// A real diagnosis report as quorvi-cli prints it decodes.
TEST_F(RealCoreBridgeTest, TheReportOfTheCommandLineDiagnosisDecodes) {
    PeerProcess host(folder.path() / "cli-host",
                     {QUORVI_CLI, "host", "--port", "0", "--pin", kHostPin, "--config-dir",
                      (folder.path() / "cli-host" / "config").string()});
    const std::string listening = host.waitForText("the command-line host to listen", "host listening on port ");
    const std::size_t at = listening.find("port ") + 5;
    const std::string port = listening.substr(at, listening.find_first_not_of("0123456789", at) - at);
    PeerProcess client(folder.path() / "cli-client",
                       {QUORVI_CLI, "connect", "127.0.0.1:" + port, "--pin", kHostPin, "--diagnose", "--config-dir",
                        (folder.path() / "cli-client" / "config").string()});
    const std::string line = client.waitForText("the diagnosis report", "\"host_active_streams\"", 60s);
    const std::optional<LinkDiagReportModel> report = decodeLinkDiagReport(line.substr(line.find('{')));
    ASSERT_TRUE(report) << line;
    EXPECT_TRUE(report->ok);
    EXPECT_TRUE(report->probe_supported);
    EXPECT_EQ(report->link_mode, "lan");
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace quorvi::app::testing
