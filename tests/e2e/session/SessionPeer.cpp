// One side of a two-process session over loopback. The host prints its port, accepts one client
// and opens a session on it; the client dials that port. Both then send N control envelopes of
// several kinds and check that the N envelopes of the other side arrive in order and field-exact.
//
//   quorvi_session_peer host <count>
//   quorvi_session_peer client <count> <port>
//
// Exit status 0 when every envelope arrived as sent, 1 otherwise.

#include "core/identity/DeviceIdentity.hpp"
#include "core/session/PeerSession.hpp"
#include "core/protocol/TextFormat.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

namespace asio = boost::asio;
using namespace quorvi;
using protocol::ControlEnvelope;

namespace {

// Envelope i of a side: seq and every field follow from (side, i).
ControlEnvelope envelope_of(bool from_host, std::uint32_t i) {
    // The host numbers its envelopes from 2^40, the client from 0. As i stays below 2^32 the
    // ranges cannot meet: envelope 5 has seq 1099511627781 from the host and 5 from the client.
    const std::uint64_t seq = (from_host ? (std::uint64_t{1} << 40) : 0) + i;
    switch (i % 4) {
        // Both sides compute the floats the same way, so comparing them with == works. For i = 8:
        // x is 2.0, y is -8, button is 2 and modifiers is 56.
        case 0: {
            protocol::MouseEvent m;
            m.window_id = i;
            m.x = static_cast<float>(i) * 0.25f;
            m.y = -static_cast<float>(i);
            m.type = protocol::MouseEventType::Move;
            m.button = i % 3;
            m.modifiers = i * 7;
            return {seq, m};
        }
        case 1: {
            protocol::KeyEvent k;
            k.window_id = i;
            k.key_code = i % 128;
            k.is_down = (i % 2) == 1;
            k.modifiers = i;
            return {seq, k};
        }
        case 2: return {seq, protocol::TextCommitEvent{i, fmt::format("文本 {} ✓", i)}};
        default: {
            protocol::ScrollEvent s;
            s.window_id = i;
            s.delta_x = 0.5f * static_cast<float>(i);
            s.delta_y = -1.5f;
            s.is_continuous = true;
            s.scroll_phase = i % 5;
            return {seq, s};
        }
    }
}

// Markers outside the numbered run. The client's envelope 0 has seq 0 as well, but it is a mouse
// event, so the payload tells them apart.
const ControlEnvelope kDone{0, protocol::Ping{1}};
const ControlEnvelope kAck{0, protocol::Pong{1}};

// Sends the numbered envelopes and then kDone, and gives false at the first awaited send that
// fails. The shared_ptr is taken by value, which keeps the session alive while this coroutine is
// suspended.
asio::awaitable<bool> send_all(std::shared_ptr<session::PeerSession> s, bool from_host, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto envelope = envelope_of(from_host, i);
        // A refused try is not yet a failure: the same envelope goes through the awaited send, and
        // the next i starts after it, which keeps the order.
        if (s->try_send_control(envelope)) continue;
        auto sending = s->send_control(envelope);
        if (!co_await std::move(sending)) co_return false;
    }
    auto done = s->send_control(kDone);
    co_return static_cast<bool>(co_await std::move(done));
}

// Reads count + 1 envelopes, the last being kDone. rx is a reference, so the queue must outlive
// this coroutine; exchange holds it in its own loops parameter.
asio::awaitable<bool> receive_all(session::EnvelopeReceiver& rx, bool is_host, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto next = rx.receive();
        auto got = co_await std::move(next);
        // The expected envelope is rebuilt with the other side's flag. got is tested first because
        // an ended queue leaves nothing to dereference.
        if (!got || *got != envelope_of(!is_host, i)) {
            std::fprintf(stderr, "envelope %u differs or is missing (%s)\n", i,
                         got ? protocol::to_text(*got).c_str() : "end");
            co_return false;
        }
    }
    auto last = rx.receive();
    auto done = co_await std::move(last);
    co_return done && *done == kDone;
}

