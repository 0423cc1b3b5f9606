// Binding the peer-to-peer endpoint from an identity's WAN settings, on loopback: busy ports,
// the relay set-up by the settings, online with and without relays, and closing.

#include "tests/e2e/relay_client/tests/RelayClientTestBase.hpp"
#include "tests/net/support/ChildProcess.hpp"

#include "core/p2p/P2pBind.hpp"
#include "core/p2p/PathDescription.hpp"
#include "core/p2p/RelayClientSet.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"
#include "tests/support/P2pOnlyIdentity.hpp"
#include "tests/support/WaitDeadline.hpp"
#include "core/p2p/StrandBound.hpp"
#include "core/wan/PublicRelays.hpp"
#include "core/wan/V6Port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <future>
#include <source_location>
#include <thread>

namespace quorvi::relaytest {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::udp;

// A UDP socket held on a port for the length of a test.
struct HeldPort {
    // Port 0 takes any free port. The IPv6 socket is made IPv6-only before the bind; as a
    // dual-stack socket it could claim the IPv4 port as well, and the tests need to occupy one
    // family at a time.
    HeldPort(const udp& protocol, std::uint16_t port = 0) : socket(io) {
        socket.open(protocol);
        if (protocol == udp::v6()) socket.set_option(boost::asio::ip::v6_only(true));
        socket.bind({protocol == udp::v6() ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                                           : boost::asio::ip::address(boost::asio::ip::address_v4::any()),
                     port});
    }
    std::uint16_t port() const { return socket.local_endpoint().port(); }
    // Declared before the socket, which is constructed from it and has to be destroyed first.
    boost::asio::io_context io;
    udp::socket socket;
};

// A port free on both IPv4 and IPv6 a moment ago.
std::uint16_t free_port() {
    // The temporary IPv4 socket is closed at the end of its statement, so the number is free again
    // when the IPv6 check runs. Nothing reserves the port afterwards. A number that is taken on
    // IPv6 costs one of 50 tries.
    for (int i = 0; i < 50; ++i) {
        const auto port = HeldPort(udp::v4()).port();
        if (wan::pick_available_v6_port(port) == port) return port;
    }
    throw std::runtime_error("no port free on both families");
}

TEST(PickAvailableV6Port, GivesThePortOnlyWhenAnIpv6SocketCanTakeIt) {
    // 0 is also the answer for a port that cannot be taken, so callers can read it as no
    // particular port.
    EXPECT_EQ(wan::pick_available_v6_port(0), 0);
    const auto free = free_port();
    EXPECT_EQ(wan::pick_available_v6_port(free), free);
    HeldPort held(udp::v6());
    EXPECT_EQ(wan::pick_available_v6_port(held.port()), 0);
    // An IPv4 socket on the number does not stop an IPv6-only one.
    HeldPort v4(udp::v4(), free_port());
    EXPECT_EQ(wan::pick_available_v6_port(v4.port()), v4.port());
}

// Different `key` values give different identities, which two endpoints need in order to talk to
// each other. The relay URL text may name several relays.
identity::DeviceIdentity identity_with(std::string relay_url, bool fallback = true, std::string token = "",
                                       std::uint8_t key = 7) {
    auto id = testsupport::p2p_only_identity(client_key(key));
    id.wan_config.relay_url = std::move(relay_url);
    id.wan_config.relay_auth_token = std::move(token);
    id.wan_config.enable_public_fallback = fallback;
    return id;
}

struct RelayRow {
    const char* name;
    std::vector<std::string> custom;
    bool fallback;
    // No value means that no probe ran, while an empty list means that it ran and kept none. With
    // custom relays a and b the first gives a and b, the second the public preset.
    std::optional<std::vector<std::string>> probed;
    std::vector<std::string> expected;
};

TEST(ChooseRelayConfigs, FollowsTheSettingsTable) {
    ::setenv(std::string(wan::kPublicRelaysVariable).c_str(), "https://127.0.0.1:9", 1);
    // The expected text is read back from the parsed configuration, so the comparison does not
    // depend on how the URL is written in the variable.
    const std::string pub = wan::public_relay_configs().at(0).url.text();
    const std::string a = "https://127.0.0.1:1";
    const std::string b = "https://127.0.0.1:2";
    const std::vector<RelayRow> rows = {
        {"no custom relays, fallback off", {}, false, std::nullopt, {pub}},
        {"no custom relays, fallback on", {}, true, std::nullopt, {pub}},
        {"custom relays unprobed", {a, b}, true, std::nullopt, {a, b}},
        {"custom relays, fallback off", {a, b}, false, std::nullopt, {a, b}},
        {"probe kept one", {a, b}, true, std::vector<std::string>{b}, {b}},
        {"probe kept none", {a, b}, true, std::vector<std::string>{}, {pub}},
    };
    for (const auto& row : rows) {
        std::vector<wan::RelayUrl> custom;
        for (const auto& url : row.custom) custom.push_back(*wan::RelayUrl::parse(url));
        std::optional<std::vector<wan::RelayConfig>> probed;
        if (row.probed) {
            probed.emplace();
            for (const auto& url : *row.probed) probed->push_back(relay_config(url));
        }
        // The identity's own relay text stays empty here: the custom relays come in as the
        // separate, already parsed list.
        const auto chosen = wan::choose_relay_configs(identity_with("", row.fallback).wan_config, custom, probed);
        std::vector<std::string> urls;
        for (const auto& relay : chosen) urls.push_back(relay.url.text());
        EXPECT_EQ(urls, row.expected) << row.name;
    }
    ::setenv(std::string(wan::kPublicRelaysVariable).c_str(), "", 1);
}

// A token of blanks has to count as no token at all, not as an empty one. The second case shows
// that the white space goes from both ends, line break included: "  secret\n" becomes "secret".
TEST(ChooseRelayConfigs, TokenIsTrimmedAndBlanksGiveNone) {
    const std::vector<wan::RelayUrl> custom{*wan::RelayUrl::parse("https://127.0.0.1:1")};
    EXPECT_EQ(wan::choose_relay_configs(identity_with("", true, " \t ").wan_config, custom, std::nullopt)
                  .at(0)
                  .access_token,
              std::nullopt);
    EXPECT_EQ(wan::choose_relay_configs(identity_with("", true, "  secret\n").wan_config, custom, std::nullopt)
                  .at(0)
                  .access_token,
              std::optional<std::string>("secret"));
}

class P2pBindTest : public RelayClientTestBase {
protected:
    // Two threads run the same io_context, so handlers that are not on a strand can run at the
    // same time. Each thread counts itself as finished when run() returns, which the guard
    // prevents until the destructor releases it.
    P2pBindTest() {
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] {
                io_.run();
                ++finished_;
            });
        }
    }
    // Released endpoints let go of their sockets and relays on their strand: the runtime runs out
    // of work once they have.
    ~P2pBindTest() override {
        // Without the guard run() returns as soon as no handler or pending operation is left. A
        // socket, timer or coroutine that a released endpoint failed to end keeps the threads
        // inside run(), and the count then stays short.
        guard_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (finished_.load() < threads_.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(finished_.load(), threads_.size()) << "work left behind by released endpoints";
        // Makes the joins below return even when the check has failed, so leftover work shows as a
        // test failure and not as a hang.
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    // Blocks the test's thread until the task has finished on the pool. It must not be called from
    // the pool's own threads, which have to be free to run the task. The default argument is
    // evaluated at the call, so `where` is the caller's position.
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
        // The task and the promise belong to the spawned coroutine: this thread may return (and
        // unwind its stack) while the coroutine is still finishing set_value.
        auto result = std::make_shared<std::promise<T>>();
        auto done = result->get_future();
        boost::asio::co_spawn(
            io_,
            [task = std::move(task), result]() mutable -> boost::asio::awaitable<void> {
                result->set_value(co_await std::move(task));
            },
            boost::asio::detached);
        return testsupport::get_within(done, "the task on the test's runtime", testsupport::kHangLimit, where);
    }

    struct ConnectedPair {
        wan::BoundP2pEndpoint a;
        wan::BoundP2pEndpoint b;
        Result<p2p::P2pConnection> dialled;
        Result<p2p::P2pConnection> incoming;
    };

    // Two endpoints bound with the relay at `url`, online, the first dialled to the second; the
    // caller checks both connections.
    ConnectedPair connected_pair(const std::string& url) {
        // The keys 1 and 2 make two distinct identities. Port 0 and no relay probing make both
        // binds client binds.
        auto a = bind(identity_with(url, true, "", 1), 0, false);
        auto b = bind(identity_with(url, true, "", 2), 0, false);
        EXPECT_TRUE(wait_online(a.endpoint, 30s));
        EXPECT_TRUE(wait_online(b.endpoint, 30s));
        const auto target = run(b.endpoint->endpoint().own_address());
        // The accept is started as a future before the dial, because run() below blocks this
        // thread until the dial is done and could not start it meanwhile.
        auto accepted = boost::asio::co_spawn(io_, b.endpoint->endpoint().accept(), boost::asio::use_future);
        auto dialled = run(a.endpoint->endpoint().connect(target));
        // Without a dial there is nothing to accept: the accept ends when the endpoint closes.
        auto incoming = dialled ? testsupport::get_within(accepted, "the accept of the dialled connection")
                                : Result<p2p::P2pConnection>(fail(QuorviError::wan("not dialled")));
        return {std::move(a), std::move(b), std::move(dialled), std::move(incoming)};
    }

    // Throws when the bind fails, so tests can use the result without checking it; a test about a
    // failing bind has to call the function itself.
    wan::BoundP2pEndpoint bind(identity::DeviceIdentity id, std::uint16_t port, bool probe_relays) {
        auto bound = run(wan::bind_p2p_endpoint_with_port(std::move(id), port, probe_relays));
        if (!bound) throw std::runtime_error(bound.error().to_string());
        return std::move(*bound);
    }

    void close(const std::shared_ptr<p2p::SharedP2pEndpoint>& endpoint) {
        // The captures of a coroutine lambda stay in the closure, not in the coroutine's frame.
        // The closure is a temporary of this full expression and so lives until run() has
        // returned.
        run([endpoint]() -> boost::asio::awaitable<int> {
            co_await endpoint->close();
            co_return 0;
        }());
    }

    bool wait_online(const std::shared_ptr<p2p::SharedP2pEndpoint>& endpoint, std::chrono::milliseconds timeout) {
        return run(endpoint->wait_online(timeout));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> finished_{0};
};

TEST_F(P2pBindTest, ClientBindWithoutRelaysIsOnlineAtOnceOnTheProbedPort) {
    auto bound = bind(identity_with(""), 0, false);
    ASSERT_NE(bound.stun.bound_v4_port, 0);
    EXPECT_EQ(bound.endpoint->endpoint().local_v4().port(), bound.stun.bound_v4_port);
    EXPECT_TRUE(bound.endpoint->relay_urls().empty());
    // A zero timeout leaves no time to become online, so this passes only if the endpoint counts
    // as online already: without relays there is nothing to wait for.
    EXPECT_TRUE(wait_online(bound.endpoint, 0ms));
    EXPECT_FALSE(bound.endpoint->is_closed());
    close(bound.endpoint);
}

TEST_F(P2pBindTest, HostBindOnABusyPortBindsThePortTheProbeMovedTo) {
    // The IPv4 port is occupied for the whole test, so the bind cannot end on the number it was
    // asked for. What matters is that the reported port and the endpoint's real one agree after
    // the move.
    HeldPort busy(udp::v4(), free_port());
    auto bound = bind(identity_with(""), busy.port(), true);
    EXPECT_NE(bound.stun.bound_v4_port, busy.port());
    ASSERT_NE(bound.stun.bound_v4_port, 0);
    EXPECT_EQ(bound.endpoint->endpoint().local_v4().port(), bound.stun.bound_v4_port);
    close(bound.endpoint);
}

// The two families are settled separately: a conflict on IPv6 must not cost the IPv4 socket the
// port that was asked for. The requested number is free on IPv4 because the held socket is
// IPv6-only.
TEST_F(P2pBindTest, TakenIpv6PortMovesOnlyTheIpv6Socket) {
    HeldPort v6(udp::v6(), free_port());
    auto bound = bind(identity_with(""), v6.port(), true);
    EXPECT_EQ(bound.stun.bound_v4_port, v6.port());
    EXPECT_EQ(bound.endpoint->endpoint().local_v4().port(), v6.port());
    const auto local_v6 = bound.endpoint->endpoint().local_v6();
    ASSERT_TRUE(local_v6.has_value());
    EXPECT_NE(local_v6->port(), v6.port());
    close(bound.endpoint);
}

// The counterpart of the two tests above: with nothing in the way, neither socket may move.
TEST_F(P2pBindTest, FreeHostPortIsUsedByBothFamilies) {
    const auto port = free_port();
    auto bound = bind(identity_with(""), port, true);
    EXPECT_EQ(bound.endpoint->endpoint().local_v4().port(), port);
    ASSERT_TRUE(bound.endpoint->endpoint().local_v6().has_value());
    EXPECT_EQ(bound.endpoint->endpoint().local_v6()->port(), port);
    close(bound.endpoint);
}

TEST_F(P2pBindTest, ClientBindTakesThePortAndAnnouncesTheAddressesOfARealStunProbe) {
    // A STUN server on loopback that reports a public mapping of the test's choosing.
    const auto stun_port = HeldPort(udp::v4()).port();
    nettest::ChildProcess stun("", {"/usr/bin/python3", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/stun/stun_responder.py",
                                    "--listen", "127.0.0.1", "--port", std::to_string(stun_port), "--mapped",
                                    "100.64.7.9:40001"});
    // The bind follows only once the server has said that it listens; a probe sent earlier would
    // get no answer, and no mapped address would be found.
    ASSERT_TRUE(stun.wait_for_output("listening", 10s)) << stun.output();
    ::setenv("QUORVI_STUN_SERVERS", ("127.0.0.1:" + std::to_string(stun_port)).c_str(), 1);
    auto bound = bind(identity_with(""), 0, false);
    ::setenv("QUORVI_STUN_SERVERS", "", 1);
    // Shows that the probe really reached this server, so the address checked below was learned
    // over the wire.
    EXPECT_NE(stun.output().find("request"), std::string::npos);

    const udp::endpoint mapped(boost::asio::ip::make_address("100.64.7.9"), 40001);
    EXPECT_EQ(bound.stun.external_addrs, std::vector<udp::endpoint>{mapped});
    ASSERT_NE(bound.stun.bound_v4_port, 0);
    EXPECT_EQ(bound.endpoint->endpoint().local_v4().port(), bound.stun.bound_v4_port);
    // A machine without IPv6 gives no such socket, so the port is compared only where there is
    // one.
    if (const auto v6 = bound.endpoint->endpoint().local_v6()) {
        EXPECT_EQ(v6->port(), bound.stun.bound_v4_port);
    }
    const auto own = run(bound.endpoint->endpoint().own_address());
    // The mapped address has to get as far as the address that is handed to peers; finding it in
    // the probe's outcome alone would not make the endpoint reachable there.
    EXPECT_NE(std::ranges::find(own.direct_addrs, mapped), own.direct_addrs.end());
    close(bound.endpoint);
}

TEST_F(P2pBindTest, EndpointThatCannotTakeTheProbedPortBindsItsDefaultAddressesWithAnEmptyOutcome) {
    HeldPort taken(udp::v4());
    const udp::endpoint mapped(boost::asio::ip::make_address("100.64.7.9"), 40001);
    // A made-up outcome that names a port which is still held by `taken`, as if someone had
    // grabbed it between the probe and the bind. The endpoint therefore cannot bind it.
    const wan::StunProbeOutcome probed{.external_addrs = {mapped}, .bound_v4_port = taken.port(), .symmetric_nat = false};
    auto bound = run(wan::bind_probed_p2p_endpoint(identity_with(""), probed, std::nullopt));
    ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
    // The whole outcome is emptied, not just the port, since the mapping and the NAT finding
    // belong to a socket that this endpoint does not have. The label accordingly falls back to
    // "unknown".
    EXPECT_EQ(bound->stun, wan::StunProbeOutcome{});
    EXPECT_EQ(wan::nat_label(bound->stun), "unknown");
    const auto port = bound->endpoint->endpoint().local_v4().port();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, taken.port());
    // The probe's addresses were those of another socket: not announced.
    const auto own = run(bound->endpoint->endpoint().own_address());
    EXPECT_EQ(std::ranges::find(own.direct_addrs, mapped), own.direct_addrs.end());
    close(bound->endpoint);
}

