// quorvi_start_host and quorvi_stop_host: the PIN buffer, the bind and its failures, the
// listening text, a start while the host runs, and what a stop leaves behind.

#include "core/ffi/AccessPin.hpp"
#include "tests/unit/ffi/host/HostFixture.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <regex>

namespace quorvi::ffi::test {
namespace {

// regex_match must cover the whole text, so "12345" and "1234567" both fail, as does "123456" with
// a blank left around it.
bool is_six_digits(std::string_view text) { return std::regex_match(std::string(text), std::regex("[0-9]{6}")); }

// The buffer's text up to its first NUL byte.
std::string text_of(const std::vector<std::uint8_t>& buffer) {
    // Without a NUL, find gives end() and the whole buffer is the text, so a buffer filled to its
    // last byte is read without running past it.
    const auto nul = std::find(buffer.begin(), buffer.end(), 0);
    return std::string(buffer.begin(), nul);
}

// Each row runs one buffer through take_access_pin and checks both the PIN returned and what the
// buffer holds afterwards. A missing `pin` means a generated one, which can only be checked by its
// form. `after` has three states: missing for bytes left as they were, empty for a generated PIN
// written back, and otherwise the exact text.
TEST(AccessPinTest, BufferInAndOut) {
    const std::string long_pin(31, '7');
    const struct {
        const char* what;
        std::vector<std::uint8_t> buffer;  // the bytes the caller passes (its length is the buffer's)
        std::optional<std::string> pin;    // the PIN in effect; nothing: a generated one
        std::optional<std::string> after;  // the buffer's text after; nothing: unchanged
    } cases[] = {
        {"trimmed", {' ', '4', '3', '2', '1', ' ', 0, 0}, "4321", "4321"},
        {"blanks only", {' ', '\t', ' ', 0, 0, 0, 0, 0}, std::nullopt, ""},
        {"empty", std::vector<std::uint8_t>(32, 0), std::nullopt, ""},
        {"invalid UTF-8", {0xff, 0xfe, '1', 0, 0, 0, 0, 0}, std::nullopt, ""},
        {"length 1", {'9'}, std::nullopt, std::nullopt},
        {"length 6, nothing usable", {0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
        {"length 6, a 5-byte PIN fits", {'1', '2', '3', '4', '5', 0}, "12345", "12345"},
        {"no NUL: read up to the length", {'2', '4', '6', '8'}, "2468", std::nullopt},
    };
    for (const auto& c : cases) {
        // take_access_pin writes into the buffer it is given, so it works on a copy of the const
        // row, and `before` keeps the bytes for the unchanged cases.
        auto buffer = c.buffer;
        const auto before = buffer;
        const std::string pin = take_access_pin(buffer.data(), buffer.size());
        if (c.pin) {
            EXPECT_EQ(pin, *c.pin) << c.what;
        } else {
            EXPECT_TRUE(is_six_digits(pin)) << c.what << ": " << pin;
        }
        // The missing state has to be tested first, since empty() may only be asked of an optional
        // that holds a value. For the row of six zero bytes the PIN is generated but the buffer
        // must stay all zero: six digits and their NUL would need seven bytes.
        if (!c.after) {
            EXPECT_EQ(buffer, before) << c.what;
        } else if (c.after->empty()) {
            EXPECT_EQ(text_of(buffer), pin) << c.what;  // a generated PIN, written back
        } else {
            EXPECT_EQ(text_of(buffer), *c.after) << c.what;
        }
    }

    // The longest PIN for this size: 31 digits leave exactly one byte of the 32 for the closing
    // NUL, which is where text_of stops.
    std::vector<std::uint8_t> full(32, 0);
    std::copy(long_pin.begin(), long_pin.end(), full.begin());
    EXPECT_EQ(take_access_pin(full.data(), full.size()), long_pin);
    EXPECT_EQ(text_of(full), long_pin);
    // With no buffer there is nothing to read or write back, and a generated PIN is still returned
    // despite the length of 32.
    EXPECT_TRUE(is_six_digits(take_access_pin(nullptr, 32)));
}

using HostStartTest = HostTest;

// Whether a dual-stack socket binds `port` before `limit` passes.
bool port_binds_within(std::uint16_t port, std::chrono::milliseconds limit) {
    boost::asio::io_context io;
    udp::socket socket(io);
    socket.open(udp::v6());
    // Clearing v6_only before the bind makes the socket claim the port for IPv4 too, so a leftover
    // holder in either family makes the bind fail.
    socket.set_option(boost::asio::ip::v6_only(false));
    boost::system::error_code bound;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The bind is tried at least once, even with a zero limit, and then about every 10 ms. The
    // socket closes on return, so the probe does not keep the port itself.
    do {
        socket.bind(udp::endpoint(boost::asio::ip::address_v6::any(), port), bound);
        if (bound) std::this_thread::sleep_for(10ms);
    } while (bound && std::chrono::steady_clock::now() < deadline);
    return !bound;
}

TEST_F(HostStartTest, ListeningTextNamesPortAndFormattedCodeButNeverThePin) {
    LanHost host;
    // The blanks are trimmed inside the buffer, and LanHost::start reads the buffer back, so pin()
    // shows the PIN in effect rather than the text passed in.
    ASSERT_NE(host.start("  135790 "), 0);
    EXPECT_EQ(host.pin(), "135790");
    const auto identity = host.identity_json();
    // Synchronously on the calling thread: the text is there when the start returns.
    ASSERT_EQ(host.statuses(), std::vector<std::string>{"host listening on port " + std::to_string(host.port()) +
                                                        " | 设备码: " +
                                                        identity["formatted_code"].get<std::string>()});
    ClientSide client("pin-client");
    ASSERT_EQ(client.connect(host.address(), "135790"), 0);
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: pin-client (LAN/IP)"));
    ASSERT_TRUE(client.recorder.wait_prefix("status: connected to host: "));
    EXPECT_TRUE(host.recorder.wait_prefix("control: {\"type\":\"link_quality\""));
    quorvi_disconnect(client.runtime());
    ASSERT_TRUE(host.recorder.wait_line("status: client disconnected"));
    // Checked only after the client has come and gone, so the search covers the connect and
    // disconnect texts as well as the listening one.
    for (const auto& text : host.statuses()) EXPECT_EQ(text.find("135790"), std::string::npos) << text;
    // The host start's null runtime: nothing, the buffer untouched.
    std::uint8_t buffer[8] = {'1', '2', 0};
    EXPECT_EQ(quorvi_start_host(nullptr, 0, buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(buffer[0], '1');
    EXPECT_EQ(buffer[2], 0);
}

TEST_F(HostStartTest, PortInUseFailsOnTheCallingThreadWithThePinAlreadyWritten) {
    LanHost first("first");
    ASSERT_NE(first.start(), 0);
    LanHost second("second");
    // An all-zero buffer asks for a generated PIN, so finding six digits in it after the failed
    // start shows that the PIN is written before the bind is tried.
    std::uint8_t buffer[32] = {};
    const auto caller = std::this_thread::get_id();
    struct Seen {
        std::thread::id thread;
        std::string text;
    } seen;
    // The lambda captures nothing, so it converts to the plain function pointer the C interface
    // takes; `seen` travels through the context pointer instead. The text is copied into a string,
    // so it can be read after the callback returns.
    auto on_status = [](void* context, const char* text) {
        auto* s = static_cast<Seen*>(context);
        s->thread = std::this_thread::get_id();
        s->text = text;
    };
    EXPECT_EQ(quorvi_start_host(second.runtime(), first.port(), buffer, sizeof buffer, nullptr, nullptr, on_status,
                                &seen),
              0);
    // A default thread id equals no running thread's, so this also fails if the callback was never
    // called.
    EXPECT_EQ(seen.thread, caller);
    EXPECT_TRUE(seen.text.starts_with("host bind error: I/O error: ")) << seen.text;
    EXPECT_TRUE(is_six_digits(reinterpret_cast<const char*>(buffer)));
    EXPECT_FALSE(second.runtime()->host_running->load());
}

TEST_F(HostStartTest, StartFromACallbackIsRefusedInsteadOfDeadlocking) {
    LanHost host;
    std::promise<std::uint16_t> result;
    auto port = result.get_future();
    // A callback runs on a worker of the core's task runtime; so does this.
    boost::asio::post(*shared_async_runtime(), [&] { result.set_value(host.start()); });
    // The wait is bounded and asserted before get(), which would otherwise block the test forever
    // if the start deadlocked on the worker.
    ASSERT_EQ(port.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(port.get(), 0);
    ASSERT_EQ(host.statuses().size(), 1u);
    EXPECT_TRUE(host.statuses().front().starts_with("host bind error: ")) << host.statuses().front();
    EXPECT_TRUE(is_six_digits(host.pin()));
    EXPECT_FALSE(host.runtime()->host_running->load());
}

TEST_F(HostStartTest, StartWhileRunningIsRefusedAndTheOldPinStaysInForce) {
    LanHost host;
    ASSERT_NE(host.start("111111"), 0);
    const auto port = host.port();
    // The blanks are deliberate: had the refused start processed the PIN, it would have trimmed
    // them. Their survival shows that the refusal comes before the buffer is touched, unlike a
    // failed bind, which leaves the PIN written.
    std::uint8_t buffer[32] = " 222222 ";
    EXPECT_EQ(quorvi_start_host(host.runtime(), 0, buffer, sizeof buffer, Recorder::on_control, Recorder::on_video,
                                Recorder::on_status, &host.recorder),
              0);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), " 222222 ");
    // The first text is the listening one from the successful start, the second the refusal.
    // Neither needs a wait, as both are reported before quorvi_start_host returns.
    ASSERT_EQ(host.statuses().size(), 2u);
    EXPECT_EQ(host.statuses()[1], "host bind error: I/O error: the host already runs on port " + std::to_string(port) +
                                      ": Address already in use");

    const auto me = transport::testing::make_identity();
    EXPECT_FALSE(connect_as(host.endpoint(), transport::testing::make_identity(), "222222"));
    EXPECT_TRUE(connect_as(host.endpoint(), me, "111111"));

    // After a stop and a start with the new PIN, the reverse.
    host.stop();
    // Port 0 may give a different port this time; endpoint() is built from the port of the latest
    // start. The clients below use new identities because one admitted earlier, such as `me`,
    // could get in without the right PIN.
    ASSERT_NE(host.start("222222"), 0);
    EXPECT_FALSE(connect_as(host.endpoint(), transport::testing::make_identity(), "111111"));
    EXPECT_TRUE(connect_as(host.endpoint(), transport::testing::make_identity(), "222222"));
}

TEST_F(HostStartTest, StopFreesThePortSilencesTheHostAndResetsTheWanTexts) {
    LanHost host;
    // Unstarted: harmless.
    host.stop();
    quorvi_stop_host(nullptr);
    EXPECT_EQ(host.identity_json()["coord_status"], "已停止");

    ASSERT_NE(host.start(), 0);
    ClientSide client("live-client");
    ASSERT_EQ(client.connect(host.address()), 0);
    // These waits let the reports of the new session arrive before the lines are counted; one
    // arriving later would look like a callback made after the stop.
    ASSERT_TRUE(client.recorder.wait_prefix("status: connected to host: "));
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: live-client (LAN/IP)"));
    ASSERT_TRUE(host.recorder.wait_prefix("control: {\"type\":\"link_quality\""));
    const auto port = host.port();
    const auto before = host.recorder.lines().size();
    host.stop();
    // A second stop must change nothing, and the destructor of LanHost adds yet another.
    host.stop();
    EXPECT_FALSE(host.current());
    EXPECT_FALSE(host.runtime()->host_running->load());
    EXPECT_EQ(host.identity_json()["host_ticket"], "");
    EXPECT_EQ(host.identity_json()["coord_status"], "已停止");

    // The port is given up to a second to come free, so the check does not depend on the socket
    // closing at the very moment stop returns.
    EXPECT_TRUE(port_binds_within(port, 1s));

    // The client learns of the end; the host says and calls nothing more.
    EXPECT_TRUE(client.recorder.wait_line("status: disconnected from host"));
    // Leaves time for a late callback to show itself. The unchanged count also means that the host
    // reports no disconnect for the client it dropped.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.recorder.lines().size(), before);
}

TEST_F(HostStartTest, DestroyingARunningHostFreesItsPort) {
    // Declared before the runtime is created, so the directory outlasts it. No stop is called in
    // this test: destroying the runtime has to end the host by itself.
    ConfigDir dir;
    QuorviRuntime* runtime = create_runtime(dir, "destroyed-host");
    std::uint8_t pin[32] = "246810";
    const auto port = quorvi_start_host(runtime, 0, pin, sizeof pin, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(port, 0);
    // Taken while the runtime still exists, because `runtime` must not be used after the destroy,
    // and the slot is looked at afterwards.
    const auto slot = runtime->discovery_slot;
    quorvi_runtime_destroy(runtime);
    EXPECT_TRUE(port_binds_within(port, 1s));
    // The directory's discovery service, kept for nothing else, went with the advertisement.
    std::lock_guard lock(slot->mutex);
    EXPECT_FALSE(slot->service);
}

}  // namespace
}  // namespace quorvi::ffi::test
