// A host process for the session tests: it admits one LAN connection on loopback, runs a session
// over it, sends synthetic video of three windows, audio and one file, and exits when the peer
// ends the session. It prints "port N" once it listens and "sent" once everything is queued.

#include "core/identity/DeviceIdentity.hpp"
#include "core/session/PeerSession.hpp"
#include "core/session/files/BlobSender.hpp"
#include "core/transport/LanHostEndpoint.hpp"
#include "tests/e2e/session/SyntheticMedia.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

using namespace quorvi;
namespace asio = boost::asio;

namespace {

int fail_with(const char* what, const QuorviError& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.to_string().c_str());
    return 1;
}

asio::awaitable<int> serve(const identity::DeviceIdentity& id) {
    const auto executor = co_await asio::this_coro::executor;
    auto endpoint = transport::bind_host_endpoint(executor, id, {asio::ip::address_v4::loopback(), 0});
    if (!endpoint) co_return fail_with("bind", endpoint.error());
    std::printf("port %u\n", static_cast<unsigned>(endpoint->local_address().port()));
    std::fflush(stdout);
    auto accepted = co_await endpoint->accept();
    if (!accepted) co_return fail_with("accept", accepted.error());
    auto backend = transport::SessionBackend::lan(*std::move(accepted));
    auto bidi = co_await backend.connection().accept_bidi();
    if (!bidi) co_return fail_with("accept_bidi", bidi.error());
    std::array<std::uint8_t, 4> first_frame{};
    if (auto r = co_await bidi->recv.read_exact(first_frame); !r) co_return fail_with("first frame", r.error());

    auto loops = session::spawn_session_loops(executor, backend, transport::BackendSendStream::lan(std::move(bidi->send)),
                                              transport::BackendRecvStream::lan(std::move(bidi->recv)), false, "linux",
                                              "session peer");
    auto& s = loops.session;
    asio::steady_timer pace(executor);
    for (std::uint64_t round = 0; round < e2e::kSyntheticRounds; ++round) {
        for (std::uint32_t w = 1; w <= e2e::kSyntheticWindows; ++w) {
            // Every frame must arrive, so a full queue (a client slower to read than this sender
            // is to write, as on a loaded machine) is waited out rather than dropped, for 10 s
            // at most.
            const auto frame = e2e::synthetic_video(w, round);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!s->try_send_video_frame(frame)) {
                if (std::chrono::steady_clock::now() > give_up) {
                    std::fprintf(stderr, "video frame refused for 10 s\n");
                    co_return 1;
                }
                pace.expires_after(std::chrono::milliseconds(2));
                co_await pace.async_wait(asio::use_awaitable);
            }
        }
        for (std::uint64_t a = 0; a < e2e::kSyntheticAudioPerRound; ++a) {
            auto sending = s->send_audio_frame(e2e::synthetic_audio(round * e2e::kSyntheticAudioPerRound + a));
            if (auto r = co_await std::move(sending); !r) co_return fail_with("audio", r.error());
        }
        pace.expires_after(std::chrono::milliseconds(5));
        co_await pace.async_wait(asio::use_awaitable);
    }
    std::uint64_t offset = 0;
    session::files::BlobContentSource source = [&offset](std::span<std::uint8_t> out) -> Result<std::size_t> {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = e2e::synthetic_byte(7, offset + i);
        offset += out.size();
        return out.size();
    };
    auto sending = session::files::send_file_blob(
        backend, session::files::BlobStreamHeader{2, 1.5f, 2.5f, "e2e-blob", "synthetic.bin", e2e::kSyntheticBlobBytes},
        source);
    if (auto r = co_await std::move(sending); !r) co_return fail_with("blob", r.error());
    std::printf("sent\n");
    std::fflush(stdout);
    // Until the client ends the session; the control reader then closes the connection.
    auto closing = backend.connection().closed();
    co_await std::move(closing);
    co_return 0;
}

}  // namespace

int main() {
    ::alarm(60);  // never outlive a stuck test
    auto id = identity::DeviceIdentity::generate("session peer");
    if (!id) return fail_with("identity", id.error());
    asio::io_context io;
    std::optional<int> rc;
    asio::co_spawn(io, serve(*id), [&](std::exception_ptr e, int r) { rc = e ? 2 : r; io.stop(); });
    io.run();
    return rc.value_or(3);
}