TEST_F(P2pBindTest, BindWithALiveRelayGoesOnline) {
    const auto url = url_of(start_relay());
    auto bound = bind(identity_with(url), 0, false);
    EXPECT_EQ(bound.endpoint->relay_urls(), std::vector<std::string>{url});
    EXPECT_TRUE(wait_online(bound.endpoint, 30s));
    close(bound.endpoint);
    // Closing takes the endpoint offline for good, although the relay itself is still running.
    EXPECT_FALSE(wait_online(bound.endpoint, 0ms));
}

// The relays a bind ends up with, against real relays: one live, one stopped, and a live one as
// the public preset (QUORVI_PUBLIC_RELAYS, empty in every other test).
TEST_F(P2pBindTest, RelaySetUpFollowsTheSettingsWithTheProbeKeepingTheLiveRelay) {
    const auto live = url_of(start_relay());
    const auto pub = url_of(start_relay());
    auto& doomed = start_relay();
    // The URL is taken while the relay runs. Once it is killed, the address stays well formed but
    // nothing answers there.
    const auto stopped = url_of(doomed);
    kill_relay(doomed);
    struct Row {
        const char* name;
        std::string custom;
        bool fallback;
        bool host;  // probe_relays
        std::vector<std::string> expected;
        bool online;
    };
    // The stopped relay tells the cases apart: it stays in the list wherever no probe runs and
    // drops out where one does. With "live, stopped" a probing host ends with the live one alone,
    // while a client keeps both. The lists are separated by a comma in some rows and by a space in
    // another, so both forms are read.
    const std::vector<Row> rows = {
        {"no custom relays, fallback off: public preset", "", false, true, {pub}, true},
        {"custom, fallback off, host: all custom, no probe", live + ", " + stopped, false, true, {live, stopped}, true},
        {"custom, fallback on, host: the probe keeps the live one", live + ", " + stopped, true, true, {live}, true},
        {"custom, fallback on, host, none reachable: public preset", stopped, true, true, {pub}, true},
        {"custom, fallback on, client: all custom, never public", live + " " + stopped, true, false, {live, stopped}, true},
        {"custom, fallback on, client, none reachable: still custom", stopped, true, false, {stopped}, false},
    };
    ::setenv(std::string(wan::kPublicRelaysVariable).c_str(), pub.c_str(), 1);
    for (const auto& row : rows) {
        auto bound = bind(identity_with(row.custom, row.fallback), 0, row.host);
        EXPECT_EQ(bound.endpoint->relay_urls(), row.expected) << row.name;
        if (row.online) {
            EXPECT_TRUE(wait_online(bound.endpoint, 30s)) << row.name;
        } else {
            // Going offline cannot be awaited, only the absence of going online, so this row waits
            // a short while and expects nothing.
            EXPECT_FALSE(wait_online(bound.endpoint, 300ms)) << row.name;
        }
        close(bound.endpoint);
    }
    ::setenv(std::string(wan::kPublicRelaysVariable).c_str(), "", 1);
}

