/*
 * Checks how startHost passes a password to the core and back through one buffer, and how it
 * reports the outcome. The table-driven cases compare the text the stub read from the buffer with
 * the pin that startHost returns. The other tests script the stub to fail the bind or to empty the
 * buffer, or collect the status texts, with the callback set before startHost because the texts
 * arrive during that call.
 */
#include "tests/app/unit/bridge/StubBridgeFixture.hpp"

#include <thread>

namespace quorvi::app::testing {
namespace {

// A preferred password: what the core reads from the buffer, and what startHost answers.
struct PasswordCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::optional<std::string> preferred;
    std::string coreReads;
    std::string answered;
};

class StartHostPasswordTest : public StubBridgeTest, public ::testing::WithParamInterface<PasswordCase> {};
class StartHostTest : public StubBridgeTest {};

TEST_P(StartHostPasswordTest, ExchangesThePasswordThroughTheBuffer) {
    const PasswordCase& c = GetParam();
    auto bridge = makeBridge();
    const std::optional<HostStart> started = bridge->startHost(0, c.preferred);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->boundPort, 40000);
    EXPECT_EQ(stub().lastHostPasswordText(), c.coreReads);
    EXPECT_EQ(started->pin, c.answered);
    // The buffer is 32 bytes long: at most 31 bytes of password and the terminating zero.
    EXPECT_EQ(stub().callsOf("start_host"), std::vector<std::string>{"start_host 0 32"});
}

// Forty characters, of which the first 31 are the 26 letters and then 01234.
const std::string k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
// 30 ASCII bytes and a three-byte character: the 31-byte cut leaves its first byte alone.
const std::string kCutInside = std::string(30, 'x') + "设";

// The core reads the cut text unchanged, blanks included; trimming shows only in the answered pin.
// When the cut splits a character, the 31 bytes are not valid UTF-8, and the answer is the
// generated 482913, as it is for an absent or empty password.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartHostPasswordTest,
    ::testing::Values(PasswordCase{"FortyAsciiCharactersReachTheCoreAs31", k40, k40.substr(0, 31), k40.substr(0, 31)},
                      PasswordCase{"CutInsideACharacterGivesTheGeneratedPin", kCutInside,
                                   kCutInside.substr(0, 31), "482913"},
                      PasswordCase{"AbsentGivesTheGeneratedPin", std::nullopt, "", "482913"},
                      PasswordCase{"EmptyGivesTheGeneratedPin", std::string(), "", "482913"},
                      PasswordCase{"BlanksAreTrimmed", " 1234 ", " 1234 ", "1234"},
                      PasswordCase{"ThirtyOneBytesFit", std::string(31, '7'), std::string(31, '7'),
                                   std::string(31, '7')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartHostTest, PortZeroFromTheCoreGivesNothingAndTheBindErrorReachesOnStatus) {
    // A bound port of 0 is the core's sign of failure, so startHost returns no value.
    stub().script().boundPort = 0;
    auto bridge = makeBridge();
    std::vector<std::string> texts;
    bridge->setOnStatus([&](std::string text) { texts.push_back(std::move(text)); });
    EXPECT_FALSE(bridge->startHost(0, std::string("123456")));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("host bind error: ")) << texts[0];
}

TEST_F(StartHostTest, ABufferStartingWithZeroGivesThePortAndAnEmptyPin) {
    stub().script().hostWritesEmptyPassword = true;
    auto bridge = makeBridge();
    const auto started = bridge->startHost(0, std::string("123456"));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->boundPort, 40000);
    // A zero in the first byte ends the text there. The pin is then empty and does not fall back
    // to the preferred 123456.
    EXPECT_EQ(started->pin, "");
}

TEST_F(StartHostTest, StartUpTextsReachOnStatusOnTheCallingThread) {
    auto bridge = makeBridge();
    std::vector<std::pair<std::string, std::thread::id>> texts;
    // Recording the thread id shows that the text is delivered inside startHost, so the list can
    // be read afterwards without a lock.
    bridge->setOnStatus([&](std::string text) { texts.emplace_back(std::move(text), std::this_thread::get_id()); });
    ASSERT_TRUE(bridge->startHost(0, std::nullopt));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].first, "host listening on port 40000 | 设备码: 123456789");
    EXPECT_EQ(texts[0].second, std::this_thread::get_id());
    EXPECT_EQ(stub().lastHostStartThread(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvi::app::testing
