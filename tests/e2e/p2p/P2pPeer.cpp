// quorvi_p2p_peer: one peer-to-peer endpoint in a process of its own, bound the way the core binds
// it (wan::bind_p2p_endpoint_with_port from an identity's WAN settings), for end-to-end tests and
// benchmarks across network namespaces. Line-oriented: every event is one line on standard
// output, commands come as lines on standard input.
//
//   quorvi_p2p_peer host [options]          accepts connections and reads their streams
//   quorvi_p2p_peer dial TICKET [options]   dials the connection string TICKET
//   quorvi_p2p_peer connect TICKET|CODE --pin P [--coord-url URL] [options]
//                                          connects to a Quorvi host as its client: the connection
//                                          string, or the device code resolved with the PIN at the
//                                          coordination service; then the client handshake
//
// Options:
//   --relay URLS        the relay setting (relay_url); none: no custom relay, so the endpoint's
//                       public preset (QUORVI_PUBLIC_RELAYS)
//   --token TEXT        the relay access token (relay_auth_token)
//   --insecure          accept relay certificates without verifying them (allow_insecure_tls)
//   --port N            UDP port to bind (default 0: any)
//   --online-wait MS    how long to wait for a relay login before going on (default 10000)
//   --send MIB          dial: send MIB mebibytes once connected (as the command "send MIB")
//   --dial-id KEY       dial: dial this endpoint id (64 hex digits) with the ticket's relays and
//                       addresses instead of the ticket's own id
//   --pin P             connect: the host's access password
//   --coord-url URL     connect: the coordination service that resolves a device code
// The STUN servers (QUORVI_STUN_SERVERS) and the trusted certificates (SSL_CERT_FILE) come from
// the environment, as for the core.
//
// Output lines:
//   bound IP:PORT nat LABEL          the IPv4 socket and the NAT label of the bind's STUN probe
//   online | offline                 once after the wait, then on every change (a relay logged in)
//   ticket quorvi://...              host: the connection string of the endpoint
//   accepted KEY | refused ERROR     host: a connection came in, or its handshake failed
//   connected KEY MS | dial failed ERROR   dial: the peer's id and how long the dial took (a failed
//                                    dial ends the program with status 1)
//   path MODE REMOTE                 the connection's path in use (wan::inspect_p2p_connection):
//                                    "lan", "wan_direct" or "wan_relay" and the remote address or
//                                    "Relay(URL)"; at once, then on every change
//   progress BYTES                   dial: every MiB handed to the stream
//   sent BYTES SHA256 MS             dial: a stream written and finished, with its digest and time
//   received BYTES SHA256 MS         host: a stream read to its end
//   step TEXT                        connect: a progress text of the dial
//   admitted MODE MS                 connect: the host admitted us; the session's link mode and
//                                    the time from the start of the resolution
//   refused TEXT                     connect: resolution, dial or handshake failed (the error's
//                                    text; a host's refusal as its user text)
//   closed ERROR                     the connection ended
//   error TEXT                       a command or stream failed
//
// Commands (standard input): "send MIB [MIB_PER_SECOND]" sends MIB mebibytes of deterministic
// data on a new unidirectional stream, paced when a rate is given; "quit" closes the connection
// and the endpoint and ends the program, as do the end of input, SIGTERM and SIGINT.

#include "core/handshake/P2pDial.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/p2p/P2pBind.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"
#include "core/session/LinkSeries.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/RelayConfig.hpp"

#include <gnutls/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace quorvi;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kPoll = 50ms;

std::mutex say_mutex;