TEST_F(P2pBindTest, CloseMakesItClosedAndASecondCloseReturnsAtOnce) {
    auto bound = bind(identity_with(""), 0, false);
    EXPECT_FALSE(bound.endpoint->is_closed());
    close(bound.endpoint);
    EXPECT_TRUE(bound.endpoint->is_closed());
    close(bound.endpoint);
    EXPECT_TRUE(bound.endpoint->is_closed());
    // A network change may still be reported after the close. The check is that the call returns:
    // if it hung, run() would fail the test.
    run([endpoint = bound.endpoint]() -> boost::asio::awaitable<int> {
        co_await endpoint->network_change();
        co_return 0;
    }());
}


// Where the last handle to a bound endpoint goes.
enum class DropOn { test_thread, pool_thread, strand };

struct DropRow {
    const char* name;
    DropOn where;
    bool relay;       // bound with a live relay and online
    bool dead_relay;  // bound with a relay that refuses connections (reconnecting)
};

// Releases the last handle from three kinds of place, since the cleanup has to reach the
// endpoint's strand from wherever that happens. The freed port shows that the socket is gone; the
// fixture's destructor then shows that no other work is left on the io_context.
TEST_F(P2pBindTest, LastHandleDroppedWithoutCloseAnywhereLeavesNothingBehind) {
    const auto live = url_of(start_relay());
    auto& doomed = start_relay();
    const auto dead = url_of(doomed);
    kill_relay(doomed);
    const std::vector<DropRow> rows = {
        {"no relay, test thread", DropOn::test_thread, false, false},
        {"no relay, pool thread", DropOn::pool_thread, false, false},
        {"no relay, strand", DropOn::strand, false, false},
        {"live relay, test thread", DropOn::test_thread, true, false},
        {"live relay, pool thread", DropOn::pool_thread, true, false},
        {"live relay, strand", DropOn::strand, true, false},
        {"dead relay, test thread", DropOn::test_thread, false, true},
        {"dead relay, strand", DropOn::strand, false, true},
    };
    for (const auto& row : rows) {
        std::string relays;
        if (row.relay) relays = live;
        if (row.dead_relay) relays = dead;
        auto bound = bind(identity_with(relays), 0, false);
        // The rows with a dead relay skip this wait, which could not succeed; their endpoint is
        // dropped while it still tries to connect.
        if (row.relay) {
            ASSERT_TRUE(wait_online(bound.endpoint, 30s)) << row.name;
        }
        const auto port = bound.endpoint->endpoint().local_v4().port();
        // Shared with the posted handler, so the promise outlives its set_value() even if this
        // thread has already gone on to the next row.
        auto dropped = std::make_shared<std::promise<void>>();
        auto done = dropped->get_future();
        switch (row.where) {
        case DropOn::test_thread: bound.endpoint.reset(); dropped->set_value(); break;
        case DropOn::pool_thread:
            // Posted to the io_context and not to the strand, so the release runs on a pool thread
            // outside the strand. The handle is moved into the handler, which makes it the last
            // one.
            boost::asio::post(io_, [e = std::move(bound.endpoint), dropped]() mutable {
                e.reset();
                dropped->set_value();
            });
            break;
        case DropOn::strand: {
            // The executor is taken first, because the handle is moved away in the next statement.
            auto strand = bound.endpoint->strand();
            boost::asio::post(strand, [e = std::move(bound.endpoint), dropped]() mutable {
                // Reset before the signal: otherwise the handle would live until the handler
                // itself is destroyed, and the test could look at the port before the release has
                // begun.
                e.reset();
                dropped->set_value();
            });
            break;
        }
        }
        testsupport::wait_within(done, "the endpoint to be dropped");
        // The released endpoint lets go of its socket.
        bool free = false;
        // The release finishes asynchronously, so the port is tried every 10 ms, up to 1000 times,
        // for about 10 seconds at most. Each try uses a new socket, and a successful one is closed
        // at the end of its round.
        for (int i = 0; i < 1000 && !free; ++i) {
            boost::asio::io_context io;
            udp::socket probe(io);
            boost::system::error_code ec;
            probe.open(udp::v4(), ec);
            probe.bind({boost::asio::ip::address_v4::any(), port}, ec);
            free = !ec;
            if (!free) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(free) << row.name;
    }
}

TEST_F(P2pBindTest, EndpointsReleasedWhileTheirConnectionsLiveLeaveNothingBehind) {
    const auto url = url_of(start_relay());
    auto [a, b, dialled, incoming] = connected_pair(url);
    ASSERT_TRUE(dialled.has_value()) << dialled.error().to_string();
    ASSERT_TRUE(incoming.has_value()) << incoming.error().to_string();
    // The handles go first, from the test's thread: the endpoints close their connections. The
    // connections (which hold the packet layer) go after, one from a pool thread.
    a.endpoint.reset();
    b.endpoint.reset();
    // Waits until the dialled connection has ended, which the release of the endpoints has to
    // bring about, as nothing here closes it. The lambda holds its own copy of the connection
    // handle.
    run([conn = dialled->connection]() mutable -> boost::asio::awaitable<int> {
        (void)co_await conn.closed();
        co_return 0;
    }());
    (void)wan::inspect_p2p_connection(*dialled);
    auto dropped = std::make_shared<std::promise<void>>();
    auto done = dropped->get_future();
    boost::asio::post(io_, [c = std::move(*incoming), dropped]() mutable {
        // Empties the connection inside the handler, before the signal, so that its last
        // references go on the pool thread and not when the handler is destroyed.
        c = {};
        dropped->set_value();
    });
    testsupport::wait_within(done, "the incoming connection to be dropped");
    // Overwrites the result to drop the dialled connection here, on the test's thread, while the
    // pool still runs.
    dialled = fail(QuorviError::wan("released"));
}

// The process runtime's pattern: an io_context that is never destroyed, run by detached threads
// that are still running when the process exits.
boost::asio::io_context& detached_runtime() {
    // The static is a bare pointer, so static destruction leaves the io_context alone and the
    // detached threads never run on a destroyed one. Each thread holds its own work guard, so
    // run() does not return for lack of work.
    static auto* const io = [] {
        auto* made = new boost::asio::io_context();
        for (int i = 0; i < 2; ++i) {
            std::thread([made] {
                auto work = boost::asio::make_work_guard(*made);
                made->run();
            }).detach();
        }
        return made;
    }();
    return *io;
}

// Held until the process exits, and released by its static destruction.
std::shared_ptr<p2p::SharedP2pEndpoint> held_until_exit;

// Runs in the child process of a death test and does not return. The exit codes tell the outcomes
// apart: 3 for a failed bind, 4 for an endpoint that did not come online, 0 for reaching the
// normal exit.
void bind_and_exit(const std::string& relay_url, bool close_first) {
    auto& io = detached_runtime();
    auto bound = testsupport::get_within(
        boost::asio::co_spawn(io, wan::bind_p2p_endpoint_with_port(identity_with(relay_url), 0, false),
                              boost::asio::use_future),
        "the endpoint to bind");
    // _Exit skips static destruction, so a failure in the preparation cannot be mistaken for one
    // in the shutdown under test.
    if (!bound) std::_Exit(3);
    if (!testsupport::get_within(boost::asio::co_spawn(io, bound->endpoint->wait_online(30s), boost::asio::use_future),
                                 "the endpoint to come online")) {
        std::_Exit(4);
    }
    if (close_first) {
        testsupport::get_within(boost::asio::co_spawn(io, bound->endpoint->close(), boost::asio::use_future),
                                "the endpoint to close");
    }
    // Moved into the static so that std::exit, which runs static destructors, releases the
    // endpoint while the detached threads are still running. A crash in that release changes the
    // exit status, and the parent sees it.
    held_until_exit = std::move(bound->endpoint);
    std::exit(0);
}

TEST_F(P2pBindTest, ProcessExitWithAnEndpointStillHeldEndsCleanly) {
    // The threadsafe style starts the test program anew for each death test and runs it up to the
    // statement. A plain fork would copy just the calling thread, while this fixture already has a
    // pool running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto url = url_of(start_relay());
    // The exit races with the detached threads, so one good run proves little; both the open and
    // the closed endpoint are tried five times.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EXIT(bind_and_exit(url, false), ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(bind_and_exit(url, true), ::testing::ExitedWithCode(0), "");
    }
}

