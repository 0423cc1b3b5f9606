// The stream backend over peer-to-peer connections: streams tagged PeerToPeer carry bytes both
// ways; a host's refusal close reaches an exact read as its user text; every other failure is a
// Wan error naming the operation; the link descriptions follow the path the connection uses.

#include "core/p2p/PathDescription.hpp"
#include "core/session/LinkDescription.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/SessionBackend.hpp"
#include "tests/unit/p2psession/P2pPeers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::p2psession::test {
namespace {

using boost::asio::awaitable;
using transport::BackendKind;
using transport::BackendRecvStream;
using transport::SessionBackend;

struct Backends {
    SessionBackend client;
    SessionBackend host;
};

class P2pBackendTest : public P2pPeersTest<1> {
protected:
    Peer a{"client"};
    Peer b{"host"};

    // Binds both peers as well as connecting them, so a test calls it once; a test that needs
    // several connections binds for itself and calls connect in a loop.
    Backends backends(bool direct = false) {
        bind(a);
        bind(b);
        auto [ca, cb] = connect(a, b, direct);
        return {SessionBackend::peer_to_peer(ca.connection, ca.remote_id, ca.layer),
                SessionBackend::peer_to_peer(cb.connection, cb.remote_id, cb.layer)};
    }

    // The host opens a unidirectional stream with `sent`; the client accepts it and reads
    // `wanted` bytes exactly while `then` runs on the host's backend.
    Result<std::vector<std::uint8_t>> host_sends(Backends& pair, std::vector<std::uint8_t> sent, std::size_t wanted,
                                                 std::function<void(SessionBackend&)> then) {
        // The closure is a temporary that lives to the end of this statement. Its captures stay
        // valid in the coroutine because run_on_strand hands back the finished result, not a
        // future.
        return run_on_strand([&]() -> awaitable<Result<std::vector<std::uint8_t>>> {
            auto send = co_await pair.host.open_uni();
            if (!send) co_return fail(send.error());
            EXPECT_EQ(send->kind(), BackendKind::PeerToPeer);
            // Opening a QUIC stream sends nothing by itself; the write is what lets the client's
            // accept_uni see the stream.
            if (auto w = co_await send->write_all(sent); !w) co_return fail(w.error());
            auto recv = co_await pair.client.accept_uni();
            if (!recv) co_return fail(recv.error());
            EXPECT_EQ(recv->kind(), BackendKind::PeerToPeer);
            // The stream is accepted before `then` runs, so a close made there meets the read and
            // not the accept. The stream is never finished here, so a `wanted` larger than `sent`
            // leaves the read waiting until the connection ends.
            if (then) then(pair.host);
            std::vector<std::uint8_t> got(wanted);
            if (auto r = co_await recv->read_exact(got); !r) co_return fail(r.error());
            co_return got;
        }());
    }
};

TEST_F(P2pBackendTest, UniStreamCarriesBytesAndItsEndIsSeen) {
    auto pair = backends();
    EXPECT_EQ(pair.client.kind(), BackendKind::PeerToPeer);
    EXPECT_EQ(pair.client.remote_endpoint_id(), b.identity.endpoint_public_key());
    EXPECT_EQ(pair.host.remote_endpoint_id(), a.identity.endpoint_public_key());
    std::vector<std::uint8_t> data(200000);
    // The pattern repeats only after 256 bytes, as 7 is odd, so lost or swapped data shows up in
    // the comparison. Index 36 holds 252 and index 37 holds 259 - 256 = 3.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto ends = run_on_strand([&]() -> awaitable<std::vector<std::size_t>> {
        auto send = co_await pair.host.open_uni();
        EXPECT_TRUE(send);
        // An empty write must succeed and add nothing to the stream; the byte comparison and the
        // final count would show it otherwise.
        EXPECT_TRUE(co_await send->write_all({}));
        EXPECT_TRUE(co_await send->write_all(data));
        // Without the finish the chunk loop below would wait for more data after the last byte.
        send->finish();
        auto recv = co_await pair.client.accept_uni();
        EXPECT_TRUE(recv);
        // Reads 199997 of the 200000 bytes, leaving three for the chunk reads to find before the
        // end.
        std::vector<std::uint8_t> got(data.size() - 3);
        EXPECT_TRUE(co_await recv->read_exact(got));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        std::vector<std::size_t> chunks;
        std::array<std::uint8_t, 16> chunk{};
        // read_chunk answers on two levels: a failed result is an error, a result holding no value
        // is the end of the stream, and otherwise the value is the number of bytes read. The three
        // bytes may come in one chunk or several, so only their sum is checked.
        for (;;) {
            auto r = co_await recv->read_chunk(chunk);
            EXPECT_TRUE(r);
            if (!r || !*r) break;
            chunks.push_back(**r);
        }
        co_return chunks;
    }());
    // The last three bytes, then the end of the stream.
    EXPECT_EQ(std::accumulate(ends.begin(), ends.end(), std::size_t{0}), 3u);
    pair.client.close(0, "done");
}

