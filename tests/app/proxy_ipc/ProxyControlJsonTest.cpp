// The messages' JSON: every kind of both directions as golden text, the refusals of the strict
// reader, and the writer's refusal of floats that are not finite.
#include "app/proxy/ipc/ProxyControlJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace quorvi::app {
namespace {

namespace pj = ProxyControlJson;

// Holds the control messages to fixed JSON texts in both directions, then checks what the reader
// refuses and what the writer will not write. The golden lists must follow the order of the Kind
// enumerators, because the round-trip tests turn a list index into a Kind and other tests pick
// entries by index. A text has to come back identical after decoding and encoding, so key order
// and number format are part of what is fixed. The two objects defined first are spliced into the
// texts that carry them.
const char* const kSpec =
    R"({"windowID":7,"title":"Notes – ünïcode","kind":2,"parentWindowID":3,"relX":1.5,"relY":-2,"width":640,)"
    R"("height":480.25,"isOverlayPreview":true,"suggestedOriginX":10,"suggestedOriginY":20})";
const char* const kTelemetry =
    R"({"codecName":"HEVC","fps":60,"hostFPS":59,"maxGapMs":34,"bitrateMbps":12.345678901234,)"
    R"("encodedWidth":1920,"encodedHeight":1080,"logicalWidth":960,"logicalHeight":540,"scaleRatio":0.5,)"
    R"("avgDecodeMs":1.25,"lastFrameBytes":65536,"isLastKeyframe":false,"skippedBurstFrames":2,)"
    R"("updatedAt":788918400.123456})";

// One golden text per kind, with the fields that kind uses, in declaration order.
const std::vector<std::string>& parentGoldens() {
    // Some values sit at the end of their range: windowID 4294967295 is the largest 32-bit
    // unsigned number, totalBytes 18446744073709551615 the largest 64-bit one and targetPID
    // 2147483647 the largest signed 32-bit one. The quotes and the line break in statusHint cover
    // escaping.
    static const std::vector<std::string> texts = {
        R"({"kind":"syncInitialState","boolValue":true,"uint32Value":3,"stringValue":"clear_suppressed","secondBoolValue":false,"thirdBoolValue":true})",
        std::string(R"({"kind":"windowTopologyItem","windowSpec":)") + kSpec + "}",
        R"({"kind":"closeWindow","windowID":4294967295})",
        R"({"kind":"focusWindows","windowID":9,"targetPID":-1})",
        R"({"kind":"cursorUpdate","cursorKind":"ibeam"})",
        R"({"kind":"setDebugHUD","boolValue":false})",
        R"({"kind":"setAudioMuted","boolValue":true})",
        R"({"kind":"setQualityMode","uint32Value":4})",
        R"({"kind":"setWanJitterMode","boolValue":true})",
        R"({"kind":"setRemoteHostOS","stringValue":"macOS"})",
        R"({"kind":"setHostScreenPower","hostScreenPower":{"supported":true,"allowedByHost":false,"physicalLan":true,"screenOffActive":false,"statusHint":"a \"hint\"\n"}})",
        R"({"kind":"setLanguage","stringValue":"de"})",
        R"({"kind":"updateBadge","stringValue":""})",
        R"({"kind":"updateIcon","stringValue":"/tmp/icon 1.png"})",
        R"({"kind":"dragOutStarted","blobID":"b1","filename":"a.txt","totalBytes":18446744073709551615})",
        R"({"kind":"dragOutProgress","blobID":"b1","filename":"file.bin","receivedBytes":10,"totalBytes":20})",
        R"({"kind":"dragOutCompleted","blobID":"b1","filePath":"/tmp/a b.txt","totalBytes":20})",
        R"({"kind":"dragOutFailed","blobID":"b1"})",
        R"({"kind":"yieldActivation","targetPID":2147483647})",
        R"({"kind":"terminate"})",
    };
    return texts;
}