asio::awaitable<bool> exchange(session::SessionLoops loops, bool is_host, std::uint32_t count) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Both directions run at once and yield a bool each. If each side sent everything before
    // reading, full queues could leave both waiting for each other. A false from one does not
    // cancel the other; an exception does.
    auto both = send_all(loops.session, is_host, count) && receive_all(loops.incoming.control, is_host, count);
    const auto [sent, received] = co_await std::move(both);
    bool good = sent && received;
    // Closing discards what is not sent yet, so the host closes, once the client has said that
    // it got everything.
    if (is_host) {
        auto next = loops.incoming.control.receive();
        auto ack = co_await std::move(next);
        good = good && ack && *ack == kAck;
        loops.session->close();
    } else {
        good = good && loops.session->try_send_control(kAck).has_value();
    }
    // The host gets here after its own close, while the client waits for that close to reach it. A
    // further envelope in place of the end makes ended false and fails the run.
    auto end = loops.incoming.control.receive();
    const bool ended = !co_await std::move(end);  // the control queue ends with the connection
    co_return good && ended;
}

asio::awaitable<bool> run_host(std::uint32_t count) {
    auto id = identity::DeviceIdentity::generate("session peer host");
    if (!id) co_return false;
    auto endpoint = transport::bind_host_endpoint(co_await asio::this_coro::executor, *id,
                                                  asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    if (!endpoint) co_return false;
    // The bind asked for port 0, so the system's choice is read back here. Without the flush the
    // line could stay in the buffer of a piped stdout while the other process waits for it.
    std::printf("%u\n", endpoint->local_address().port());
    std::fflush(stdout);
    auto conn = co_await endpoint->accept();
    if (!conn) co_return false;
    auto bidi = co_await conn->accept_bidi();
    if (!bidi) co_return false;
    auto recv = transport::BackendRecvStream::lan(std::move(bidi->recv));
    // Takes the client's Hello off the stream, so that the session starts at the frame after it.
    auto hello = co_await transport::read_control_frame(recv);
    if (!hello) co_return false;
    auto loops = session::spawn_session_loops(co_await asio::this_coro::executor,
                                              transport::SessionBackend::lan(*std::move(conn)),
                                              transport::BackendSendStream::lan(std::move(bidi->send)), std::move(recv),
                                              false, "linux", "client");
    co_return co_await exchange(std::move(loops), true, count);
}

asio::awaitable<bool> run_client(std::uint32_t count, std::uint16_t port) {
    auto pending = co_await transport::dial_host_pinned(asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port),
                                                        std::nullopt);
    if (!pending) co_return false;
    auto backend = *pending->take_connection();
    auto bidi = co_await backend.connection().open_bidi();
    if (!bidi) co_return false;
    auto send = transport::BackendSendStream::lan(std::move(bidi->send));
    // The Hello has to go out before send moves into the session, since run_host reads one frame
    // before it spawns its loops.
    auto hello = protocol::encode_control(ControlEnvelope{1, protocol::Hello{}});
    if (!hello || !co_await send.write_all(hello->span())) co_return false;
    auto loops = session::spawn_session_loops(co_await asio::this_coro::executor, backend, std::move(send),
                                              transport::BackendRecvStream::lan(std::move(bidi->recv)), false, "linux",
                                              "host");
    co_return co_await exchange(std::move(loops), false, count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s host <count> | client <count> <port>\n", argv[0]);
        return 2;
    }
    const std::string role = argv[1];
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    asio::thread_pool pool(2);
    bool good = false;
    if (role == "host") {
        good = asio::co_spawn(pool, run_host(count), asio::use_future).get();
    } else if (role == "client" && argc >= 4) {
        const auto port = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10));
        good = asio::co_spawn(pool, run_client(count, port), asio::use_future).get();
    }
    // Waits for work still on the pool, such as session tasks started on the same executor. An
    // unknown role, or a client without a port, has started nothing and exits with 1.
    pool.join();
    return good ? 0 : 1;
}