// A host's refusal close becomes the refusal's user text; any other code a Wan read error.
TEST_F(P2pBackendTest, CloseDuringAnExactReadIsMappedByItsCode) {
    struct Case {
        std::uint64_t code;
        QuorviError::Kind kind;
        std::string text;
    };
    // The text is compared as a prefix, since the Wan error goes on with the cause after "exact
    // read failed: ". Code 9 stands for a close that is neither of the two refusals.
    const Case cases[] = {
        {transport::kCloseAuthRejected, QuorviError::Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {transport::kCloseRateLimited, QuorviError::Kind::UserMessage, "尝试次数过多，请稍后再试"},
        {9, QuorviError::Kind::Wan, "exact read failed: "},
    };
    bind(a);
    bind(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The close ends the connection, so every case needs a new one between the same two bound
        // peers.
        auto [ca, cb] = connect(a, b);
        Backends pair{SessionBackend::peer_to_peer(ca.connection, ca.remote_id, ca.layer),
                      SessionBackend::peer_to_peer(cb.connection, cb.remote_id, cb.layer)};
        // Two bytes are sent and four wanted, so the read cannot complete and must end with the
        // close.
        auto read = host_sends(pair, {1, 2}, 4, [&](SessionBackend& host) { host.close(c.code, "refused"); });
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), c.kind);
        EXPECT_TRUE(read.error().detail().starts_with(c.text)) << read.error().to_string();
    }
}