void say(const std::string& line) {
    std::lock_guard lock(say_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Options {
    bool host = false;
    bool client = false;  // connect: a Quorvi client
    std::string pin;
    std::string coord_url;
    std::string ticket;
    std::string relay;
    std::string token;
    bool insecure = false;
    std::uint16_t port = 0;
    std::chrono::milliseconds online_wait{10000};
    std::optional<std::size_t> send_mib;
    std::optional<identity::Ed25519PublicKey> dial_id;
};

template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options o;
    int i = 1;
    const std::string mode = argv[i++];
    if (mode == "host") {
        o.host = true;
    } else if (mode == "dial" && i < argc) {
        o.ticket = argv[i++];
    } else if (mode == "connect" && i < argc) {
        o.client = true;
        o.ticket = argv[i++];
    } else {
        return std::nullopt;
    }
    for (; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--insecure") {
            o.insecure = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (flag == "--relay") {
            o.relay = value;
        } else if (flag == "--token") {
            o.token = value;
        } else if (flag == "--port") {
            const auto port = number<std::uint16_t>(value);
            if (!port) return std::nullopt;
            o.port = *port;
        } else if (flag == "--online-wait") {
            const auto ms = number<unsigned>(value);
            if (!ms) return std::nullopt;
            o.online_wait = std::chrono::milliseconds(*ms);
        } else if (flag == "--send" && !o.host) {
            o.send_mib = number<std::size_t>(value);
            if (!o.send_mib) return std::nullopt;
        } else if (flag == "--pin" && o.client) {
            o.pin = value;
        } else if (flag == "--coord-url" && o.client) {
            o.coord_url = value;
        } else if (flag == "--dial-id" && !o.host) {
            auto key = identity::parse_public_key_text(value);
            if (!key) return std::nullopt;
            o.dial_id = *key;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

std::string hex(const std::uint8_t* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

class Sha256 {
public:
    Sha256() { gnutls_hash_init(&hash_, GNUTLS_DIG_SHA256); }
    ~Sha256() {
        if (hash_ != nullptr) gnutls_hash_deinit(hash_, nullptr);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const std::uint8_t* data, std::size_t n) { gnutls_hash(hash_, data, n); }
    std::string hex_digest() {
        std::uint8_t digest[32];
        gnutls_hash_deinit(hash_, digest);
        hash_ = nullptr;
        return hex(digest, sizeof digest);
    }

private:
    gnutls_hash_hd_t hash_ = nullptr;
};

// The bytes of stream `seed` from `offset` on (a multiple of 8): splitmix64 of each 8-byte word's
// index, so both ends can tell the data from any other.
void fill(std::vector<std::uint8_t>& buffer, std::uint64_t seed, std::uint64_t offset) {
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + (offset + i) / 8;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(buffer.data() + i, &z, std::min<std::size_t>(8, buffer.size() - i));
    }
}

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Peer : public std::enable_shared_from_this<Peer> {
public:
    Peer(boost::asio::io_context& io, Options options)
        : io_(io), strand_(boost::asio::make_strand(io)), signals_(io, SIGTERM, SIGINT), options_(std::move(options)) {}

    // Runs on `strand()`: the peer's own state is touched there only.
    const boost::asio::any_io_executor& strand() const { return strand_; }

    awaitable<int> run() {
        auto self = shared_from_this();
        auto identity = identity::DeviceIdentity::generate("quorvi-p2p-peer");
        if (!identity) {
            say("error identity: " + identity.error().to_string());
            co_return 2;
        }
        identity->wan_config.relay_url = options_.relay;
        identity->wan_config.relay_auth_token = options_.token;
        identity->wan_config.allow_insecure_tls = options_.insecure;
        identity_.emplace(*identity);
        // The endpoint gets a strand of the plain executor, so that its work overlaps ours.
        auto bound = co_await boost::asio::co_spawn(
            io_.get_executor(), wan::bind_p2p_endpoint_with_port(*identity, options_.port, options_.host),
            use_awaitable);
        if (!bound) {
            say("error bind: " + bound.error().to_string());
            co_return 2;
        }
        endpoint_ = bound->endpoint;
        const auto local = endpoint_->endpoint().local_v4();
        say("bound " + local.address().to_string() + ":" + std::to_string(local.port()) + " nat " +
            std::string(wan::nat_label(bound->stun)));
        const bool online = co_await endpoint_->wait_online(options_.online_wait);
        say(online ? "online" : "offline");
        signals_.async_wait([self](const boost::system::error_code& ec, int) {
            if (!ec) self->quitting_ = true;
        });
        boost::asio::co_spawn(strand_, watch_online(online), boost::asio::detached);
        boost::asio::co_spawn(strand_, read_commands(), boost::asio::detached);

        if (options_.host) {
            auto ticket = co_await wan::QuorviTicket::from_endpoint(endpoint_->endpoint(), *identity_, 0);
            auto text = ticket.encode();
            if (!text) {
                say("error ticket: " + text.error().to_string());
                co_return 2;
            }
            say("ticket " + *text);
            co_await serve();
        } else if (options_.client) {
            if (co_await connect_as_client()) co_await until_quit();
            if (session_) session_->close();
        } else {
            if (!co_await dial()) {
                co_await shut_down();
                co_return 1;
            }
            if (options_.send_mib) commands_.push_back("send " + std::to_string(*options_.send_mib));
            co_await run_commands();
        }
        co_await shut_down();
        co_return 0;
    }

private:
    // ---- the endpoint's state ------------------------------------------------------------------

    awaitable<void> watch_online(bool was) {
        auto self = shared_from_this();
        boost::asio::steady_timer timer(io_);
        while (!quitting_) {
            const bool now = endpoint_->online();
            if (now != was) say(now ? "online" : "offline");
            was = now;
            timer.expires_after(kPoll);
            co_await timer.async_wait(use_awaitable);
        }
    }

    // ---- one connection -----------------------------------------------------------------------

    awaitable<void> watch_connection(p2p::P2pConnection conn) {
        auto self = shared_from_this();
        auto closed = std::make_shared<std::atomic<bool>>(false);
        boost::asio::co_spawn(
            strand_,
            [conn, closed]() -> awaitable<void> {
                auto connection = conn.connection;
                const auto why = co_await connection.closed();
                closed->store(true);
                say("closed " + why.to_string());
            },
            boost::asio::detached);
        boost::asio::steady_timer timer(io_);
        std::string last;
        while (!closed->load() && !quitting_) {
            const auto link = wan::inspect_p2p_connection(conn);
            const auto line = "path " + std::string(session::link_mode_word(link.mode)) + " " + link.remote;
            if (line != last) say(line);
            last = line;
            timer.expires_after(kPoll);
            co_await timer.async_wait(use_awaitable);
        }
    }

    // ---- host ---------------------------------------------------------------------------------

    awaitable<void> serve() {
        auto self = shared_from_this();
        boost::asio::co_spawn(strand_, serve_until_quit(), boost::asio::detached);
        co_await until_quit();
    }

    awaitable<void> serve_until_quit() {
        auto self = shared_from_this();
        for (;;) {
            auto attempt = co_await endpoint_->endpoint().next_attempt();
            if (!attempt) co_return;  // the endpoint closed
            auto conn = co_await endpoint_->endpoint().accept(std::move(*attempt));
            if (!conn) {
                say("refused " + conn.error().to_string());
                continue;
            }
            say("accepted " + identity::public_key_text(conn->remote_id));
            connections_.push_back(conn->connection);
            boost::asio::co_spawn(strand_, watch_connection(*conn), boost::asio::detached);
            boost::asio::co_spawn(strand_, read_streams(conn->connection), boost::asio::detached);
        }
    }

    awaitable<void> read_streams(quic::Connection conn) {
        auto self = shared_from_this();
        for (;;) {
            auto stream = co_await conn.accept_uni();
            if (!stream) co_return;
            // Hashing runs beside the peer's strand: it touches nothing of the peer.
            boost::asio::co_spawn(io_, read_stream(std::move(*stream)), boost::asio::detached);
        }
    }

    static awaitable<void> read_stream(quic::RecvStream stream) {
        const auto start = Clock::now();
        Sha256 hash;
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t total = 0;
        for (;;) {
            auto n = co_await stream.read_chunk(buffer);
            if (!n) {
                say("error stream after " + std::to_string(total) + " bytes: " + n.error().to_string());
                co_return;
            }
            if (!*n) break;
            hash.add(buffer.data(), **n);
            total += **n;
        }
        say("received " + std::to_string(total) + " " + hash.hex_digest() + " " + std::to_string(ms_since(start)));
    }

    // ---- connect as a Quorvi client --------------------------------------------------------------

    awaitable<bool> connect_as_client() {
        auto self = shared_from_this();
        const auto start = Clock::now();
        std::string ticket_text = options_.ticket;
        if (!ticket_text.starts_with("quorvi://")) {
            auto resolved = co_await wan::coord_resolve_code(options_.coord_url, options_.ticket, options_.pin,
                                                             options_.insecure);
            if (!resolved) {
                say("refused " + resolved.error().to_string());
                co_return false;
            }
            ticket_text = resolved->ticket;
        }
        auto ticket = wan::QuorviTicket::decode(ticket_text);
        if (!ticket) {
            say("refused " + ticket.error().to_string());
            co_return false;
        }
        auto target = ticket->to_endpoint_addr(wan::parse_custom_relay_urls(options_.relay));
        if (!target) {
            say("refused " + target.error().to_string());
            co_return false;
        }
        auto connected = co_await handshake::connect_via_p2p_with_progress(
            endpoint_->endpoint(), *target, [](std::string_view text) { say("step " + std::string(text)); },
            *identity_, options_.pin);
        if (!connected) {
            say("refused " + connected.error().to_string());
            co_return false;
        }
        session_ = connected->session;
        say("admitted " + std::string(session::link_mode_word(session_->link_telemetry().mode)) + " " +
            std::to_string(ms_since(start)));
        co_return true;
    }

    // ---- dial ---------------------------------------------------------------------------------

    awaitable<bool> dial() {
        auto self = shared_from_this();
        auto ticket = wan::QuorviTicket::decode(options_.ticket);
        if (!ticket) {
            say("dial failed " + ticket.error().to_string());
            co_return false;
        }
        auto target = ticket->to_endpoint_addr(wan::parse_custom_relay_urls(options_.relay));
        if (!target) {
            say("dial failed " + target.error().to_string());
            co_return false;
        }
        if (options_.dial_id) target->endpoint_id = *options_.dial_id;
        const auto start = Clock::now();
        auto conn = co_await endpoint_->endpoint().connect(*target);
        if (!conn) {
            say("dial failed " + conn.error().to_string());
            co_return false;
        }
        say("connected " + identity::public_key_text(conn->remote_id) + " " + std::to_string(ms_since(start)));
        connection_ = conn->connection;
        connections_.push_back(conn->connection);
        boost::asio::co_spawn(strand_, watch_connection(*conn), boost::asio::detached);
        co_return true;
    }

    awaitable<void> run_commands() {
        auto self = shared_from_this();
        boost::asio::steady_timer timer(io_);
        std::uint64_t next_seed = 1;
        while (!quitting_) {
            if (commands_.empty()) {
                timer.expires_after(kPoll);
                co_await timer.async_wait(use_awaitable);
                continue;
            }
            std::istringstream words(commands_.front());
            commands_.erase(commands_.begin());
            std::string verb;
            words >> verb;
            if (verb != "send") {
                say("error unknown command " + verb);
                continue;
            }
            std::size_t mib = 0;
            double rate = 0;
            if (!(words >> mib)) {
                say("error send needs a size in MiB");
                continue;
            }
            words >> rate;
            co_await send(next_seed++, mib * kMiB, rate);
        }
    }

    awaitable<void> send(std::uint64_t seed, std::size_t size, double mib_per_second) {
        const auto start = Clock::now();
        auto stream = co_await connection_.open_uni();
        if (!stream) {
            say("error open: " + stream.error().to_string());
            co_return;
        }
        Sha256 hash;
        std::vector<std::uint8_t> buffer(kChunk);
        boost::asio::steady_timer timer(io_);
        std::size_t done = 0;
        while (done < size && !quitting_) {
            if (mib_per_second > 0) {
                const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(double(done) / (mib_per_second * kMiB)));
                if (due > Clock::now()) {
                    timer.expires_at(due);
                    co_await timer.async_wait(use_awaitable);
                }
            }
            buffer.resize(std::min(kChunk, size - done));
            fill(buffer, seed, done);
            hash.add(buffer.data(), buffer.size());
            if (auto w = co_await stream->write_all(buffer); !w) {
                say("error write after " + std::to_string(done) + " bytes: " + w.error().to_string());
                co_return;
            }
            done += buffer.size();
            if (done % kMiB == 0) say("progress " + std::to_string(done));
        }
        if (done < size) co_return;  // quitting
        stream->finish();
        say("sent " + std::to_string(done) + " " + hash.hex_digest() + " " + std::to_string(ms_since(start)));
    }

    // ---- commands and the end -----------------------------------------------------------------

    // Lines from standard input; its end (or a read error) quits.
    awaitable<void> read_commands() {
        auto self = shared_from_this();
        boost::asio::posix::stream_descriptor input(io_, ::dup(STDIN_FILENO));
        boost::asio::streambuf buffer;
        while (!quitting_) {
            const auto [ec, n] =
                co_await boost::asio::async_read_until(input, buffer, '\n', boost::asio::as_tuple(use_awaitable));
            if (ec) {
                quitting_ = true;
                break;
            }
            std::istream in(&buffer);
            std::string line;
            std::getline(in, line);
            if (line == "quit") {
                quitting_ = true;
            } else if (!line.empty()) {
                commands_.push_back(line);
            }
        }
    }

    awaitable<void> until_quit() {
        boost::asio::steady_timer timer(io_);
        while (!quitting_) {
            timer.expires_after(kPoll);
            co_await timer.async_wait(use_awaitable);
        }
    }

    awaitable<void> shut_down() {
        quitting_ = true;
        for (auto& conn : connections_) conn.close(0, "peer quits");
        co_await endpoint_->close();
        signals_.cancel();
    }

    boost::asio::io_context& io_;
    boost::asio::any_io_executor strand_;
    boost::asio::signal_set signals_;
    Options options_;
    std::optional<identity::DeviceIdentity> identity_;
    std::shared_ptr<p2p::SharedP2pEndpoint> endpoint_;
    quic::Connection connection_;
    std::vector<quic::Connection> connections_;
    std::shared_ptr<session::PeerSession> session_;
    std::vector<std::string> commands_;
    std::atomic<bool> quitting_{false};
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: quorvi_p2p_peer host [--relay URLS] [--token TEXT] [--insecure] [--port N] "
                   "[--online-wait MS]\n"
                   "       quorvi_p2p_peer dial TICKET [same options] [--send MIB] [--dial-id KEY]\n"
                   "       quorvi_p2p_peer connect TICKET|CODE --pin P [--coord-url URL] [same options]\n",
                   stderr);
        return 64;
    }
    boost::asio::io_context io;
    auto peer = std::make_shared<Peer>(io, std::move(*options));
    int status = 2;
    boost::asio::co_spawn(peer->strand(), peer->run(), [&](std::exception_ptr e, int result) {
        status = e ? 2 : result;
        io.stop();
    });
    // The endpoint runs on a strand of its own; a second thread lets hashing and the engine overlap.
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    return status;
}