// An endpoint that can be reached through `relay_url` only: it offers no direct address.
std::shared_ptr<p2p::SharedP2pEndpoint> bind_relay_only(boost::asio::io_context& io, const std::string& relay_url,
                                                        const identity::Ed25519SecretKey& key) {
    auto strand = boost::asio::any_io_executor(boost::asio::make_strand(io));
    // Captures by reference, which holds because this function blocks until the coroutine has
    // finished. Running on the strand keeps the set's creation and the endpoint's bind on the
    // executor they will use later. A failure gives a null pointer for the caller to check.
    auto binding = [&]() -> boost::asio::awaitable<std::shared_ptr<p2p::SharedP2pEndpoint>> {
        auto created = p2p::RelayClientSet::create(strand, key, {relay_config(relay_url)}, false);
        if (!created) co_return nullptr;
        auto relays = p2p::strand_bound(strand, std::move(*created));
        p2p::P2pEndpoint::Options options;
        options.layer.v4_bind = udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        // An engaged but empty list differs from an unset one: it replaces the addresses to
        // announce with none, which leaves the relay as the way in.
        options.advertised.emplace();
        auto bound = p2p::P2pEndpoint::bind(strand, key, std::move(options), relays);
        if (!bound) co_return nullptr;
        // Both the endpoint and the relays are handed over, so the shared endpoint keeps the
        // relays alive for as long as it needs them.
        co_return p2p::SharedP2pEndpoint::adopt(strand, std::move(*bound), std::move(relays), {relay_url});
    };
    return testsupport::get_within(boost::asio::co_spawn(strand, binding(), boost::asio::use_future),
                                   "the relay-only endpoint to bind");
}

