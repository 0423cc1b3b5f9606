#include "tests/app/unit/bridge/StubBridgeFixture.hpp"

namespace quorvi::app::testing {
namespace {

class BridgeCallsTest : public StubBridgeTest {};

// The host ticket, relay URL and auth token are empty strings and the peer list is an empty array:
// present but empty values still decode.
const char* const kIdentity =
    R"({"device_id":"d","device_name":"n","device_code":"123456789","formatted_code":"123 456 789",)"
    R"("endpoint_id":"e","host_ticket":"","coord_status":"s","wan_config":{"coord_url":"u","relay_url":"",)"
    R"("relay_auth_token":"","enable_public_fallback":true,"allow_insecure_tls":false},"trusted_peers":[]})";

// The calls are compared by position, since their order is the point: audio is unregistered before
// the disconnect, and the runtime is destroyed last.
TEST_F(BridgeCallsTest, CreatesItsRuntimeAndRegistersAudioThenTearsDownInOrder) {
    auto bridge = makeBridge();
    EXPECT_EQ(stub().calls(), (std::vector<std::string>{"runtime_create Test Device", "set_audio_callback ptr ptr"}));
    bridge.reset();
    const auto calls = stub().calls();
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2], "set_audio_callback null null");
    EXPECT_EQ(calls[3], "disconnect");
    EXPECT_EQ(calls[4], "runtime_destroy");
}

// The failure is scripted before create(), the call that asks the core for its runtime; the caller
// then gets an empty pointer.
TEST_F(BridgeCallsTest, NoRuntimeMeansNoBridge) {
    stub().script().createFails = true;
    EXPECT_FALSE(QuorviBridge::create(StubCore::api(), "x"));
}

// One answer of the core and whether it should decode, used for both the identity and the peer
// list. A text of nullopt makes the stub hand out no string. The name becomes part of the test's
// name, so it must be unique in its suite and hold only letters, digits or underscores.
struct StringCase {
    const char* name;
    std::optional<std::string> text;
    bool decodes;
};

class IdentitySnapshotTest : public StubBridgeTest, public ::testing::WithParamInterface<StringCase> {};

// The string has to go back to the core even when decoding fails: NotJson hands out 1 and releases
// 1, while Null hands out 0 and releases 0.
TEST_P(IdentitySnapshotTest, DecodesAndReleasesTheStringOnce) {
    stub().script().identityJson = GetParam().text;
    auto bridge = makeBridge();
    EXPECT_EQ(bridge->getIdentitySnapshot().has_value(), GetParam().decodes);
    EXPECT_EQ(stub().stringsHandedOut(), GetParam().text ? 1u : 0u);
    EXPECT_EQ(stub().stringsReleased(), stub().stringsHandedOut());
}

