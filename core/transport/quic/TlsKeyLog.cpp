#include "core/transport/quic/TlsKeyLog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvi::quic {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_path;  // nothing until first use: then the environment's value

const std::string& path_locked() {
    if (!g_path) {
        const char* env = std::getenv("SSLKEYLOGFILE");
        g_path = env != nullptr ? env : "";
    }
    return *g_path;
}

std::span<const unsigned char> bytes(const gnutls_datum_t& d) { return {d.data, d.size}; }

int write_key_log(gnutls_session_t session, const char* label, const gnutls_datum_t* secret) {
    gnutls_datum_t client_random{};
    gnutls_datum_t server_random{};
    gnutls_session_get_random(session, &client_random, &server_random);
    const std::string line = fmt::format("{} {:02x} {:02x}\n", label, fmt::join(bytes(client_random), ""),
                                         fmt::join(bytes(*secret), ""));
    std::lock_guard lock(g_mutex);
    const std::string& path = path_locked();
    if (path.empty()) return 0;
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    return 0;
}

}  // namespace

void set_tls_key_log_file(std::string path) {
    std::lock_guard lock(g_mutex);
    g_path = std::move(path);
}

namespace detail {

void install_key_log(gnutls_session_t session) { gnutls_session_set_keylog_function(session, write_key_log); }

}  // namespace detail

}  // namespace quorvi::quic
