/*
 * Plays the core's side of the callbacks and checks which closures run and with what values. Input
 * goes in through the stub's fire functions, or straight through the registered function pointers
 * where a test needs arguments of its own. The bridge decodes or copies it and hands the result to
 * closures that write to the test's locals. Delivery happens within the call, so a test can check
 * those locals right after firing. A diagnosis or probe must have been started first, because its
 * callbacks are registered only then.
 */
#include "tests/app/unit/bridge/StubBridgeFixture.hpp"

#include <cstring>

namespace quorvi::app::testing {
namespace {

class EntryPointsTest : public StubBridgeTest {};

TEST_F(EntryPointsTest, NullContextTextOrDataAndZeroLengthDoNothing) {
    auto bridge = makeSessionBridge();
    int calls = 0;
    bridge->setOnStatus([&](auto) { ++calls; });
    bridge->setOnControlEvent([&](auto) { ++calls; });
    bridge->setOnVideoFrame([&](auto) { ++calls; });
    bridge->setOnAudioFrame([&](auto) { ++calls; });
    // The raw pointers are called directly so that a null context can be passed. Audio is
    // registered apart from the session callbacks and has a context of its own, so the two must
    // not be mixed up.
    const StubCore::Callbacks cb = stub().callbacksOf(bridge->runtime());
    void* context = cb.sessionContext;
    const std::uint8_t byte = 1;
    cb.status(nullptr, "text");
    cb.status(context, nullptr);
    cb.control(nullptr, R"({"type":"mouse"})");
    cb.control(context, nullptr);
    cb.video(nullptr, 1, 0, 1, 0, 1, 1, &byte, 1);
    cb.video(context, 1, 0, 1, 0, 1, 1, nullptr, 1);
    // A valid pointer with length 0 is dropped too, so closures do not see an empty packet.
    cb.video(context, 1, 0, 1, 0, 1, 1, &byte, 0);
    cb.audio(nullptr, 3, 0, 2, 48000, 0, &byte, 1);
    cb.audio(cb.audioContext, 3, 0, 2, 48000, 0, nullptr, 1);
    cb.audio(cb.audioContext, 3, 0, 2, 48000, 0, &byte, 0);
    EXPECT_EQ(calls, 0);
    // The same entry points with proper arguments do deliver.
    cb.status(context, "text");
    // Status, video and audio run once each, which makes the 3 expected below. Without these calls
    // the zero above could also come from closures that were never connected.
    cb.video(context, 1, 0, 1, 0, 1, 1, &byte, 1);
    cb.audio(cb.audioContext, 3, 0, 2, 48000, 0, &byte, 1);
    EXPECT_EQ(calls, 3);
}

TEST_F(EntryPointsTest, UndecodableControlEventsAreDroppedAndTheNextIsDelivered) {
    auto bridge = makeSessionBridge();
    std::vector<std::string> types;
    bridge->setOnControlEvent([&](ControlEventMessage event) { types.push_back(event.type); });
    // The first four fail for different reasons: no type, no JSON at all, an empty object, and a
    // key event with a key_code of -1. Only the last one gets through, which shows that a dropped
    // event does not stop the stream.
    for (const char* json : {R"({"window_id":3})", "not json", "{}", R"({"type":"key","key_code":-1})",
                             R"({"type":"request_keyframe","window_id":3})"}) {
        stub().fireControl(bridge->runtime(), json);
    }
    EXPECT_EQ(types, std::vector<std::string>{"request_keyframe"});
}

TEST_F(EntryPointsTest, IllFormedTextArrivesWithReplacementCharacters) {
    auto bridge = makeSessionBridge();
    std::vector<std::string> texts;
    bridge->setOnStatus([&](std::string text) { texts.push_back(std::move(text)); });
    ASSERT_TRUE(bridge->diagnoseActiveSession([&](std::string text) { texts.push_back(std::move(text)); },
                                              [](auto) {})
                    .started());
    // The literal is split after \xFF because a hex escape would otherwise swallow the letter a as
    // another digit. 0xFF becomes one replacement character (EF BF BD in UTF-8), and the cut-off
    // sequence E6 B5 becomes one as well, not two.
    stub().fireStatus(bridge->runtime(), "client connected: \xFF""a\xE6\xB5");
    stub().fireDiagProgress(bridge->runtime(), "stage:\xC0");
    // No control closure is installed here, so this call only has to return; the list keeps its
    // two entries.
    stub().fireControl(bridge->runtime(), "{\"type\":\"text_commit\",\"text\":\"\xFE\"}");
    EXPECT_EQ(texts, (std::vector<std::string>{"client connected: \xEF\xBF\xBD" "a\xEF\xBF\xBD",
                                               "stage:\xEF\xBF\xBD"}));
}

TEST_F(EntryPointsTest, PacketsOwnTheirBytesAndCarryTheFieldsUnchecked) {
    auto bridge = makeSessionBridge();
    std::vector<EncodedVideoPacket> video;
    std::vector<EncodedAudioPacket> audio;
    bridge->setOnVideoFrame([&](EncodedVideoPacket p) { video.push_back(std::move(p)); });
    bridge->setOnAudioFrame([&](EncodedAudioPacket p) { audio.push_back(std::move(p)); });
    std::vector<std::uint8_t> buffer{0, 0, 0, 1, 0x65, 0xAA};
    // Codec 7 and a size of 0 by 0 are passed on as they are, so checking them is left to whoever
    // takes the packet. The timestamp does not fit in 32 bits and would show a narrowing on the
    // way.
    stub().fireVideo(bridge->runtime(), 7, 1, 0x7fffff00, 123456789012, 0, 0, buffer.data(), buffer.size());
    // Only 4 of the 6 bytes are announced, so the packet must end there.
    stub().fireAudio(bridge->runtime(), 3, 0, 2, 48000, 99, buffer.data(), 4);
    const std::vector<std::uint8_t> sent = buffer;
    // Overwrites the source after delivery: a packet that merely pointed into the buffer would now
    // read 0xEE instead of the bytes saved in sent.
    std::memset(buffer.data(), 0xEE, buffer.size());
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].codec, 7);
    EXPECT_EQ(video[0].flags, 1);
    EXPECT_EQ(video[0].windowID, 0x7fffff00u);
    EXPECT_EQ(video[0].timestampUS, 123456789012u);
    EXPECT_EQ(video[0].width, 0);
    EXPECT_EQ(video[0].height, 0);
    EXPECT_EQ(video[0].data, sent);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].codec, 3);
    EXPECT_EQ(audio[0].channels, 2);
    EXPECT_EQ(audio[0].sampleRate, 48000u);
    EXPECT_EQ(audio[0].timestampUS, 99u);
    EXPECT_EQ(audio[0].data, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4));
}

