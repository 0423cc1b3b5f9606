/*
 * Tests the building blocks of the relay separately, without opening a connection: command-line
 * parsing, limits by source, the access token and the send queue. The two source limiters work on
 * the key that source_of makes from an address, so its grouping rules decide who shares a limit.
 * The send queue tests follow bytes through push, pop and written, because a frame occupies its
 * budget until the last of these. The rate limiter gets its time as an argument, so no test has to
 * wait.
 */
#include "relay/AccessToken.hpp"
#include "relay/RelayOptions.hpp"
#include "relay/SendQueue.hpp"
#include "relay/SourceCounter.hpp"
#include "relay/SourceRateLimiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::relay {
namespace {

// Lets a test write the arguments as a braced list, without a program name in front.
std::expected<ParsedRelayCommand, std::string> parse(std::vector<std::string_view> args) {
    return parse_relay_command(args);
}

// Gives the options values that differ from the defaults checked below, so an option that was
// parsed but not stored would show. The brackets of an IPv6 address are removed from the listen
// host but kept in a public name, and repeated --public-name options add up in the order given.
TEST(RelayOptionsTest, ReadsEveryOption) {
    const auto parsed = parse({"--listen", "[::1]:8443", "--cert", "c.pem", "--key", "k.pem", "--access-token-file",
                               "t", "--stun-port", "0", "--max-clients", "7", "--login-timeout", "3",
                               "--max-message-size", "2000", "--send-queue-bytes", "100", "--threads", "2",
                               "--handshake-timeout", "2", "--max-pending-per-source", "5",
                               "--max-clients-per-source", "6", "--logins-per-source-minute", "30",
                               "--total-queue-bytes", "1000000", "--public-name", "a.example",
                               "--public-name", "[::1]"});
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& o = parsed->options;
    EXPECT_EQ(parsed->command, RelayCommand::run);
    EXPECT_EQ(o.listen_host, "::1");
    EXPECT_EQ(o.listen_port, 8443);
    EXPECT_EQ(o.cert_file, "c.pem");
    EXPECT_EQ(o.key_file, "k.pem");
    EXPECT_EQ(o.access_token_file, "t");
    // Port 0 is a value of its own and must stay distinct from the empty option that --no-stun
    // leaves.
    EXPECT_EQ(o.stun_port, std::uint16_t{0});
    EXPECT_EQ(o.max_clients, 7u);
    EXPECT_EQ(o.login_timeout, std::chrono::seconds(3));
    EXPECT_EQ(o.max_message_size, 2000u);
    EXPECT_EQ(o.send_queue_bytes, 100u);
    EXPECT_EQ(o.threads, 2u);
    EXPECT_EQ(o.handshake_timeout, std::chrono::seconds(2));
    EXPECT_EQ(o.max_pending_per_source, 5u);
    EXPECT_EQ(o.max_clients_per_source, 6u);
    EXPECT_EQ(o.logins_per_source_minute, 30u);
    EXPECT_EQ(o.total_queue_bytes, 1000000u);
    EXPECT_EQ(o.public_names, (std::vector<std::string>{"a.example", "[::1]"}));

    const auto defaults = parse({"--self-signed"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->options.listen_host, "0.0.0.0");
    EXPECT_EQ(defaults->options.listen_port, 443);
    EXPECT_EQ(defaults->options.stun_port, kDefaultStunPort);
    EXPECT_FALSE(parse({"--self-signed", "--no-stun"})->options.stun_port);
    // Asking for the version needs no certificate option, although an empty command line is
    // refused for lacking one.
    EXPECT_EQ(parse({"--version"})->command, RelayCommand::version);
    EXPECT_EQ(parse({"--self-signed", "--help"})->command, RelayCommand::help);
}

// Exactly one source of a certificate is required: a file with its key, or --self-signed. The
// later rows include --self-signed so that the other argument is the sole reason for refusal.
// Limits of 0 are refused, and the listen address must be numeric with a port of at most 65535.
TEST(RelayOptionsTest, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string_view>> bad = {
        {},                                              // no certificate
        {"--cert", "c.pem"},                             // no key
        {"--cert", "c", "--key", "k", "--self-signed"},  // both
        {"--self-signed", "--listen", "::1:80"},         // IPv6 without brackets
        {"--self-signed", "--listen", "relay.example:80"},
        {"--self-signed", "--listen", "127.0.0.1"},
        {"--self-signed", "--listen", "127.0.0.1:65536"},
        {"--self-signed", "--stun-port", "x"},
        {"--self-signed", "--max-clients", "0"},
        {"--self-signed", "--login-timeout", "0"},
        {"--self-signed", "--handshake-timeout", "0"},
        {"--self-signed", "--max-pending-per-source", "0"},
        {"--self-signed", "--max-clients-per-source", "0"},
        {"--self-signed", "--logins-per-source-minute", "0"},
        {"--self-signed", "--total-queue-bytes", "0"},
        {"--self-signed", "--public-name", ""},
        {"--self-signed", "--public-name", "[]"},
        {"--self-signed", "--max-message-size", "100"},
        {"--self-signed", "--threads", "-1"},
        {"--self-signed", "--max-clients"},
        {"--self-signed", "--frobnicate"},
    };
    for (const auto& args : bad) {
        const auto parsed = parse(args);
        // The last argument labels a failure; the empty row needs its own label because back() on
        // an empty vector is undefined.
        EXPECT_FALSE(parsed) << (args.empty() ? "(none)" : std::string(args.back()));
    }
    EXPECT_EQ(parse({"--self-signed", "--frobnicate"}).error(), "unknown argument --frobnicate");
}

TEST(SourceCounterTest, CapsEachSourceAndCountsIpv6ByItsSlash64) {
    const auto source = [](const char* ip) { return source_of(boost::asio::ip::make_address(ip)); };
    // One source each: an IPv4 address and its mapped form; two addresses of one /64.
    EXPECT_EQ(source("192.0.2.7"), source("::ffff:192.0.2.7"));
    // Both addresses share the first four groups, 2001:db8:1:2, which are the 64 bits that count;
    // the next check changes the fourth group and gets another source.
    EXPECT_EQ(source("2001:db8:1:2::1"), source("2001:db8:1:2:ffff::9"));
    EXPECT_NE(source("2001:db8:1:2::1"), source("2001:db8:1:3::1"));
    EXPECT_NE(source("192.0.2.7"), source("192.0.2.8"));

    // With a cap of 2, the third take for one source fails while another source is unaffected.
    SourceCounter counter(2);
    const auto a = source("192.0.2.7"), b = source("2001:db8::1");
    EXPECT_TRUE(counter.try_take(a));
    EXPECT_TRUE(counter.try_take(a));
    EXPECT_FALSE(counter.try_take(a));
    EXPECT_TRUE(counter.try_take(b));
    {
        // The hold takes no place itself; it assumes one already taken and returns it when
        // destroyed. Two were held, so one remains, which also shows that the refused third
        // attempt was not counted.
        SourceHold hold(counter, a);  // gives one back as it goes
    }
    EXPECT_EQ(counter.held(a), 1u);
    EXPECT_TRUE(counter.try_take(a));
    counter.give_back(b);
    EXPECT_EQ(counter.held(b), 0u);
}

TEST(SourceRateLimiterTest, EachSourceHasItsBurstAndRateAndMadeUpSourcesShareOne) {
    using namespace std::chrono_literals;
    const auto source = [](unsigned n) {
        return source_of(boost::asio::ip::make_address_v4(0x0A000000u + n));
    };
    const auto t0 = SourceRateLimiter::Clock::time_point{} + 1h;
    SourceRateLimiter limiter(2.0, 4.0, 8);  // 4 at once, then 2 a second; 8 sources tracked
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.allow(source(1), t0)) << i;
    EXPECT_FALSE(limiter.allow(source(1), t0));
    EXPECT_TRUE(limiter.allow(source(2), t0));  // another source has its own
    // Half a second at 2 a second refills exactly one, so the first call passes and the next at
    // the same time is refused.
    EXPECT_TRUE(limiter.allow(source(1), t0 + 500ms));
    EXPECT_FALSE(limiter.allow(source(1), t0 + 500ms));
    EXPECT_TRUE(limiter.allow(source(1), t0 + 10s));

    // With the table full of sources that are not quiet, new ones share one bucket between them.
    SourceRateLimiter crowded(2.0, 4.0, 8);
    // Eight sources fill the table. Each has used one of its four, so none is back to full and
    // none may be dropped for a newcomer.
    for (unsigned n = 10; n < 18; ++n) EXPECT_TRUE(crowded.allow(source(n), t0));
    int allowed = 0;
    for (unsigned n = 100; n < 200; ++n) allowed += crowded.allow(source(n), t0) ? 1 : 0;
    // The hundred new sources together get the burst of a single one, 4, and add nothing to the
    // table. Made-up addresses therefore gain no extra allowance and no memory.
    EXPECT_EQ(allowed, 4);
    EXPECT_EQ(crowded.sources(), 8u);
    // Once they have refilled, the quiet ones are forgotten for new sources.
    EXPECT_TRUE(crowded.allow(source(300), t0 + 3s));
    EXPECT_EQ(crowded.sources(), 1u);
}

// The scheme name may be in any case, but the token must match in full: one character fewer or
// more is refused, and so is a header without a scheme or without a token.
TEST(AccessTokenTest, AcceptsOnlyTheBearerToken) {
    const auto token = AccessToken::from_text("tok-123");
    const struct {
        std::string_view header;
        bool accepted;
    } cases[] = {
        {"Bearer tok-123", true}, {"bearer tok-123", true}, {"BEARER tok-123", true},
        {"Bearer tok-12", false}, {"Bearer tok-1234", false}, {"Basic tok-123", false},
        {"tok-123", false},       {"Bearer ", false},         {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(token.accepts(c.header), c.accepted) << c.header;
}

TEST(AccessTokenTest, FileIsTrimmedAndMustHoldAToken) {
    const std::string dir = testing::TempDir();
    // Writes a file into the test's temporary directory and returns its path, so that the call can
    // stand directly inside load.
    const auto write = [&](const std::string& name, const std::string& text) {
        const auto path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return path;
    };
    const auto loaded = AccessToken::load(write("relay-token", "  tok-123\n"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->accepts("Bearer tok-123"));
    const auto blank = AccessToken::load(write("relay-token-blank", " \n\t"));
    // A file with nothing but white space is an error and not an empty token, so a blank file
    // cannot lead to a relay that expects no token.
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().find("holds no token"), std::string::npos);
    EXPECT_FALSE(AccessToken::load(dir + "/no-such-token-file"));
}

// A recv frame from `source` with one packet of `len` bytes.
std::vector<std::uint8_t> recv_frame(std::uint8_t source, std::size_t len) {
    // The frame is one type byte, 32 bytes of source, and then the packet with a two-byte length,
    // high byte first. A 5-byte packet thus makes 1 + 32 + 2 + 5 = 40 bytes. The packet is filled
    // with its own length so that packets of different sizes also differ in content.
    std::vector<std::uint8_t> frame = {0x05};
    frame.insert(frame.end(), 32, source);
    frame.push_back(static_cast<std::uint8_t>(len >> 8));
    frame.push_back(static_cast<std::uint8_t>(len));
    frame.insert(frame.end(), len, static_cast<std::uint8_t>(len));
    return frame;
}

TEST(SendQueueTest, DropsWhatDoesNotFitAndWakesAWaitingWriterOnce) {
    const auto frame = recv_frame(1, 5);  // 40 bytes
    SendQueue queue(100);
    // A new queue counts its writer as waiting, so the first push asks for a wake-up and the
    // second does not. Two frames use 80 of the 100 bytes, and a third would make 120, so it is
    // dropped and counted.
    EXPECT_EQ(queue.push(frame), SendQueue::Push::queued_wake_writer);
    EXPECT_EQ(queue.push(frame), SendQueue::Push::queued);
    EXPECT_EQ(queue.push(frame), SendQueue::Push::dropped);
    EXPECT_EQ(queue.dropped(), 1u);

    // A popped frame keeps its budget until written.
    const auto first = queue.pop(40);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame, frame);
    EXPECT_EQ(first->budget, 40u);
    EXPECT_EQ(queue.push(frame), SendQueue::Push::dropped);
    // The writer must report the budget it got from pop once the frame is out. That brings the use
    // from 80 down to 40, which leaves room for the next frame.
    queue.written(first->budget);
    EXPECT_EQ(queue.push(frame), SendQueue::Push::queued);
    EXPECT_TRUE(queue.pop(40));
    EXPECT_TRUE(queue.pop(40));
    EXPECT_FALSE(queue.pop(40));  // the writer now waits
    queue.written(80);
    // The wake-up is asked for again only because the last pop found nothing. A writer must
    // therefore keep popping until it gets nothing before it goes to sleep, or no push will wake
    // it.
    EXPECT_EQ(queue.push(frame), SendQueue::Push::queued_wake_writer);

    // Closing discards the frame still queued and makes later pushes fail as dropped.
    queue.close();
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(queue.push(frame), SendQueue::Push::dropped);
}

TEST(SendQueueTest, QueuesDrawOnTheSharedBudgetOnlyBeyondTheirOwnBytes) {
    const auto frame = recv_frame(1, 5);  // 40 bytes
    QueueBudget budget(120);
    {
        // Each queue holds 1000 on its own terms, 80 of its own, and the rest from the budget.
        SendQueue a(1000, &budget, 80), b(1000, &budget, 80);
        // Five frames are 200 bytes: 80 are the queue's own and the other 120 use up the shared
        // budget. A sixth would still fit the queue's limit of 1000 but finds no budget left.
        for (int i = 0; i < 5; ++i) EXPECT_NE(a.push(frame), SendQueue::Push::dropped) << i;
        EXPECT_EQ(budget.used(), 120u);
        EXPECT_EQ(a.push(frame), SendQueue::Push::dropped);  // the budget is spent
        // The other queue still has its own bytes, and no more.
        EXPECT_NE(b.push(frame), SendQueue::Push::dropped);
        EXPECT_NE(b.push(frame), SendQueue::Push::dropped);
        EXPECT_EQ(b.push(frame), SendQueue::Push::dropped);
        // Written bytes go back to the budget first: what a queue holds beyond its own is shared.
        const auto popped = a.pop(40);
        ASSERT_TRUE(popped);
        a.written(popped->budget);
        // Queue a now holds 160 bytes, 80 of them beyond its own, so the shared use falls from 120
        // to 80. That lets b add a third frame, paid for entirely from the budget.
        EXPECT_EQ(budget.used(), 80u);
        EXPECT_NE(b.push(frame), SendQueue::Push::dropped);
        EXPECT_EQ(budget.used(), 120u);
        // A closed queue gives back all it drew.
        a.close();
        // The 80 bytes that a had drawn are returned, and the 40 still in use belong to b until it
        // is destroyed at the end of the block.
        EXPECT_EQ(budget.used(), 40u);
    }
    // So does a queue that goes.
    EXPECT_EQ(budget.used(), 0u);
}

TEST(SendQueueTest, MergesFramesOfOneSourceWithinTheLimit) {
    SendQueue queue(1000);
    for (const auto& f : {recv_frame(1, 5), recv_frame(1, 6), recv_frame(1, 7), recv_frame(2, 8), recv_frame(1, 9)}) {
        queue.push(f);
    }
    // Source 1: 5 and 6 merge into 48 bytes; with 7 it would be 57, over the limit of 50.
    auto popped = queue.pop(50);
    ASSERT_TRUE(popped);
    auto expected = recv_frame(1, 5);
    const auto second = recv_frame(1, 6);
    // The merged frame keeps one type byte and source, so the first 33 bytes of the second frame
    // are left out: 40 + (41 - 33) = 48.
    expected.insert(expected.end(), second.begin() + 33, second.end());
    EXPECT_EQ(popped->frame, expected);
    // The budget is the sum of the frames as they were pushed, 81, and not the 48 bytes of the
    // merged frame. Reporting the frame's size to written would leave 33 bytes taken for good.
    EXPECT_EQ(popped->budget, 40u + 41u);
    // Another source ends a merge.
    EXPECT_EQ(queue.pop(1000)->frame, recv_frame(1, 7));
    EXPECT_EQ(queue.pop(1000)->frame, recv_frame(2, 8));
    EXPECT_EQ(queue.pop(1000)->frame, recv_frame(1, 9));
}

}  // namespace
}  // namespace quorvi::relay
