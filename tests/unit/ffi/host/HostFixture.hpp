#pragma once

// A host runtime started with quorvi_start_host on every address of this machine, and the
// clients that test it over loopback: C-interface clients (ClientSide) and clients of our own
// that dial, hold, or run the handshake by hand. Multicast DNS serves no interface here, so the
// host's advertisement never leaves the machine.

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/ClientHandshake.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "tests/unit/ffi/session/FfiSessionFixture.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <map>
#include <string>

namespace quorvi::ffi::test {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

inline void keep_discovery_off_the_network() { ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1); }

// The number of open file descriptors of this process.
// The process's open file descriptors and what each names ("socket:[…]", a path, …).
inline std::map<int, std::string> open_fds() {
    std::map<int, std::string> fds;
    const std::filesystem::path dir("/proc/self/fd");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        std::error_code link_ec;
        fds[fd] = std::filesystem::read_symlink(entry.path(), link_ec).string();
    }
    return fds;
}

// The descriptors of `now` that `before` did not have, as "fd → target" lines.
inline std::string new_fds(const std::map<int, std::string>& before, const std::map<int, std::string>& now) {
    std::string out;
    for (const auto& [fd, target] : now) {
        const auto was = before.find(fd);
        if (was == before.end() || was->second != target) out += std::to_string(fd) + " -> " + target + "\n";
    }
    return out;
}

class LanHost {
public:
    explicit LanHost(const char* name = "lan-host") : runtime_(create_runtime(dir_, name)) {}
    ~LanHost() { quorvi_stop_host(runtime_.get()); }

    // Starts the host with `pin` in a zeroed 32-byte buffer; the PIN in effect is read back.
    std::uint16_t start(std::string_view pin = kPin, std::uint16_t port = 0) {
        std::array<std::uint8_t, 32> buffer{};
        std::memcpy(buffer.data(), pin.data(), std::min(pin.size(), buffer.size() - 1));
        port_ = quorvi_start_host(runtime_.get(), port, buffer.data(), buffer.size(), Recorder::on_control,
                                  Recorder::on_video, Recorder::on_status, &recorder);
        pin_ = reinterpret_cast<const char*>(buffer.data());
        return port_;
    }
    void stop() { quorvi_stop_host(runtime_.get()); }
    // Destroys the runtime (stop included); the object then only serves the directory.
    void destroy() { runtime_.reset(); }
    std::filesystem::path identity_file() const { return dir_.path() / "identity.json"; }

    QuorviRuntime* runtime() const { return runtime_.get(); }
    std::uint16_t port() const { return port_; }
    const std::string& pin() const { return pin_; }
    udp::endpoint endpoint(const char* ip = "127.0.0.1") const { return {make_address(ip), port_}; }
    std::string address(const char* ip = "127.0.0.1") const { return std::string(ip) + ":" + std::to_string(port_); }

    std::shared_ptr<session::PeerSession> current() const {
        std::lock_guard lock(runtime_->session->mutex);
        return runtime_->session->current;
    }
    nlohmann::json identity_json() const {
        char* text = quorvi_get_identity_json(runtime_.get());
        auto json = nlohmann::json::parse(text);
        quorvi_free_string(text);
        return json;
    }
    // The status texts so far.
    std::vector<std::string> statuses() const { return recorder.of("status"); }

    Recorder recorder;

private:
    ConfigDir dir_;
    RuntimePtr runtime_;
    std::uint16_t port_ = 0;
    std::string pin_;
};

// How a handshake done by hand ended for the client: the host's answer (or the read's error) and
// the connection's close.
struct HandAnswer {
    Result<protocol::ControlEnvelope> frame;
    quic::CloseInfo close;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { keep_discovery_off_the_network(); }