TEST_F(EntryPointsTest, WithoutClosuresEveryKindReturnsNormally) {
    auto bridge = makeSessionBridge();
    // Starting a diagnosis with empty closures registers its callbacks, so the two diagnosis
    // events below do reach the bridge and find nothing to run.
    ASSERT_TRUE(bridge->diagnoseActiveSession({}, {}).started());
    const std::uint8_t byte = 0;
    stub().fireStatus(bridge->runtime(), "s");
    stub().fireControl(bridge->runtime(), R"({"type":"mouse"})");
    stub().fireVideo(bridge->runtime(), 1, 0, 1, 0, 1, 1, &byte, 1);
    stub().fireAudio(bridge->runtime(), 1, 0, 1, 1, 0, &byte, 1);
    stub().fireDiagProgress(bridge->runtime(), "p");
    stub().fireDiagResult(bridge->runtime(), "{}");
    // The test's own reference is the only one left, so no callback kept hold of the bridge.
    EXPECT_EQ(bridge.use_count(), 1);
}

// The report ends the run whether or not it decodes.
TEST_F(EntryPointsTest, AnUndecodableReportEndsTheRunAsFailed) {
    auto bridge = makeBridge();
    std::vector<LinkDiagReportModel> reports;
    ASSERT_TRUE(bridge->diagnoseTarget("10.0.0.9", 0, "", [](auto) {},
                                       [&](LinkDiagReportModel r) { reports.push_back(std::move(r)); })
                    .started());
    // The first report is valid JSON with a number where a boolean belongs, the second is no JSON.
    // The third leaves out most fields and still decodes.
    stub().fireDiagResult(bridge->runtime(), R"({"ok":1})");
    stub().fireDiagResult(bridge->runtime(), "not json");
    stub().fireDiagResult(bridge->runtime(), R"({"ok":true,"rtt_avg_ms":12})");
    ASSERT_EQ(reports.size(), 3u);
    // The whole model is compared: apart from the error text each field has its default value, so
    // nothing half-decoded gets through.
    LinkDiagReportModel failed;
    failed.error = "undecodable report";
    EXPECT_EQ(reports[0], failed);
    EXPECT_EQ(reports[1], failed);
    EXPECT_TRUE(reports[2].ok);
    EXPECT_EQ(reports[2].rtt_avg_ms, 12u);
}