TEST_F(P2pBackendTest, FailedOperationsAreWanErrorsNamingTheOperation) {
    auto pair = backends();
    // A chunk read on a stream the host resets; a stream of the client's opened before the close.
    auto [send, reset_read] = run_on_strand([&]() -> awaitable<std::pair<transport::BackendSendStream, QuorviError>> {
        auto send = co_await pair.client.open_uni();
        auto host_send = co_await pair.host.open_uni();
        const std::uint8_t one[] = {1};
        (void)co_await host_send->write_all(one);
        // The client accepts the stream and reads its only byte before the reset. A reset may
        // discard data not yet read, so resetting earlier could leave the accept or the first read
        // with nothing to return.
        auto recv = co_await pair.client.accept_uni();
        std::array<std::uint8_t, 1> first{};
        (void)co_await recv->read_exact(first);
        host_send->reset(7);
        std::array<std::uint8_t, 16> chunk{};
        auto read = co_await recv->read_chunk(chunk);
        // An operation that succeeds against expectation is recorded as a protocol error, which
        // then fails the check for the Wan kind below.
        co_return std::pair{*std::move(send), read ? QuorviError::protocol("read") : read.error()};
    }());
    pair.host.close(0, "gone");
    pair.host.close(5, "closing again changes nothing");
    // The client saw the first close only.
    const auto seen = run_on_strand([&]() -> awaitable<QuorviError> { co_return co_await pair.client.connection().closed(); }());
    ASSERT_TRUE(seen.application_close());
    EXPECT_EQ(seen.application_close()->code, 0u);
    EXPECT_EQ(seen.application_close()->reason, "gone");
    // The client has already seen the close, since closed() has returned, so these three calls
    // meet a connection known to be gone and do not race with the news of it.
    auto errors = run_on_strand([&]() -> awaitable<std::vector<QuorviError>> {
        std::vector<QuorviError> out;
        auto opened = co_await pair.client.open_uni();
        out.push_back(opened ? QuorviError::protocol("opened") : opened.error());
        auto accepted = co_await pair.client.accept_uni();
        out.push_back(accepted ? QuorviError::protocol("accepted") : accepted.error());
        const std::uint8_t byte[] = {1};
        auto written = co_await send.write_all(byte);
        out.push_back(written ? QuorviError::protocol("written") : written.error());
        co_return out;
    }());
    // The reset read happened first but goes in last, to stand at the same index as its prefix.
    errors.push_back(reset_read);
    const char* prefixes[] = {"p2p-quic open_uni failed: ", "p2p-quic accept_uni failed: ", "p2p-quic write failed: ",
                              "p2p-quic read failed: "};
    ASSERT_EQ(errors.size(), 4u);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].kind(), QuorviError::Kind::Wan) << errors[i].to_string();
        EXPECT_TRUE(errors[i].detail().starts_with(prefixes[i])) << errors[i].to_string();
    }
}

TEST_F(P2pBackendTest, RelayedConnectionDescribesTheRelayPath) {
    auto pair = backends();
    const auto t = session::backend_link_telemetry(pair.client);
    EXPECT_EQ(t.mode, transport::LinkMode::WanRelay);
    // The URL is the one RelayHub gives for its links.
    EXPECT_EQ(t.remote, "Relay(https://relay.test)");
    EXPECT_FALSE(t.physical_lan);
    EXPECT_EQ(session::backend_link_mode(pair.client), transport::LinkMode::WanRelay);
    // The packet count is polled because it need not be above zero as soon as the connection is
    // made.
    ASSERT_TRUE(eventually([&] { return session::backend_transport_details(pair.client).packets_sent > 0; }));
    const auto d = session::backend_transport_details(pair.client);
    EXPECT_EQ(d.transport_label, p2p::kLabelRelay);
    EXPECT_EQ(d.candidate_paths, 1u);
    EXPECT_FALSE(d.ipv6);
    EXPECT_EQ(d.telemetry.mode, transport::LinkMode::WanRelay);
    pair.client.close(0, "done");
}

TEST_F(P2pBackendTest, DirectConnectionOnLoopbackDescribesALanPath) {
    auto pair = backends(true);
    const auto host_port = b.endpoint.local_v4().port();
    // The mode is polled too: the direct path need not be the one in use when connect returns. The
    // checks below rely on it having been chosen.
    ASSERT_TRUE(eventually([&] { return session::backend_link_mode(pair.client) == transport::LinkMode::Lan; }));
    const auto t = session::backend_link_telemetry(pair.client);
    // The remote is the host's own IPv4 socket on loopback, so its port must be the one the host
    // is bound to.
    EXPECT_EQ(t.remote, "127.0.0.1:" + std::to_string(host_port));
    // Only the upper bound is checked; a loopback round trip may well count as 0 ms.
    EXPECT_LE(t.rtt_ms, 9999u);
    const auto d = session::backend_transport_details(pair.client);
    EXPECT_EQ(d.transport_label, p2p::kLabelLan);
    EXPECT_EQ(d.candidate_paths, 2u);  // the relay stays known beside the direct path
    EXPECT_FALSE(d.ipv6);
    pair.client.close(0, "done");
}

}  // namespace
}  // namespace quorvi::p2psession::test
