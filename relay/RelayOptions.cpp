/*
 * Turns the command line into a RelayOptions value and holds the help text. parse_relay_command
 * walks the arguments once: switches act alone, while other known flags consume the argument after
 * them, and numbers and the listen address are checked before they are stored. The first bad
 * argument ends the walk with a one-line reason, so a failure yields no partial options. Fields
 * that no flag touches keep the defaults of RelayOptions. Rules that span several flags are tested
 * after the loop, when the order they came in no longer matters.
 */
#include "relay/RelayOptions.hpp"

#include "core/p2p/RelayLogin.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

namespace quorvi::relay {
namespace {

using Parsed = std::expected<ParsedRelayCommand, std::string>;

// Reads the whole text as one decimal number from min to max, both included. Empty text, a leading
// space or a plus sign gives nothing.
template <typename T>
std::optional<T> parse_number(std::string_view text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "80x" parses as 80 with end short
    // of the text's end and is refused here. A number too large for T, such as 70000 for a 16-bit
    // port, comes back as an error in ec instead of wrapping.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// "ADDR:PORT" with an IPv4 address or a bracketed IPv6 address.
bool parse_listen(std::string_view text, RelayOptions& out) {
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:443" splits into "[::1]" and "443".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    auto host = text.substr(0, colon);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return false;
        host = host.substr(1, host.size() - 2);
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    // Without brackets the split is ambiguous: "::1:443" would give the valid address ::1 and port
    // 443, though the whole text is an IPv6 address as well. Such input is refused.
    if (ec || (address.is_v6() && !text.starts_with('['))) return false;
    const auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 0, 65535);
    if (!port) return false;
    // Stored only once both halves have passed, and in the library's own spelling without
    // brackets, the form make_address reads back later.
    out.listen_host = address.to_string();
    out.listen_port = *port;
    return true;
}

}  // namespace

// The defaults quoted here are literal text, not read from RelayOptions, so a default changed
// there must be changed here too: 524288 is its 512 * 1024, and 134217728 its 128 * 1024 * 1024.
std::string relay_usage() {
    return "usage: quorvi-relay [options]\n"
           "\n"
           "Relays packets between peer-to-peer endpoints over HTTPS WebSockets, answers GET /ping\n"
           "with 204 and runs a STUN binding responder.\n"
           "\n"
           "  --listen ADDR:PORT          TCP address of the HTTPS server (default 0.0.0.0:443;\n"
           "                              IPv6 in brackets; port 0 picks a free one)\n"
           "  --cert FILE --key FILE      TLS certificate chain and private key (PEM)\n"
           "  --self-signed               a fresh self-signed certificate instead (clients must\n"
           "                              accept unverified certificates)\n"
           "  --public-name NAME          a host name or IP address clients dial this relay by;\n"
           "                              logins must be signed for one of them (repeatable;\n"
           "                              default: the certificate's subject-alternative names)\n"
           "  --access-token-file FILE    require this token (the file's text, trimmed) as\n"
           "                              \"Authorization: Bearer <token>\" on /relay\n"
           "  --stun-port PORT            UDP port of the STUN responder on the listen address\n"
           "                              (default 7842; 0 picks a free one)\n"
           "  --no-stun                   no STUN responder\n"
           "  --max-clients N             WebSocket clients at once; more get 503 (default 4096)\n"
           "  --max-clients-per-source N  of them from one source address (IPv6: /64); more get\n"
           "                              429 (default 64)\n"
           "  --logins-per-source-minute N\n"
           "                              WebSocket upgrades one source may ask for a minute, in\n"
           "                              bursts of as many; more get 429 (default 120)\n"
           "  --login-timeout SECONDS     time from connection to login (default 10)\n"
           "  --handshake-timeout SECONDS time from connection to the end of the TLS handshake\n"
           "                              (default 3)\n"
           "  --max-pending-per-source N  connections of one source address (IPv6: /64) still in\n"
           "                              their TLS handshake or HTTP request; more are closed at\n"
           "                              once (default 32)\n"
           "  --max-message-size BYTES    largest WebSocket message (default 65536)\n"
           "  --send-queue-bytes BYTES    per-client queue; packets beyond it are dropped\n"
           "                              (default 524288)\n"
           "  --total-queue-bytes BYTES   all clients' queues together (default 134217728)\n"
           "  --threads N                 I/O threads (default: one per core)\n"
           "  --help, --version\n";
}

// When a flag with a single value is repeated, the last one wins; --public-name adds to a list
// instead.
Parsed parse_relay_command(std::span<const std::string_view> args) {
    ParsedRelayCommand out;
    auto& o = out.options;
    bool have_cert = false, have_key = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto flag = args[i];
        if (flag == "--help" || flag == "-h") {
            // Returns at once, so later arguments are not looked at and the certificate rules at
            // the end do not apply: --help alone is a valid command line.
            out.command = RelayCommand::help;
            return out;
        }
        if (flag == "--version") {
            out.command = RelayCommand::version;
            return out;
        }
        if (flag == "--self-signed") {
            o.self_signed = true;
            continue;
        }
        if (flag == "--no-stun") {
            // Empties the optional, which differs from port 0, a request for any free port.
            // --stun-port and --no-stun write the same field, so the later of the two decides.
            o.stun_port.reset();
            continue;
        }
        constexpr std::string_view kValueFlags[] = {
            "--listen",      "--cert",          "--key",              "--access-token-file", "--stun-port",
            "--max-clients", "--login-timeout", "--max-message-size", "--send-queue-bytes",  "--threads",
            "--handshake-timeout", "--public-name", "--max-pending-per-source", "--max-clients-per-source",
            "--logins-per-source-minute", "--total-queue-bytes"};
        // Unknown flags are turned away before the value is looked for, so a mistyped last
        // argument is reported as unknown and not as lacking a value. A new flag with a value
        // needs an entry in this list as well as a branch below.
        if (std::ranges::find(kValueFlags, flag) == std::end(kValueFlags)) {
            return std::unexpected(fmt::format("unknown argument {}", flag));
        }
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
        // Steps past the value, so that the loop's own increment lands on the next flag.
        const auto value = args[++i];
        const auto bad = [&] { return std::unexpected(fmt::format("invalid value for {}: {}", flag, value)); };
        if (flag == "--listen") {
            if (!parse_listen(value, o)) return bad();
        } else if (flag == "--cert") {
            o.cert_file = value;
            have_cert = true;
        } else if (flag == "--key") {
            o.key_file = value;
            have_key = true;
        } else if (flag == "--public-name") {
            // PublicNames silently drops a name that normalizes to nothing; testing it here makes
            // that an error the operator sees. The text is stored as given and normalized again
            // there.
            if (p2p::normalize_relay_host(value).empty()) return bad();
            o.public_names.emplace_back(value);
        } else if (flag == "--access-token-file") {
            o.access_token_file = value;
        } else if (flag == "--stun-port") {
            const auto port = parse_number<std::uint16_t>(value, 0, 65535);
            if (!port) return bad();
            o.stun_port = *port;
        } else if (flag == "--max-clients") {
            const auto n = parse_number<std::size_t>(value, 1, 1'000'000);
            if (!n) return bad();
            o.max_clients = *n;
        } else if (flag == "--login-timeout") {
            const auto s = parse_number<unsigned>(value, 1, 3600);
            if (!s) return bad();
            // Given in whole seconds and kept in milliseconds: 10 becomes 10'000.
            o.login_timeout = std::chrono::seconds(*s);
        } else if (flag == "--handshake-timeout") {
            const auto s = parse_number<unsigned>(value, 1, 3600);
            if (!s) return bad();
            o.handshake_timeout = std::chrono::seconds(*s);
        } else if (flag == "--max-pending-per-source") {
            const auto n = parse_number<std::size_t>(value, 1, 1'000'000);
            if (!n) return bad();
            o.max_pending_per_source = *n;
        } else if (flag == "--max-clients-per-source") {
            const auto n = parse_number<std::size_t>(value, 1, 1'000'000);
            if (!n) return bad();
            o.max_clients_per_source = *n;
        } else if (flag == "--logins-per-source-minute") {
            const auto n = parse_number<unsigned>(value, 1, 1'000'000);
            if (!n) return bad();
            o.logins_per_source_minute = *n;
        } else if (flag == "--total-queue-bytes") {
            // The size_t operand makes the product 64-bit on 64-bit platforms: 64 GiB is
            // 68719476736, far beyond a 32-bit int. The 1 GiB limit of --send-queue-bytes still
            // fits one.
            const auto n = parse_number<std::size_t>(value, 1, std::size_t{64} * 1024 * 1024 * 1024);
            if (!n) return bad();
            o.total_queue_bytes = *n;
        } else if (flag == "--max-message-size") {
            // At least one full-size QUIC datagram behind the frame header.
            const auto n = parse_number<std::size_t>(value, 1500, 16 * 1024 * 1024);
            if (!n) return bad();
            o.max_message_size = *n;
        } else if (flag == "--send-queue-bytes") {
            const auto n = parse_number<std::size_t>(value, 1, 1024 * 1024 * 1024);
            if (!n) return bad();
            o.send_queue_bytes = *n;
        } else {
            // Only --threads can get here, as every other entry of kValueFlags has its own branch.
            // 0 lies outside the range and so can mark a failed parse; one thread per core is had
            // by leaving the flag out.
            o.threads = parse_number<unsigned>(value, 1, 256).value_or(0);
            if (o.threads == 0) return bad();
        }
    }
    if (have_cert != have_key) return std::unexpected("--cert and --key go together");
    // The check above has made have_cert stand for both files. Equal values mean that both
    // certificate sources were given or neither was, and exactly one is needed.
    if (have_cert == o.self_signed) return std::unexpected("give either --cert and --key, or --self-signed");
    return out;
}

}  // namespace quorvi::relay
