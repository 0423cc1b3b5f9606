// Fuzz target of a QUIC server endpoint's first-packet handling: each input is one datagram sent
// to a listening server endpoint (loopback, IPv4) from an address it has never heard of, as
// an attacker's first packet would arrive.
//
// The endpoint runs on its own thread for the whole process. After each input a probe follows:
// a 1200-byte long-header packet of an unknown version, which the endpoint answers with version
// negotiation. Packets are handled in order, so once that answer arrives the input has been
// handled (a crash or a library assertion would have ended the process). Only QUIC version 1 may
// create server state: after a long-header input of any other version the endpoint must hold no
// more connections than before. Handshakes started by valid Initials are dropped after 200 ms,
// so they do not pile up over a long run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/transport/quic/QuicEndpoint.hpp"

namespace {

using namespace quorvi::quic;

void check(bool ok) {
    if (!ok) std::abort();
}

// A throwaway self-signed certificate for the server.
std::shared_ptr<const TlsCredentials> make_credentials() {
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    check(gnutls_x509_privkey_init(&key) == 0);
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) ==
          0);
    check(gnutls_x509_crt_init(&crt) == 0);
    const unsigned char serial = 1;
    const std::time_t now = std::time(nullptr);
    check(gnutls_x509_crt_set_version(crt, 3) == 0);
    check(gnutls_x509_crt_set_serial(crt, &serial, 1) == 0);
    check(gnutls_x509_crt_set_activation_time(crt, now - 60) == 0);
    check(gnutls_x509_crt_set_expiration_time(crt, now + 86400) == 0);
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "fuzz", 4) == 0);
    check(gnutls_x509_crt_set_key(crt, key) == 0);
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0) == 0);
    gnutls_datum_t cert_der{}, key_der{};
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &cert_der) == 0);
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_DER, &key_der) == 0);
    auto creds = TlsCredentials::load(std::span(cert_der.data, cert_der.size), std::span(key_der.data, key_der.size),
                                      EncodingFormat::Der);
    gnutls_free(cert_der.data);
    gnutls_free(key_der.data);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    check(creds.has_value());
    return *creds;
}

class Harness {
public:
    Harness() : work_(io_.get_executor()) {
        EndpointConfig ec;
        ec.local = {boost::asio::ip::make_address("127.0.0.1"), 0};
        ServerConfig server;
        server.credentials = make_credentials();
        server.alpn = {"quorvi/1"};
        server.handshakes.timeout = std::chrono::milliseconds(200);
        ec.server = std::move(server);
        auto ep = Endpoint::bind(io_.get_executor(), std::move(ec));
        check(ep.has_value());
        endpoint_ = *std::move(ep);
        thread_ = std::thread([this] { io_.run(); });

        sockaddr_in& to = to_;
        to.sin_family = AF_INET;
        to.sin_port = htons(endpoint_.local_address().port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        check(sender_ >= 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(sender_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0);

        probe_.assign(1200, 0);
        // Long header, unknown version, an 8-byte destination ID ("prob" and the probe's number),
        // no source ID.
        const std::uint8_t header[] = {0xc0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 'p', 'r', 'o', 'b', 0, 0, 0, 0, 0};
        std::memcpy(probe_.data(), header, sizeof(header));
    }

    void feed(const std::uint8_t* data, std::size_t size) {
        const std::size_t before = endpoint_.connection_count();
        exchange(data, size);
        const bool other_version = size >= 5 && (data[0] & 0x80) != 0 && std::memcmp(data + 1, "\0\0\0\1", 4) != 0;
        if (other_version) check(endpoint_.connection_count() <= before);
    }

private:
    void exchange(const std::uint8_t* data, std::size_t size) {
        // The probe's connection ID tells its answer apart from anything the input provoked.
        ++probes_;
        std::memcpy(probe_.data() + 10, &probes_, sizeof(probes_));
        send(data, size);
        send(probe_.data(), probe_.size());
        std::uint8_t buf[65536];
        for (;;) {
            pollfd p{sender_, POLLIN, 0};
            check(poll(&p, 1, 10'000) == 1);  // the endpoint no longer answers: it hangs
            const ssize_t n = recv(sender_, buf, sizeof(buf), 0);
            // Version negotiation (version 0) echoes the probe's destination ID as its source ID.
            if (n < 7 || std::memcmp(buf + 1, "\0\0\0\0", 4) != 0) continue;
            const std::size_t scid = 5 + 1 + buf[5];
            if (scid + 1 + 8 > static_cast<std::size_t>(n) || buf[scid] != 8) continue;
            if (std::memcmp(buf + scid + 1 + 4, &probes_, sizeof(probes_)) == 0) return;
        }
    }

    void send(const std::uint8_t* data, std::size_t size) {
        sendto(sender_, data, size, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    Endpoint endpoint_;
    std::thread thread_;
    sockaddr_in to_{};
    int sender_ = -1;
    std::vector<std::uint8_t> probe_;
    std::uint32_t probes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Lives for the whole process: the endpoint thread is never joined.
    static auto* harness = new Harness();
    harness->feed(data, size);
    return 0;
}
