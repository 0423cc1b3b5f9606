// The endpoint's packet I/O seam: a layer under the QUIC engine that carries its packets over a
// real socket while the engine sees other, stable addresses for its peers (as the peer-to-peer
// layer does with its paths). Handshakes, attempts and streams work through it unchanged.

#include <array>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/transport/quic/UdpSocket.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;

// Sent counts datagrams handed to the socket, received those from the expected peer, and strays
// those from anyone else. The test and the layer share one instance, so the figures stay readable
// after the endpoint has taken the layer over.
struct Counts {
    std::size_t sent = 0, received = 0, strays = 0;
};

// Shows the engine the peer at `real` as `shown`, and sends nothing anywhere else.
class MappedIo final : public PacketIo {
public:
    MappedIo(std::unique_ptr<detail::UdpSocket> socket, udp::endpoint real, udp::endpoint shown,
             std::shared_ptr<Counts> counts)
        : socket_(std::move(socket)), real_(real), shown_(shown), counts_(std::move(counts)) {}

    // Only peer addresses are translated. The endpoint's own address is the socket's real one,
    // which the test checks.
    const udp::endpoint& local_endpoint() const noexcept override { return socket_->local_endpoint(); }
    const sockaddr* local_sockaddr() const noexcept override { return socket_->local_sockaddr(); }
    socklen_t local_sockaddr_length() const noexcept override { return socket_->local_sockaddr_length(); }

    std::size_t receive_batch() override { return socket_->receive_batch(); }
    // Rewrites the sender in the returned descriptor, leaving the payload as it is. The counters
    // can change in a const method because they sit behind a pointer; a datagram asked for twice
    // would be counted twice.
    Datagram datagram(std::size_t index) const override {
        auto d = socket_->datagram(index);
        if (is(d.from, d.from_length, real_)) {
            ++counts_->received;
            // This is a pointer into the member, not a copy of the address, so it stays valid only
            // as long as this object does.
            d.from = shown_.data();
            d.from_length = static_cast<socklen_t>(shown_.size());
        } else {
            // A stray keeps its true sender address and still goes to the engine; the count is
            // what makes the test fail.
            ++counts_->strays;
        }
        return d;
    }
    std::size_t receive_capacity() const noexcept override { return socket_->receive_capacity(); }
    void async_wait_readable(WaitHandler handler) override { socket_->async_wait_readable(std::move(handler)); }

    SendStatus send(const sockaddr* to, socklen_t to_length, const sockaddr*, socklen_t, const std::uint8_t* data,
                    std::size_t segment_size, std::size_t count, std::size_t total_length) override {
        // The engine should know only the shown address. A packet for any other, the peer's real
        // one included, is refused rather than sent.
        if (!is(to, to_length, shown_)) return SendStatus::Failed;
        // One call may carry several segments, so the count is added, not 1. It is added before
        // the socket reports its status.
        counts_->sent += count;
        // The source address the engine asks for is dropped, and the socket sends from the address
        // it is bound to.
        return socket_->send(real_.data(), static_cast<socklen_t>(real_.size()), nullptr, 0, data, segment_size,
                             count, total_length);
    }
    std::size_t max_segments(std::size_t segment_size) const noexcept override {
        return socket_->max_segments(segment_size);
    }
    void async_wait_writable(WaitHandler handler) override { socket_->async_wait_writable(std::move(handler)); }
    void close() override { socket_->close(); }

private:
    static bool is(const sockaddr* a, socklen_t length, const udp::endpoint& e) {
        udp::endpoint other;
        // The length is checked before the copy so that an oversized address cannot overrun the
        // endpoint's storage.
        if (length > static_cast<socklen_t>(other.capacity())) return false;
        std::memcpy(other.data(), a, static_cast<std::size_t>(length));
        // The size is set after the copy, and the comparison then covers address and port rather
        // than raw bytes, so padding in the structure does not matter.
        other.resize(static_cast<std::size_t>(length));
        return other == e;
    }

    std::unique_ptr<detail::UdpSocket> socket_;
    udp::endpoint real_, shown_;
    std::shared_ptr<Counts> counts_;
};

