// The relay as an attacker sees it: every case is refused, and afterwards the relay is alive, a
// logged-in pair still exchanges packets, and its memory stayed bounded.

#include "tests/e2e/relay/tests/RelayTestBase.hpp"

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace quorvi::relaytest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The relay's resident memory is what these tests weigh. Under AddressSanitizer the relay runs
// without the quarantine that holds freed blocks back (up to 256 MiB of them, which would swamp
// the bound); its redzones and shadow memory still count against the same bound.
void without_freed_memory_quarantine() {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string without = std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0";
    ::setenv("ASAN_OPTIONS", without.c_str(), 1);
#endif
}

constexpr std::size_t kMaxMessage = 4096;

Bytes send_frame(std::uint8_t fill, std::size_t packet_len) {
    Bytes frame = {0x04};
    frame.insert(frame.end(), 32, fill);
    frame.push_back(static_cast<std::uint8_t>(packet_len >> 8));
    frame.push_back(static_cast<std::uint8_t>(packet_len));
    frame.insert(frame.end(), packet_len, 0xEE);
    return frame;
}

class RelayHostileTest : public RelayTestBase {
protected:
    void SetUp() override {
        without_freed_memory_quarantine();
        start_relay({"--login-timeout", "1", "--max-message-size", std::to_string(kMaxMessage),
                     "--send-queue-bytes", "65536"});
        a_ = logged_in(key_of(1));
        b_ = logged_in(key_of(2));
    }

    // The relay is alive and routes between the pair.
    void expect_unaffected(const std::string& name) {
        ASSERT_TRUE(relay_->alive()) << name;
        ASSERT_TRUE(a_->send_packets(key_of(2).public_key(), {{0x42}})) << name;
        const auto got = b_->receive_packets();
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got->packets, (std::vector<Bytes>{{0x42}})) << name;
    }

    // Upgraded and past the challenge, not logged in.
    std::unique_ptr<RelayTestClient> challenged() {
        auto c = client();
        EXPECT_EQ(c->upgrade().status, 101u);
        EXPECT_TRUE(c->read());
        return c;
    }

    // A logged-in client sends the message; the relay closes the connection with `code`.
    void expect_closed_for(const Bytes& message, unsigned code, bool binary = true) {
        auto c = logged_in(key_of(10));
        c->write_message(message, binary);
        EXPECT_FALSE(c->read());
        EXPECT_EQ(c->close_code(), code);
    }

    std::unique_ptr<RelayTestClient> a_, b_;
};


TEST_F(RelayHostileTest, MalformedInputIsRefused) {
    const auto with_type = [](std::uint8_t type) {
        auto frame = send_frame(2, 10);
        frame[0] = type;
        return frame;
    };
    const struct {
        std::string name;
        std::function<void()> attack;
    } cases[] = {
        {"bytes that are not TLS",
         [&] {
             auto c = client();
             ASSERT_TRUE(c->connect_tcp());
             c->write_raw("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
             EXPECT_TRUE(c->wait_closed_by_relay());
         }},
        {"TCP connection that never speaks",
         [&] {
             auto c = client();
             ASSERT_TRUE(c->connect_tcp());
             EXPECT_TRUE(c->wait_closed_by_relay());
         }},
        {"header flood",
         [&] {
             auto c = client();
             ASSERT_TRUE(c->connect_tls());
             std::string flood = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\n";
             for (int i = 0; i < 4000; ++i) flood += "X-Flood: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
             c->write_raw(flood);
             EXPECT_TRUE(c->wait_closed_by_relay());
         }},
        {"request that never ends",
         [&] {
             auto c = client();
             ASSERT_TRUE(c->connect_tls());
             c->write_raw("GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\n");
             EXPECT_TRUE(c->wait_closed_by_relay());
         }},
        {"wrong path", [&] { EXPECT_EQ(client()->upgrade("/other").status, 404u); }},
        {"text frame", [&] { expect_closed_for({'h', 'i'}, 1003, false); }},
        {"short frame", [&] { expect_closed_for({0x04, 1, 2}, 1002); }},
        {"empty frame", [&] { expect_closed_for({}, 1002); }},
        {"unknown frame type", [&] { expect_closed_for(with_type(0x09), 1002); }},
        {"frame a client must not send", [&] { expect_closed_for(with_type(0x05), 1002); }},
        {"oversize frame", [&] { expect_closed_for(send_frame(2, kMaxMessage), 1009); }},
        {"data before login",
         [&] {
             auto c = challenged();
             ASSERT_TRUE(c->write_message(send_frame(2, 10)));
             EXPECT_FALSE(c->read());
             EXPECT_EQ(c->close_code(), 1008u);
         }},
        {"stalled login",
         [&] {
             auto c = challenged();
             EXPECT_TRUE(c->wait_closed_by_relay());
         }},
    };
    for (const auto& c : cases) {
        c.attack();
        expect_unaffected(c.name);
    }
}

TEST_F(RelayHostileTest, FloodToAnUnknownKeyCostsNothing) {
    const auto before = relay_->rss_kib();
    auto flooder = logged_in(key_of(20));
    const auto frame = send_frame(0x99, 1200);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(flooder->write_message(frame));
    expect_unaffected("after the flood");
    EXPECT_LT(relay_->rss_kib(), before + 16 * 1024);
}

TEST_F(RelayHostileTest, SlowReaderLosesItsOwnPacketsOnly) {
    const auto before = relay_->rss_kib();
    const auto slow_key = key_of(21);
    auto slow = logged_in(slow_key);  // never reads
    auto sender = logged_in(key_of(22));
    const auto frame = [&] {
        auto f = send_frame(0, 1200);
        std::copy(slow_key.public_key().begin(), slow_key.public_key().end(), f.begin() + 1);
        return f;
    }();
    // 24 MB towards a reader that takes nothing: the relay queues what its limit allows and
    // drops the rest; the sender is never held up.
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(sender->write_message(frame));
    expect_unaffected("beside the slow reader");
    EXPECT_LT(relay_->rss_kib(), before + 16 * 1024);
    // The slow reader still gets what was queued for it, oldest first.
    const auto first = slow->receive_packets();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source, key_of(22).public_key());
}