const std::vector<std::string>& proxyGoldens() {
    // Here the generation is the largest 64-bit unsigned number, the pid is negative, and
    // mouseType 255 is the highest value accepted, as 256 is refused further down. Text outside
    // ASCII is written as it is, not as escapes.
    static const std::vector<std::string> texts = {
        R"({"kind":"hello","appKey":"dev::app","generation":18446744073709551615,"pid":-5})",
        R"({"kind":"mouse","windowID":5,"x":10.5,"y":-3,"mouseType":255,"button":2,"clickCount":2,"modifiers":15})",
        R"({"kind":"scroll","windowID":5,"x":1,"y":2,"modifiers":1,"deltaX":0.1,"deltaY":-120,"isContinuous":true})",
        R"({"kind":"key","windowID":5,"modifiers":8,"keyCode":53,"isDown":true,"isRepeat":false})",
        R"({"kind":"textCommit","windowID":5,"text":"日本語 ✓"})",
        R"({"kind":"resizeWindow","windowID":5,"width":800,"height":600.5})",
        R"({"kind":"fileDrop","windowID":5,"x":3,"y":4,"filePaths":["/home/u/a b.txt","/x"]})",
        R"({"kind":"beforePasteShortcut"})",
        R"({"kind":"toggleAudioMute"})",
        R"({"kind":"setQualityMode","qualityMode":2})",
        R"({"kind":"setHostScreenOff","boolValue":true})",
        R"({"kind":"requestKeyframe","windowID":5})",
        R"({"kind":"windowClosedByUser","windowID":5})",
        R"({"kind":"cancelIncomingBlob","blobID":"b9"})",
        R"({"kind":"reopenRequested"})",
        R"({"kind":"openMainPanel"})",
        R"({"kind":"firstWindowShown","windowID":5})",
        std::string(R"({"kind":"videoTelemetry","windowID":5,"telemetry":)") + kTelemetry + "}",
        R"({"kind":"debugLog","text":"line"})",
        R"({"kind":"willTerminate","appKey":"dev::app","generation":3})",
    };
    return texts;
}

TEST(ProxyControlJson, EveryParentKindRoundTripsItsGoldenText) {
    // A kind added without a golden text stops the test here, before any index is compared with a
    // Kind.
    ASSERT_EQ(parentGoldens().size(), kParentToProxyKindCount);
    for (std::size_t i = 0; i < parentGoldens().size(); ++i) {
        const auto& text = parentGoldens()[i];
        const auto message = pj::decodeParentToProxy(text);
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->kind, static_cast<ParentToProxyControl::Kind>(i)) << text;
        EXPECT_EQ(pj::encode(*message), text);
        // setQualityMode is a kind in both directions, so its text is readable either way: the
        // parent's uint32Value is merely an unknown key to the other reader, and such keys are
        // ignored. The remaining parent kinds must be refused by the proxy-side decoder.
        if (text.find("setQualityMode") == std::string::npos) {
            EXPECT_FALSE(pj::decodeProxyToParent(text)) << "a parent kind read as a proxy message: " << text;
        }
    }
}

TEST(ProxyControlJson, EveryProxyKindRoundTripsItsGoldenText) {
    ASSERT_EQ(proxyGoldens().size(), kProxyToParentKindCount);
    for (std::size_t i = 0; i < proxyGoldens().size(); ++i) {
        const auto& text = proxyGoldens()[i];
        const auto message = pj::decodeProxyToParent(text);
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->kind, static_cast<ProxyToParentControl::Kind>(i)) << text;
        // Whole floats keep their short form: a y of -3 comes back as -3 and not as -3.0.
        EXPECT_EQ(pj::encode(*message), text);
        // The same exception as in the parent test, seen from the other direction.
        const bool sharedName = text.find("setQualityMode") != std::string::npos;
        if (!sharedName) {
            EXPECT_FALSE(pj::decodeParentToProxy(text)) << text;
        }
    }
}

TEST(ProxyControlJson, DecodedFieldsAreTheTextsValues) {
    // Entry 1 is the windowTopologyItem text; inserting a kind before it would shift the index.
    const auto spec = pj::decodeParentToProxy(parentGoldens()[1]);
    ASSERT_TRUE(spec && spec->windowSpec);
    EXPECT_EQ(spec->windowSpec->title, "Notes – ünïcode");
    // 480.25 has an exact float value, so plain equality holds.
    EXPECT_EQ(spec->windowSpec->height, 480.25f);
    EXPECT_TRUE(spec->windowSpec->isOverlayPreview);
    // The windowID of 7 belongs to the nested spec and must not fill the message's own field.
    EXPECT_FALSE(spec->windowID);
    // Entry 17 is the videoTelemetry text.
    const auto telemetry = pj::decodeProxyToParent(proxyGoldens()[17]);
    ASSERT_TRUE(telemetry && telemetry->telemetry);
    EXPECT_EQ(telemetry->telemetry->bitrateMbps, 12.345678901234);
    EXPECT_EQ(telemetry->telemetry->updatedAt, 788918400.123456);
    const auto terminate = pj::decodeParentToProxy(R"({"kind":"terminate"})");
    ASSERT_TRUE(terminate);
    // Comparing the whole struct shows that decoding left the other fields at their defaults.
    EXPECT_EQ(*terminate, ParentToProxyControl{.kind = ParentToProxyControl::Kind::terminate});
}

TEST(ProxyControlJson, NullIsMissingAndUnknownKeysAreIgnored) {
    const auto message = pj::decodeProxyToParent(R"({"kind":"requestKeyframe","windowID":null,"extra":[1,2]})");
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->windowID);
    // Missing fields are left out when writing, so neither the null nor the unknown key comes
    // back.
    EXPECT_EQ(pj::encode(*message), R"({"kind":"requestKeyframe"})");
}

