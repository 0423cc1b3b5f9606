#pragma once

// The command line of quorvi-relay and the limits it sets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::relay {

inline constexpr std::uint16_t kDefaultStunPort = 7842;

struct RelayOptions {
    std::string listen_host = "0.0.0.0";  // an IP address (IPv6 without brackets)
    std::uint16_t listen_port = 443;      // 0: any free port (printed once listening)
    std::string cert_file;
    std::string key_file;
    bool self_signed = false;
    std::vector<std::string> public_names;                  // empty: the certificate's names
    std::string access_token_file;                          // empty: no token required
    std::optional<std::uint16_t> stun_port = kDefaultStunPort;  // none: no STUN responder
    std::size_t max_clients = 4096;                         // WebSocket clients, logged in or logging in
    std::size_t max_clients_per_source = 64;                // of them from one source
    unsigned logins_per_source_minute = 120;                // upgrades of one source, in bursts of as many
    std::chrono::milliseconds login_timeout{10'000};        // from TCP accept to the login's answer
    std::chrono::milliseconds handshake_timeout{3'000};     // from TCP accept to the end of the TLS handshake
    std::size_t max_pending_per_source = 32;                // connections of one source before their HTTP request
    std::size_t max_message_size = 65536;                   // bytes of one WebSocket message
    std::size_t send_queue_bytes = 512 * 1024;              // per client; frames beyond it are dropped
    std::size_t total_queue_bytes = 128 * 1024 * 1024;      // all clients' queues together
    unsigned threads = 0;                                   // 0: one per core
};

enum class RelayCommand { run, help, version };

struct ParsedRelayCommand {
    RelayCommand command = RelayCommand::run;
    RelayOptions options;
};

// The arguments after the program name; on failure a one-line reason.
std::expected<ParsedRelayCommand, std::string> parse_relay_command(std::span<const std::string_view> args);

// The --help text.
std::string relay_usage();

}  // namespace quorvi::relay