TEST_F(RelayHostileTest, ClientsThatReadNothingTogetherHoldNoMoreThanTheSharedQueueBudget) {
    relay_.reset();
    a_.reset();
    b_.reset();
    // Each client may queue 16 MiB; together, beyond 32 KiB each, they may queue 4 MiB.
    start_relay({"--max-message-size", std::to_string(kMaxMessage), "--send-queue-bytes", "16777216",
                 "--total-queue-bytes", "4194304"});
    a_ = logged_in(key_of(1));
    b_ = logged_in(key_of(2));
    std::vector<std::unique_ptr<RelayTestClient>> slow;  // read nothing during the flood
    for (std::uint8_t i = 0; i < 4; ++i) {
        auto c = client();
        c->use_small_receive_buffer();
        EXPECT_TRUE(c->connect_and_login(key_of(30 + i)));
        slow.push_back(std::move(c));
    }
    auto sender = logged_in(key_of(40));
    // 20 MB towards each of them: 64 MiB held if each kept a full queue.
    for (std::uint8_t i = 0; i < 4; ++i) {
        auto frame = send_frame(0, 4000);
        const auto peer = key_of(30 + i).public_key();
        std::copy(peer.begin(), peer.end(), frame.begin() + 1);
        for (int n = 0; n < 5000; ++n) ASSERT_TRUE(sender->write_message(frame));
    }
    // The relay has read the whole flood once a packet sent behind it arrives.
    ASSERT_TRUE(sender->send_packets(key_of(2).public_key(), {{0x43}}));
    const auto behind = b_->receive_packets();
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->packets, (std::vector<Bytes>{{0x43}}));
    // Every client still has room of its own.
    expect_unaffected("beside the slow readers");
    // What the slow readers get now is what the relay held for them, and what the kernel's
    // buffers of their connections took (up to 4 MiB each, net.ipv4.tcp_wmem): the shared budget
    // and their own bytes, not 4 full queues.
    std::size_t held = 0;
    for (auto& c : slow) {
        c->set_timeout(300ms);
        while (const auto got = c->receive_packets()) {
            for (const auto& p : got->packets) held += p.size();
        }
    }
    EXPECT_GT(held, 4u << 20);
    EXPECT_LT(held, 32u << 20);
}

TEST_F(RelayHostileTest, ClientsBeyondTheLimitGetServiceUnavailable) {
    relay_.reset();
    a_.reset();
    b_.reset();
    start_relay({"--max-clients", "2"});
    auto first = logged_in(key_of(1));
    auto second = client();
    ASSERT_EQ(second->upgrade().status, 101u);  // logging in holds a place as well
    EXPECT_EQ(client()->upgrade().status, 503u);
    EXPECT_EQ(client()->http_get("/ping"), 204u);
    // A place that frees up can be taken again.
    first.reset();
    // (The relay notices the closed connection on its own time: ask again until then.)
    bool retaken = false;
    std::unique_ptr<RelayTestClient> next;
    for (int attempt = 0; attempt < 100 && !retaken; ++attempt) {
        next = client();
        retaken = next->upgrade().status == 101u;
        if (!retaken) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(retaken);
    EXPECT_TRUE(relay_->alive());
}

}  // namespace
}  // namespace quorvi::relaytest