// The element lacks via and remote_name. The closure is not called at all, not even with an empty
// list, so a caller that waits for the answer needs another way to stop waiting.
TEST_F(EntryPointsTest, AnUndecodableProbeAnswerIsLost) {
    auto bridge = makeBridge();
    int answers = 0;
    bridge->setOnProbeResults([&](auto) { ++answers; });
    const DeviceProbeQueryModel queries[] = {{"id", "t", "", ""}};
    ASSERT_TRUE(bridge->probeDevicesOnline(queries)->started());
    stub().fireProbe(bridge->runtime(), R"([{"id":"id","online":true}])");
    EXPECT_EQ(answers, 0);
}

// Outside input of any size or shape costs no crash: hostile strings, nesting and numbers.
TEST_F(EntryPointsTest, HostileInputIsDecodedOrDroppedWithoutHarm) {
    auto bridge = makeSessionBridge();
    std::vector<ControlEventMessage> events;
    bridge->setOnControlEvent([&](ControlEventMessage e) { events.push_back(std::move(e)); });
    const std::string huge(10 * 1024 * 1024, 'x');
    const std::string hugeEvent = R"({"type":"text_commit","window_id":1,"text":")" + huge + "\"}";
    // The brackets balance, so this is well-formed JSON 100,000 levels deep. A parser or skipper
    // that recurses for each level could run out of stack here.
    const std::string deepUnknown = R"({"type":"mouse","extra":)" + std::string(100000, '[') +
                                    std::string(100000, ']') + "}";
    const std::string deepWindows = R"({"type":"window_topology","windows":)" + std::string(100000, '[') +
                                    std::string(100000, ']') + "}";
    const std::string deepOpen = std::string(100000, '{');
    const std::string hugeKey = "{\"" + huge + R"(":1,"type":"mouse"})";
    // The numbers leave different ranges: 1e400 is too large for a double, while -1e39 fits a
    // double but not a float.
    for (const std::string& json :
         {hugeEvent, deepUnknown, deepWindows, deepOpen, hugeKey, std::string(R"({"type":"mouse","x":1e400})"),
          std::string(R"({"type":"mouse","window_id":1e400})"),
          std::string(R"({"type":"mouse","window_id":99999999999999999999999999999})"),
          std::string(R"({"type":"mouse","x":-1e39})")}) {
        stub().fireControl(bridge->runtime(), json.c_str());
    }
    // Of the nine inputs three are delivered: the 10 MiB text with its full length, then two mouse
    // events. The others are dropped.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text->size(), huge.size());
    EXPECT_EQ(events[1].type, "mouse");
    EXPECT_EQ(events[2].type, "mouse");
}

}  // namespace
}  // namespace quorvi::app::testing
