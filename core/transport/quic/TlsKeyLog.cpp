/*
 * Appends TLS session secrets to a key log file through a callback that install_key_log sets on a
 * session. The path comes from set_tls_key_log_file or, if that was not called before first use,
 * from the environment. One mutex guards the path and the writing, so lines from different threads
 * do not mix.
 */
#include "core/transport/quic/TlsKeyLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// The caller must hold g_mutex. The environment is read at most once; later changes to it have no
// effect.
const std::string& path_locked() {
    if (!g_path) {
        const char* env = std::getenv("SSLKEYLOGFILE");
        g_path = env != nullptr ? env : "";
    }
    return *g_path;
}

std::span<const unsigned char> bytes(const gnutls_datum_t& d) { return {d.data, d.size}; }

int write_key_log(gnutls_session_t session, const char* label, const gnutls_datum_t* secret) {
    std::lock_guard lock(g_mutex);
    const std::string& path = path_locked();
    if (path.empty()) return 0;
    gnutls_datum_t client_random{};
    gnutls_datum_t server_random{};
    gnutls_session_get_random(session, &client_random, &server_random);
    const std::string line = fmt::format("{} {:02x} {:02x}\n", label, fmt::join(bytes(client_random), ""),
                                         fmt::join(bytes(*secret), ""));
    // The file holds session secrets: created owner-only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Returns 0 here as on every other path, so a log that cannot be written does not report an
    // error to GnuTLS.
    if (fd < 0) return 0;
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        // A signal may interrupt the write before any byte is taken; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A write may take only part of the line, so the loop continues with the rest.
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return 0;
}

}  // namespace

// Lines logged from now on go to the new path, because the file is opened anew for each line.
void set_tls_key_log_file(std::string path) {
    std::lock_guard lock(g_mutex);
    g_path = std::move(path);
}

namespace detail {

void install_key_log(gnutls_session_t session) { gnutls_session_set_keylog_function(session, write_key_log); }

}  // namespace detail

}  // namespace quorvi::quic