// The relay takes messages of at most 16384 bytes, so 4 MiB need at least 4194304 / 16384 = 256 of
// them. If the endpoints sent larger ones, the transfer could not complete.
TEST_F(P2pBindTest, ConnectionThroughARelayWithASmallMessageLimitCarriesMegabytesIntact) {
    const auto url = url_of(start_relay({"--max-message-size", "16384"}));
    const auto a_key = client_key(1);
    const auto b_key = client_key(2);
    auto a = bind_relay_only(io_, url, a_key);
    auto b = bind_relay_only(io_, url, b_key);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(wait_online(a, 30s));
    ASSERT_TRUE(wait_online(b, 30s));
    // The target is built by hand from the key and the relay URL, without a direct address, so the
    // dial has nothing but the relay to go by.
    wan::EndpointAddr target;
    target.endpoint_id = b_key.public_key();
    target.relay_urls.push_back(*wan::RelayUrl::parse(url));
    auto accepted = boost::asio::co_spawn(io_, b->endpoint().accept(), boost::asio::use_future);
    auto dialled = run(a->endpoint().connect(target));
    ASSERT_TRUE(dialled.has_value()) << dialled.error().to_string();
    auto incoming = testsupport::get_within(accepted, "the accept of the relayed connection");
    ASSERT_TRUE(incoming.has_value()) << incoming.error().to_string();

    constexpr std::size_t kSize = 4 * 1024 * 1024;
    std::vector<std::uint8_t> data(kSize);
    // A varying pattern shows lost or swapped blocks, which a constant fill would hide. With a
    // 64-bit size_t it starts 0, 187, 119: for i = 1, 2654435761 >> 13 is 324027, and its low byte
    // is 187.
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // Reads in the background while the test's thread writes. Without a reader, flow control could
    // stop a transfer of this size before its end. Each failure gives an empty vector, which
    // cannot equal the data.
    auto reader = boost::asio::co_spawn(
        io_,
        [conn = incoming->connection]() mutable -> boost::asio::awaitable<std::vector<std::uint8_t>> {
            auto stream = co_await conn.accept_uni();
            if (!stream) co_return std::vector<std::uint8_t>{};
            std::vector<std::uint8_t> got(kSize);
            if (!co_await stream->read_exact(got)) co_return std::vector<std::uint8_t>{};
            co_return got;
        },
        boost::asio::use_future);
    // `data` is captured by reference, which is fine as run() does not return before the coroutine
    // is done with it. finish() follows the write to mark the end of the stream.
    const bool written = run([conn = dialled->connection, &data]() mutable -> boost::asio::awaitable<bool> {
        auto stream = co_await conn.open_uni();
        if (!stream) co_return false;
        const auto done = co_await stream->write_all(data);
        stream->finish();
        co_return done.has_value();
    }());
    EXPECT_TRUE(written);
    // Checked before get(), which has no time limit of its own and would hang on a transfer that
    // stalled.
    ASSERT_EQ(reader.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(reader.get() == data);

    // It went through the relay all along.
    const auto telemetry = wan::inspect_p2p_connection(*dialled);
    // Checked after the transfer, so it also notices a connection that moved to a direct path
    // while the data was flowing.
    EXPECT_EQ(telemetry.mode, transport::LinkMode::WanRelay);
    EXPECT_EQ(telemetry.remote, "Relay(" + url + ")");
    EXPECT_FALSE(telemetry.physical_lan);
    EXPECT_LE(telemetry.rtt_ms, 9999u);
    close(a);
    close(b);
}

TEST(InspectP2pConnection, WithoutAPathNamesThePeerAndCountsAsRelayed) {
    const auto peer = client_key(9).public_key();
    // An empty connection and no packet layer leave no path to describe. The result has to match
    // describe_link with an empty path, which still names the peer by its key and reports a round
    // trip of 0.
    const auto telemetry = wan::inspect_p2p_connection(p2p::P2pConnection{.connection = {}, .remote_id = peer, .layer = {}});
    EXPECT_EQ(telemetry, p2p::describe_link({}, peer));
    EXPECT_EQ(telemetry.mode, transport::LinkMode::WanRelay);
    EXPECT_EQ(telemetry.rtt_ms, 0u);
    EXPECT_FALSE(telemetry.physical_lan);
    EXPECT_FALSE(telemetry.remote.empty());
}

TEST_F(P2pBindTest, InspectsALiveConnectionByItsPathInUse) {
    // These endpoints have direct addresses besides the relay, and which path is in use at this
    // moment depends on timing. The checks therefore accept both outcomes and hold each to its own
    // rules.
    const auto url = url_of(start_relay());
    auto [a, b, dialled, incoming] = connected_pair(url);
    ASSERT_TRUE(dialled.has_value()) << dialled.error().to_string();
    ASSERT_TRUE(incoming.has_value()) << incoming.error().to_string();

    const auto telemetry = wan::inspect_p2p_connection(*dialled);
    EXPECT_LE(telemetry.rtt_ms, 9999u);
    // States an implication: a link marked as physical LAN must have the mode Lan. A Lan link
    // without the mark passes, as does a relayed one.
    EXPECT_FALSE(telemetry.physical_lan && telemetry.mode != transport::LinkMode::Lan);
    if (telemetry.mode == transport::LinkMode::WanRelay) {
        EXPECT_EQ(telemetry.remote, "Relay(" + url + ")");
    } else {
        // A direct path names the peer's socket address, which is on loopback here; the port is
        // left open because the system picked it.
        EXPECT_TRUE(telemetry.remote.starts_with("127.0.0.1:")) << telemetry.remote;
    }
    close(a.endpoint);
    close(b.endpoint);
}

}  // namespace
}  // namespace quorvi::relaytest