// Opens a loopback socket on a port chosen by the system.
std::unique_ptr<detail::UdpSocket> open_socket(IoThread& io) {
    auto s = detail::UdpSocket::open(io.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, true);
    EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
    return std::move(*s);
}

TEST(QuicPacketIoTest, BothEndsSeeOnlyTheAddressesTheLayerShowsThem) {
    IoThread io;
    auto creds = make_credentials("server-device");
    auto server_socket = open_socket(io);
    auto client_socket = open_socket(io);
    // Both real addresses are read here because the sockets are moved into the layers below.
    const auto server_real = server_socket->local_endpoint();
    const auto client_real = client_socket->local_endpoint();
    // Loopback addresses nobody listens on: were the layer to leak one, it stays on this machine.
    const udp::endpoint server_shown(boost::asio::ip::make_address("127.77.0.1"), 4433);
    const udp::endpoint client_shown(boost::asio::ip::make_address("127.77.0.2"), 5555);
    auto server_counts = std::make_shared<Counts>();
    auto client_counts = std::make_shared<Counts>();

    auto server_config_with_attempts = server_config(creds);
    server_config_with_attempts.attempts = AttemptLimits{};
    // The mapping is crosswise: the server's layer holds the client's addresses and the client's
    // layer the server's. Swapped, each send would be refused.
    auto server = Endpoint::open(io.executor(),
                                 std::make_unique<MappedIo>(std::move(server_socket), client_real, client_shown,
                                                            server_counts),
                                 std::move(server_config_with_attempts));
    ASSERT_TRUE(server) << server.error().to_string();
    auto client = Endpoint::open(
        io.executor(), std::make_unique<MappedIo>(std::move(client_socket), server_real, server_shown, client_counts),
        std::nullopt);
    ASSERT_TRUE(client) << client.error().to_string();
    EXPECT_EQ(server->local_address(), server_real);

    // The dial runs as a future because it needs the server's answer, and this thread gives that
    // answer below. Waiting for the dial here would block forever.
    auto dialled = boost::asio::co_spawn(io.executor(), client->connect(server_shown, client_config()),
                                         boost::asio::use_future);
    auto attempt = io.run(server->accept_attempt());
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    // Already at the attempt stage, before anything is accepted, the server must see the shown
    // address.
    EXPECT_EQ(attempt->remote_address(), client_shown);
    auto accepted = io.run(attempt->accept());
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    auto conn = testsupport::get_within(dialled, "the dial through the layer");
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(conn->remote_address(), server_shown);
    EXPECT_EQ(accepted->remote_address(), client_shown);

    // A stream both ways through the layer.
    auto echoed = io.run([&]() -> awaitable<std::string> {
        auto stream = co_await conn->open_bidi();
        EXPECT_TRUE(stream);
        const std::string text(20000, 'q');
        auto w = co_await stream->send.write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_TRUE(w);
        // Ends the client's sending side; without it the server's read loop would never see the
        // end.
        stream->send.finish();
        auto served = co_await accepted->accept_bidi();
        EXPECT_TRUE(served);
        std::string got;
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            auto n = co_await served->recv.read_chunk(buf);
            if (!n || !*n) break;
            got.append(buf.begin(), buf.begin() + static_cast<long>(**n));
        }
        auto back = co_await served->send.write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(got.data()), got.size()));
        EXPECT_TRUE(back);
        served->send.finish();
        std::string echo;
        for (;;) {
            auto n = co_await stream->recv.read_chunk(buf);
            if (!n || !*n) break;
            echo.append(buf.begin(), buf.begin() + static_cast<long>(**n));
        }
        co_return echo;
    }());
    EXPECT_EQ(echoed, std::string(20000, 'q'));
    // At 1200 bytes a packet, 20000 bytes need at least 17 packets in each direction, so more than
    // 10 shows that the data went through the layer.
    EXPECT_GT(client_counts->sent, 10u);
    EXPECT_GT(server_counts->sent, 10u);
    EXPECT_GT(client_counts->received, 0u);
    EXPECT_GT(server_counts->received, 0u);
    EXPECT_EQ(client_counts->strays + server_counts->strays, 0u);
}

}  // namespace
}  // namespace quorvi::quic::test