    // A QUIC connection to the host from `source` (an address of this machine, so the host's
    // limiter sees different clients), not yet admitted.
    Result<transport::PendingClientTransport> dial_from(const udp::endpoint& host, const char* source) {
        return rt.run([](udp::endpoint host, udp::endpoint from) -> boost::asio::awaitable<Result<transport::PendingClientTransport>> {
            quic::EndpointConfig local;
            local.local = from;
            auto endpoint = quic::Endpoint::bind(co_await boost::asio::this_coro::executor, std::move(local));
            if (!endpoint) co_return fail(endpoint.error());
            quic::ClientConfig config;
            config.alpn = {std::string(protocol::kAlpn)};
            config.server_name = std::string(protocol::kLanServerName);
            config.transport = *transport::lan_transport_config();
            auto connection = co_await endpoint->connect(host, std::move(config));
            if (!connection) co_return fail(connection.error());
            co_return transport::PendingClientTransport(transport::SessionBackend::lan(*std::move(connection)),
                                                        std::nullopt, std::nullopt);
        }(host, udp::endpoint(make_address(source), 0)));
    }

    // A client that finishes QUIC and then holds its connection without a Hello.
    Result<transport::PendingClientTransport> hold(const udp::endpoint& host, const char* source = "127.0.0.1") {
        return dial_from(host, source);
    }

    Result<transport::ClientHandshakeResult> connect_as(const udp::endpoint& host, const identity::DeviceIdentity& as,
                                                        std::string pin, bool diagnostic_only = false,
                                                        const char* source = "127.0.0.1") {
        auto pending = dial_from(host, source);
        if (!pending) return fail(pending.error());
        auto connected = rt.run(transport::handshake_with_options(
            *pending, as, std::move(pin), handshake::HandshakeOptions{.diagnostic_only = diagnostic_only, .expected_host_key = std::nullopt}));
        if (connected) sessions.push_back(connected->session);
        return connected;
    }

    // Dials and writes `first` as the control stream's first bytes; the host's answer and close.
    HandAnswer send_first(const udp::endpoint& host, std::span<const std::uint8_t> first) {
        auto pending = transport::testing::expect_ok(hold(host), "dial");
        auto backend = *pending.take_connection();
        auto bidi = transport::testing::expect_ok(rt.run(backend.connection().open_bidi()), "open_bidi");
        auto send = transport::BackendSendStream::lan(std::move(bidi.send));
        auto recv = transport::BackendRecvStream::lan(std::move(bidi.recv));
        (void)rt.run(send.write_all(first));
        auto frame = rt.run(transport::read_control_frame(recv), 30s, "the host's answer");
        (void)rt.run(backend.connection().closed(), 30s, "the host to close the connection");
        return {std::move(frame), *backend.connection().close_info()};
    }

    // A whole handshake by hand of `who` with `pin`.
    HandAnswer hello_by_hand(const udp::endpoint& host, const identity::DeviceIdentity& who, std::string_view pin,
                             const char* source = "127.0.0.1") {
        auto pending = transport::testing::expect_ok(hold(host, source), "dial");
        auto backend = *pending.take_connection();
        auto envelope = handshake::make_hello(who, std::string(pin), handshake::create_channel_auth_proof(who, backend), {});
        auto frame = transport::testing::expect_ok(protocol::encode_control(envelope), "encode");
        auto bidi = transport::testing::expect_ok(rt.run(backend.connection().open_bidi()), "open_bidi");
        auto send = transport::BackendSendStream::lan(std::move(bidi.send));
        auto recv = transport::BackendRecvStream::lan(std::move(bidi.recv));
        (void)rt.run(send.write_all(frame.span()));
        auto answer = rt.run(transport::read_control_frame(recv), 30s, "the host's answer");
        (void)rt.run(backend.connection().closed(), 30s, "the host to close the connection");
        return {std::move(answer), *backend.connection().close_info()};
    }

    void TearDown() override {
        for (const auto& session : sessions) session->close();
    }

    nettest::TestRuntime rt;
    std::vector<std::shared_ptr<session::PeerSession>> sessions;
};

}  // namespace quorvi::ffi::test
