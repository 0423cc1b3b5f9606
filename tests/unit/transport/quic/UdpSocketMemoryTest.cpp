// Where an endpoint's socket keeps its receive slots: two megabytes (with GRO) for the socket's
// whole life, in a process that opens and closes sockets all the time (a client binds one per
// connection). Taken from malloc, the first such block freed raises glibc's mmap threshold to its
// size and every later one is carved from a heap arena, zero-filled and so resident in full. The
// slots are mapped on their own instead: never in the heap, resident only where a datagram landed.

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include "core/transport/quic/UdpSocket.hpp"
#include "tests/support/MemoryInUse.hpp"

namespace quorvi::quic::test {
namespace {

std::unique_ptr<detail::UdpSocket> open_loopback(boost::asio::io_context& io) {
    auto socket = detail::UdpSocket::open(io.get_executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, true);
    if (!socket) ADD_FAILURE() << socket.error().to_string();
    return socket ? *std::move(socket) : nullptr;
}

TEST(UdpSocketMemory, ReceiveBuffersAreNotTakenFromTheHeap) {
    boost::asio::io_context io;
    // A socket opened and closed first, as a process does all the time: had its buffers come
    // from malloc, freeing them would have moved the mmap threshold above their size.
    {
        auto first = open_loopback(io);
        ASSERT_TRUE(first);
        first->close();
    }
    for (int i = 0; i < 3; ++i) {
        const std::size_t before = quorvi::test::heap_bytes_in_use();
        auto socket = open_loopback(io);
        ASSERT_TRUE(socket);
        const std::size_t during = quorvi::test::heap_bytes_in_use();
        // The headers, addresses and control space of the slots are small; the slots themselves
        // (kReceiveSlots of up to kReceiveSlotSize bytes) are not in the heap.
        EXPECT_LT(during - before, 256u * 1024) << "socket " << i << " took " << (during - before)
                                                << " bytes of the heap";
        socket->close();
    }
}

}  // namespace
}  // namespace quorvi::quic::test