// The failures differ in kind: WrongShape is valid JSON that lacks required fields, while
// IllFormedUtf8 holds 0xFF, a byte that no UTF-8 text contains, and also breaks off inside a
// string.
INSTANTIATE_TEST_SUITE_P(Cases, IdentitySnapshotTest,
                         ::testing::Values(StringCase{"Null", std::nullopt, false},
                                           StringCase{"Valid", kIdentity, true},
                                           StringCase{"NotJson", "identity", false},
                                           StringCase{"WrongShape", R"({"device_id":"d"})", false},
                                           StringCase{"IllFormedUtf8", "{\"device_id\":\"\xFF", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ListPeersTest : public StubBridgeTest, public ::testing::WithParamInterface<StringCase> {};

// A failed decode gives an empty list, so a caller cannot tell it from a core that knows no peers.
TEST_P(ListPeersTest, EmptyUnlessTheWholeListDecodes) {
    stub().script().peersJson = GetParam().text;
    auto bridge = makeBridge();
    EXPECT_EQ(bridge->listPeers().size(), GetParam().decodes ? 1u : 0u);
    EXPECT_EQ(stub().stringsReleased(), stub().stringsHandedOut());
}

// Valid lists one peer, hence the size of 1 expected above. ElementWithoutPort is well-formed
// JSON, so it is the decoding of the element that fails and not the parsing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListPeersTest,
    ::testing::Values(StringCase{"Null", std::nullopt, false}, StringCase{"NotJson", "peers", false},
                      StringCase{"ElementWithoutPort",
                                 R"([{"device_id":"d","device_name":"n","os":"macos","addresses":[],)"
                                 R"("protocol_version":3}])",
                                 false},
                      StringCase{"Valid",
                                 R"([{"device_id":"d","device_name":"n","os":"macos","addresses":["10.0.0.2"],)"
                                 R"("port":39481,"protocol_version":3}])",
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The codes lie on both sides of zero: a check for code >= 0 would take 1 for a removal, and a
// check for code != 0 would turn all three answers round.
TEST_F(BridgeCallsTest, RemoveTrustedPeerIsTrueOnlyForZero) {
    auto bridge = makeBridge();
    for (const auto& [code, removed] : std::vector<std::pair<int32_t, bool>>{{0, true}, {1, false}, {-3, false}}) {
        stub().script().removeTrustedResult = code;
        EXPECT_EQ(bridge->removeTrustedPeer("peer-1"), removed) << code;
    }
    EXPECT_EQ(stub().callsOf("remove_trusted_peer").back(), "remove_trusted_peer peer-1");
}

TEST_F(BridgeCallsTest, SetWanConfigSendsTheEncodingAndAnswersTheCoresVerdict) {
    auto bridge = makeBridge();
    const WanConfigModel config{"https://c", "r1,r2", std::nullopt, false, true};
    EXPECT_TRUE(bridge->setWanConfig(config));
    // The auth token is nullopt, and its key is left out instead of being sent as null or as an
    // empty string. The two relays stay one comma-separated string.
    EXPECT_EQ(stub().callsOf("set_wan_config_json").back(),
              R"(set_wan_config_json {"coord_url":"https://c","relay_url":"r1,r2","enable_public_fallback":false,)"
              R"("allow_insecure_tls":true})");
    // The same bridge and the same config now give false, so the result follows the return code of
    // each call.
    stub().script().wanResult = -3;
    EXPECT_FALSE(bridge->setWanConfig(config));
}

// The empty optional means that the core was not asked, which differs from a refusal: that one
// comes back as a CoreStart with the core's code.
TEST_F(BridgeCallsTest, AnEmptyProbeMakesNoCall) {
    auto bridge = makeBridge();
    bool answered = false;
    bridge->setOnProbeResults([&](auto) { answered = true; });
    EXPECT_FALSE(bridge->probeDevicesOnline({}));
    EXPECT_TRUE(stub().callsOf("probe_devices_online").empty());
    EXPECT_FALSE(answered);
}

TEST_F(BridgeCallsTest, AProbeSendsItsQueriesAndDeliversTheAnswer) {
    auto bridge = makeBridge();
    std::vector<std::vector<DeviceProbeResultModel>> answers;
    bridge->setOnProbeResults([&](auto results) { answers.push_back(std::move(results)); });
    const DeviceProbeQueryModel queries[] = {{"id1", "123456789", "pw", ""}};
    const auto answer = bridge->probeDevicesOnline(queries);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->started());
    EXPECT_EQ(stub().callsOf("probe_devices_online").back(),
              R"(probe_devices_online [{"id":"id1","target":"123456789","pin":"pw","endpoint_id":""}])");
    // Both answers go to the same closure, as it stays installed after the first. An empty array
    // is a proper answer and is delivered as an empty list, so two entries are expected.
    stub().fireProbe(bridge->runtime(), R"([{"id":"id1","online":true,"via":"lan","remote_name":"Mac"}])");
    stub().fireProbe(bridge->runtime(), "[]");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::vector<DeviceProbeResultModel>{{"id1", true, "lan", "Mac"}}));
    EXPECT_TRUE(answers[1].empty());
}

// The calls that start work: the core's negative answers come back as refused with that code,
// and nothing calls back for a refused call.
class RefusedStartTest : public StubBridgeTest, public ::testing::WithParamInterface<int32_t> {};

// Three script values cover the four calls, since both diagnoses read diagnoseResult. Every
// closure adds to one counter, so a single stray callback of whatever kind fails the test.
TEST_P(RefusedStartTest, AnyNegativeCodeIsRefusedWithThatCode) {
    const int32_t code = GetParam();
    stub().script().connectResult = code;
    stub().script().diagnoseResult = code;
    stub().script().probeResult = code;
    auto bridge = makeBridge();
    int callbacks = 0;
    bridge->setOnStatus([&](auto) { ++callbacks; });
    bridge->setOnControlEvent([&](auto) { ++callbacks; });
    bridge->setOnProbeResults([&](auto) { ++callbacks; });

    const CoreStart connect = bridge->connectSmart("  ", 0, "");
    const CoreStart target = bridge->diagnoseTarget(
        "10.0.0.9", 0, "", [&](auto) { ++callbacks; }, [&](auto) { ++callbacks; });
    const CoreStart active = bridge->diagnoseActiveSession([&](auto) { ++callbacks; }, [&](auto) { ++callbacks; });
    const DeviceProbeQueryModel queries[] = {{"id", "t", "", ""}};
    const std::optional<CoreStart> probe = bridge->probeDevicesOnline(queries);
    // Dereferencing the probe's answer relies on the query list above not being empty; an empty
    // list would give no value.
    for (const CoreStart answer : {connect, target, active, *probe}) {
        EXPECT_FALSE(answer.started());
        EXPECT_EQ(answer.code, code);
    }
    // Read after the refusals: a refused call must not leave its callback registered with the
    // core.
    const StubCore::Callbacks registered = stub().callbacksOf(bridge->runtime());
    EXPECT_EQ(registered.control, nullptr);
    EXPECT_EQ(registered.diagResult, nullptr);
    EXPECT_EQ(registered.probe, nullptr);
    // Events that arrive after the refusals must reach none of the closures installed above.
    stub().fireStatus(bridge->runtime(), "late");
    stub().fireControl(bridge->runtime(), R"({"type":"mouse"})");
    stub().fireDiagResult(bridge->runtime(), "{}");
    stub().fireProbe(bridge->runtime(), "[]");
    EXPECT_EQ(callbacks, 0);
}

// The distant -99 is expected to come back unchanged just like -1, so codes are neither mapped nor
// clamped.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedStartTest, ::testing::Values(-1, -2, -3, -4, -5, -6, -99));

TEST_F(BridgeCallsTest, StartedCallsPassTheirArgumentsAndDiagnosisClosuresAreReplaced) {
    auto bridge = makeBridge();
    EXPECT_TRUE(bridge->connectSmart("quorvi://ticket", 39481, "1234").started());
    EXPECT_EQ(stub().callsOf("connect_smart").back(), "connect_smart quorvi://ticket 39481 1234");

    // Each closure writes its own tag, so the list shows which pair ran and in what order.
    std::vector<std::string> seen;
    ASSERT_TRUE(bridge->diagnoseTarget(
                          "123456789", 0, "pw", [&](std::string s) { seen.push_back("first progress " + s); },
                          [&](LinkDiagReportModel) { seen.push_back("first result"); })
                    .started());
    EXPECT_EQ(stub().callsOf("diagnose_target").back(), "diagnose_target 123456789 0 pw");
    // A refused second diagnosis still replaces the closures.
    stub().script().diagnoseResult = -3;
    EXPECT_FALSE(bridge->diagnoseActiveSession([&](std::string s) { seen.push_back("second progress " + s); },
                                               [&](LinkDiagReportModel r) { seen.push_back("second " + r.host_name); })
                     .started());
    // The first diagnosis did start, so the core can still report on it. Both reports must reach
    // the second pair of closures; an entry beginning with "first" would mean that an old closure
    // had survived.
    stub().fireDiagProgress(bridge->runtime(), "stage:handshake");
    stub().fireDiagResult(bridge->runtime(), R"({"ok":true,"host_name":"Mac"})");
    EXPECT_EQ(seen, (std::vector<std::string>{"second progress stage:handshake", "second Mac"}));
}

}  // namespace
}  // namespace quorvi::app::testing