TEST(ProxyControlJson, RefusedTexts) {
    std::string specWithoutY = std::string(R"({"kind":"windowTopologyItem","windowSpec":)") + kSpec + "}";
    // The 22 characters are the whole member with its leading comma. The rest remains valid JSON,
    // so the refusal can only be due to the missing field.
    specWithoutY.replace(specWithoutY.find(R"(,"suggestedOriginY":20)"), 22, "");
    std::string telemetryWithoutUpdatedAt = proxyGoldens()[17];
    // Again the member with its comma, 29 characters, for the same reason.
    telemetryWithoutUpdatedAt.replace(telemetryWithoutUpdatedAt.find(R"(,"updatedAt":788918400.123456)"), 29, "");
    // In order: a kind of the other direction, no kind, a kind that is no string, a spec lacking a
    // field, three numbers that do not fit a 32-bit unsigned field (negative, 2^32 and a
    // fraction), a number for a bool, an incomplete nested object, an array around the message, a
    // missing brace and an empty text.
    const std::vector<std::string> parentRefused = {
        R"({"kind":"hello","appKey":"x"})",
        R"({"windowID":3})",
        R"({"kind":7})",
        specWithoutY,
        R"({"kind":"closeWindow","windowID":-1})",
        R"({"kind":"closeWindow","windowID":4294967296})",
        R"({"kind":"closeWindow","windowID":1.5})",
        R"({"kind":"setDebugHUD","boolValue":1})",
        R"({"kind":"setHostScreenPower","hostScreenPower":{"supported":true}})",
        R"([{"kind":"terminate"}])",
        R"({"kind":"terminate")",
        "",
    };
    for (const auto& text : parentRefused) EXPECT_FALSE(pj::decodeParentToProxy(text)) << text;
    // Besides the parent kind and the incomplete telemetry, these are values that do not fit: 256
    // for mouseType, a string for a number, 1e300 for a float, and 2147483648, one past the
    // largest signed 32-bit pid. One wrong element in filePaths refuses the whole message.
    const std::vector<std::string> proxyRefused = {
        R"({"kind":"terminate"})",
        R"({"kind":"mouse","mouseType":256})",
        R"({"kind":"mouse","x":"1"})",
        R"({"kind":"mouse","x":1e300})",
        R"({"kind":"hello","pid":2147483648})",
        R"({"kind":"fileDrop","filePaths":["a",1]})",
        telemetryWithoutUpdatedAt,
    };
    for (const auto& text : proxyRefused) EXPECT_FALSE(pj::decodeProxyToParent(text)) << text;
}

TEST(ProxyControlJson, DeepNestingIsRefusedWithoutCost) {
    // A mebibyte of opening brackets: a reader that recursed once per bracket could run out of
    // stack.
    const std::string deep(1 << 20, '[');
    EXPECT_FALSE(pj::decodeProxyToParent(deep));
    // An unknown key is otherwise ignored, even with a flat array as its value, so it is the
    // nesting that is refused here.
    EXPECT_FALSE(pj::decodeParentToProxy(R"({"kind":"terminate","x":[[[[1]]]]})"));
}

TEST(ProxyControlJson, FloatsThatAreNotFiniteAreNeverWritten) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ProxyToParentControl mouse{.kind = ProxyToParentControl::Kind::mouse, .windowID = 1, .x = bad, .y = 0};
        EXPECT_FALSE(pj::encode(mouse));
        // The bad float sits one level down, and it still makes the whole message fail to encode,
        // not just the nested object.
        ParentToProxyControl spec{.kind = ParentToProxyControl::Kind::windowTopologyItem,
                                  .windowSpec = ParentToProxyWindowSpec{.relY = bad}};
        EXPECT_FALSE(pj::encode(spec));
    }
    // The same rule for a double in the telemetry.
    ProxyToParentControl telemetry{.kind = ProxyToParentControl::Kind::videoTelemetry,
                                   .telemetry = VideoStreamTelemetry{.codecName = "HEVC", .updatedAt = std::nan("")}};
    EXPECT_FALSE(pj::encode(telemetry));
}

TEST(ProxyControlJson, DoublesKeepEveryBit) {
    // The values include 1/3, which has no short decimal form, the smallest positive double
    // (5e-324) and the largest finite one.
    for (double value : {0.1, 1.0 / 3.0, 788918400.123456789, 5e-324, 1.7976931348623157e308}) {
        ProxyToParentControl message{.kind = ProxyToParentControl::Kind::videoTelemetry,
                                     .telemetry = VideoStreamTelemetry{.codecName = "H.264", .updatedAt = value}};
        const auto text = pj::encode(message);
        ASSERT_TRUE(text);
        const auto back = pj::decodeProxyToParent(*text);
        ASSERT_TRUE(back && back->telemetry);
        // Exact equality is intended: losing even the last bit on the way through the text has to
        // fail.
        EXPECT_EQ(back->telemetry->updatedAt, value);
    }
}

}  // namespace
}  // namespace quorvi::app
