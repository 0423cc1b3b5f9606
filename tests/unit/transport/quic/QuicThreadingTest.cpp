// The QUIC engine driven from several threads at once: an io_context run by three threads, and
// plain threads that start writers and read the connection's state while data flows.

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;

// Loads a single client connection from several sides: pool coroutines receive on the server side,
// plain threads each start a coroutine that sends 2 MiB on its own stream, and an observer thread
// polls the connection's state throughout. The bytes of a stream depend on its writer's number, so
// what arrives can be matched to its sender afterwards in any order. Futures carry results from
// the pool back to the waiting threads. The end is ordered: writers are joined, received data is
// collected, the observer is stopped, and only then is the connection closed.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 997);
    return v;
}

TEST(QuicThreadingTest, WritersOnOtherThreadsAndStateReadersShareAConnectionSafely) {
    // Two extra threads join the one IoThread has anyway, which makes three. It is declared before
    // the endpoints and connections so that it is destroyed after them.
    IoThread io(2);
    auto creds = make_credentials("server-device");
    EndpointConfig sc;
    sc.local = {boost::asio::ip::make_address("127.0.0.1"), 0};
    sc.server = server_config(creds);
    auto server = Endpoint::bind(io.executor(), std::move(sc));
    ASSERT_TRUE(server);
    EndpointConfig cc;
    cc.local = {boost::asio::ip::make_address("127.0.0.1"), 0};
    auto client = Endpoint::bind(io.executor(), std::move(cc));
    ASSERT_TRUE(client);

    auto conn = io.run(client->connect(server->local_address(), client_config()));
    ASSERT_TRUE(conn) << conn.error().to_string();
    auto accepted = io.run(server->accept());
    ASSERT_TRUE(accepted);

    constexpr int kWriters = 4;
    constexpr std::size_t kSize = 2 * 1024 * 1024;
    // Each receiver runs on the pool; each writer is started from a thread of its own.
    std::vector<std::future<std::vector<std::uint8_t>>> received;
    for (int i = 0; i < kWriters; ++i) {
        received.push_back(boost::asio::co_spawn(
            io.executor(),
            [s = *accepted]() mutable -> awaitable<std::vector<std::uint8_t>> {
                auto in = co_await s.accept_uni();
                std::vector<std::uint8_t> all;
                if (!in) co_return all;
                std::vector<std::uint8_t> buf(64 * 1024);
                for (;;) {
                    auto n = co_await in->read_chunk(buf);
                    if (!n || !*n) break;
                    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(**n));
                }
                co_return all;
            },
            boost::asio::use_future));
    }
    std::atomic<bool> writing{true};
    // From here until the observer is joined no ASSERT_ may be used: its early return would
    // destroy a joinable std::thread, which terminates the process.
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The index is copied because the loop goes on changing it; the other captures may be
        // references, since the test body joins these threads before it returns.
        writers.emplace_back([&, i] {
            const auto data = pattern(kSize, static_cast<std::uint8_t>(i));
            auto done = boost::asio::co_spawn(
                io.executor(),
                [c = *conn, &data]() mutable -> awaitable<bool> {
                    auto out = co_await c.open_uni();
                    if (!out) co_return false;
                    // 2,097,152 bytes go out as 41 writes of 50,000 and a last one of 47,152.
                    for (std::size_t off = 0; off < data.size(); off += 50'000) {
                        const auto n = std::min<std::size_t>(50'000, data.size() - off);
                        if (!co_await out->write_all(std::span(data).subspan(off, n))) co_return false;
                    }
                    out->finish();
                    co_return true;
                },
                boost::asio::use_future);
            // The coroutine reads data from this thread's stack, so the thread must not leave
            // before the future is ready.
            EXPECT_TRUE(testsupport::get_within(done, "a writer's stream to be written"));
        });
    }
    // Meanwhile another thread reads the state that is safe to read from anywhere.
    std::thread observer([&] {
        while (writing) {
            const auto stats = conn->stats();
            EXPECT_EQ(stats.remote_address, server->local_address());
            EXPECT_TRUE(conn->export_keying_material("label", {}, 32));
            // Holds only while the connection is open, so the observer has to be joined before the
            // close at the end.
            EXPECT_FALSE(conn->close_info());
            std::this_thread::yield();
        }
    });
    for (auto& t : writers) t.join();
    std::vector<std::vector<std::uint8_t>> got;
    for (auto& f : received) got.push_back(testsupport::get_within(f, "a stream to be received"));
    writing = false;
    observer.join();
    // Streams arrive in any order: match each to the writer whose pattern it carries.
    std::vector<bool> matched(kWriters, false);
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), kSize);
        for (int i = 0; i < kWriters; ++i) {
            // The seed shifts each byte, so patterns of different writers never compare equal. A
            // writer already matched is skipped; a stream delivered twice would therefore leave
            // another writer unmatched.
            if (!matched[i] && g == pattern(kSize, static_cast<std::uint8_t>(i))) {
                matched[i] = true;
                break;
            }
        }
    }
    for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(matched[i]) << "writer " << i;
    conn->close(0, "");
}

}  // namespace
}  // namespace quorvi::quic::test
