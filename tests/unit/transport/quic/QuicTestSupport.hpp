#pragma once

// Shared pieces of the QUIC engine tests: an io_context on its own thread, a way to run a
// coroutine on it to completion, and certificates from the identity generator.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <source_location>
#include <utility>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "core/identity/Certificate.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"
#include "tests/support/WaitDeadline.hpp"

namespace quorvi::quic::test {

class IoThread {
public:
    // `extra_threads` more threads run the same io_context (the engine's strands keep each
    // connection's state on one of them at a time).
    explicit IoThread(int extra_threads = 0)
        : work_(io_.get_executor()), done_(finished_.get_future()), thread_([this, extra_threads] {
              std::vector<std::thread> extra;
              for (int i = 0; i < extra_threads; ++i) extra.emplace_back([this] { io_.run(); });
              io_.run();
              for (auto& t : extra) t.join();
              finished_.set_value();
          }) {}
    // Lets the io_context run out of work: the handles released by the test close their
    // connections and endpoints, which then end on their own. Stops it only if that hangs.
    ~IoThread() {
        work_.reset();
        if (done_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the io_context still had work 10 s after the test";
            io_.stop();
        }
        thread_.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the coroutine on the io thread and waits for its result (at most `limit`).
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto future = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
        testsupport::wait_within(future, "the coroutine given to IoThread::run", limit);
        return future.get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

// An endpoint on `local` (loopback, any port, by default); a server when `server` is given.
inline Endpoint bind_endpoint(IoThread& io, std::optional<ServerConfig> server,
                              boost::asio::ip::udp::endpoint local = {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    EndpointConfig ec;
    ec.local = local;
    ec.server = std::move(server);
    auto ep = Endpoint::bind(io.executor(), std::move(ec));
    EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().to_string());
    return ep ? *ep : Endpoint();
}

// Connects `client` to `server`: [client side, server side]. The server's side is established
// once the client's Finished arrives.
inline std::pair<Connection, Connection> connect_pair(IoThread& io, Endpoint& server, Endpoint& client,
                                                      ClientConfig config) {
    return io.run([&]() -> boost::asio::awaitable<std::pair<Connection, Connection>> {
        auto c = co_await client.connect(server.local_address(), std::move(config));
        EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
        if (!c) co_return std::pair<Connection, Connection>{};
        auto s = co_await server.accept();
        EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
        co_return std::pair{*c, s ? *s : Connection()};
    }());
}

inline std::shared_ptr<const TlsCredentials> make_credentials(std::string_view device_id = "test-device") {
    auto cert = identity::generate_self_signed(device_id);
    EXPECT_TRUE(cert.has_value());
    auto creds = TlsCredentials::load(cert->cert_der, cert->key_der, EncodingFormat::Der);
    EXPECT_TRUE(creds.has_value()) << (creds ? "" : creds.error().to_string());
    return *creds;
}

inline TransportSettings test_settings() {
    TransportSettings t;
    t.idle_timeout = std::chrono::milliseconds(8000);
    t.initial_rtt = std::chrono::microseconds(4000);
    t.stream_receive_window = 16 * 1024 * 1024;
    t.connection_receive_window = 32 * 1024 * 1024;
    t.send_window = 32 * 1024 * 1024;
    return t;
}

inline ServerConfig server_config(std::shared_ptr<const TlsCredentials> creds) {
    ServerConfig s;
    s.credentials = std::move(creds);
    s.alpn = {"quorvi/1"};
    s.transport = test_settings();
    return s;
}

inline ClientConfig client_config() {
    ClientConfig c;
    c.alpn = {"quorvi/1"};
    c.server_name = "quorvi-host.local";
    c.transport = test_settings();
    return c;
}

}  // namespace quorvi::quic::test
