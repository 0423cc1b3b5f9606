/*
 * Runs a DTLS session without touching a socket: datagrams handed in reach OpenSSL through the
 * incoming queue, and what OpenSSL writes waits in the outgoing queue for poll_datagram. advance
 * does the work behind both start and handle_datagram: the handshake, then the fingerprint check,
 * then reading application data into received_. Once closed_ is set it stays set, and further
 * input is ignored. The caller drains the poll methods after its calls and uses timeout_remaining
 * to know when handle_timeout is due.
 */
#include "core/webrtc/DtlsTransport.hpp"

#include <openssl/err.h>

namespace quorvi::webrtc {
namespace {

constexpr long kMtu = 1200;
// Bounds both the datagrams waiting for OpenSSL and the decrypted messages not yet polled; beyond
// it new ones are dropped, which users of an unreliable transport must expect anyway.
constexpr std::size_t kMaxQueuedDatagrams = 256;

std::string ssl_error_text(std::string_view what) {
    std::string text(what);
    while (const auto code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return text;
}

// Any chain is accepted here: the peer is known by its certificate's fingerprint alone, which is
// compared once the handshake is done.
int accept_any_chain(int, X509_STORE_CTX*) { return 1; }

}  // namespace

std::expected<std::unique_ptr<DtlsTransport>, std::string> DtlsTransport::create(
    const DtlsCertificate& certificate, DtlsRole role, const CertificateFingerprint& peer_fingerprint) {
    std::unique_ptr<DtlsTransport> t(new DtlsTransport());
    t->peer_fingerprint_ = peer_fingerprint;
    // An older error left on this thread's queue would otherwise show up in the text of a failure
    // here.
    ERR_clear_error();
    t->ctx_ = SSL_CTX_new(DTLS_method());
    if (!t->ctx_) return std::unexpected(ssl_error_text("DTLS context"));
    // The cipher suites authenticate with ECDSA, so they need an EC key such as the P-256 one that
    // DtlsCertificate generates.
    bool ok = SSL_CTX_set_min_proto_version(t->ctx_, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(t->ctx_, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_use_certificate(t->ctx_, certificate.certificate()) == 1 &&
              SSL_CTX_use_PrivateKey(t->ctx_, certificate.key()) == 1 &&
              SSL_CTX_set_cipher_list(t->ctx_, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                               "ECDHE-ECDSA-CHACHA20-POLY1305") == 1 &&
              SSL_CTX_set1_groups_list(t->ctx_, "X25519:P-256:P-384") == 1;
    if (!ok) return std::unexpected(ssl_error_text("DTLS configuration"));
    // With these flags a server asks for the client's certificate and fails without one; otherwise
    // there would be no fingerprint to compare.
    SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_chain);
    // Read-ahead asks for as much as the buffer holds; the BIO drops whatever a short read leaves
    // of a datagram.
    SSL_CTX_set_read_ahead(t->ctx_, 1);
    t->ssl_ = SSL_new(t->ctx_);
    if (!t->ssl_) return std::unexpected(ssl_error_text("DTLS session"));
    // The BIO keeps the address of queues_, which stays valid because the object lives on the heap
    // and is never copied.
    BIO* bio = new_datagram_bio(&t->queues_);
    if (!bio) return std::unexpected(ssl_error_text("DTLS datagram BIO"));
    // Each of the two setters below takes over one reference, so a single BIO used for both
    // directions needs a second one.
    BIO_up_ref(bio);
    SSL_set0_rbio(t->ssl_, bio);
    SSL_set0_wbio(t->ssl_, bio);
    // The datagram BIO answers MTU queries with 0, so the queries are turned off and the size is
    // set by hand.
    SSL_set_options(t->ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(t->ssl_, kMtu);
    DTLS_set_link_mtu(t->ssl_, kMtu);
    if (role == DtlsRole::Client) SSL_set_connect_state(t->ssl_);
    else SSL_set_accept_state(t->ssl_);
    return t;
}

DtlsTransport::~DtlsTransport() {
    // This releases the BIO as well, while queues_ still exists: members are destroyed only after
    // the destructor's body.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

std::expected<void, std::string> DtlsTransport::start() {
    started_ = true;
    return advance();
}

std::expected<void, std::string> DtlsTransport::advance() {
    if (closed_) return {};
    // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a harmless
    // wait into a fatal result.
    ERR_clear_error();
    if (!connected_) {
        const int rc = SSL_do_handshake(ssl_);
        if (rc != 1) {
            const int error = SSL_get_error(ssl_, rc);
            // The handshake merely waits for the peer's next datagram; any flight of ours is
            // already in the outgoing queue.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {};
            closed_ = true;
            return std::unexpected(ssl_error_text("DTLS handshake failed"));
        }
        X509* peer = SSL_get1_peer_certificate(ssl_);
        if (!peer) {
            closed_ = true;
            return std::unexpected("DTLS peer sent no certificate");
        }
        const auto fingerprint = certificate_fingerprint(peer);
        X509_free(peer);
        // The handshake proved that the peer holds the key of this certificate, and the comparison
        // ties it to the expected peer. connected_ is set only afterwards, so no application data
        // is read or sent before the match.
        if (!fingerprint || *fingerprint != peer_fingerprint_) {
            closed_ = true;
            return std::unexpected("DTLS peer certificate does not match the fingerprint of the offer");
        }
        connected_ = true;
    }
    // One datagram may carry several records, so reading goes on until OpenSSL asks for more
    // input.
    while (true) {
        const int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
        if (n > 0) {
            // When the queue is full the message is dropped, but the loop still has to drain
            // OpenSSL.
            if (received_.size() < kMaxQueuedDatagrams) received_.emplace_back(read_buffer_.begin(), read_buffer_.begin() + n);
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {};
        closed_ = true;
        // The peer's close_notify is an orderly end: the transport closes without reporting an
        // error.
        if (error == SSL_ERROR_ZERO_RETURN) return {};
        return std::unexpected(ssl_error_text("DTLS read failed"));
    }
}

std::expected<void, std::string> DtlsTransport::handle_datagram(std::span<const std::uint8_t> datagram) {
    if (closed_) return {};
    if (queues_.incoming.size() >= kMaxQueuedDatagrams) return {};
    queues_.incoming.emplace_back(datagram.begin(), datagram.end());
    // A server may get its first datagram without start having been called; its retransmission
    // timer is served only once this is set.
    started_ = true;
    return advance();
}

std::expected<void, std::string> DtlsTransport::handle_timeout() {
    if (closed_ || connected_ || !started_) return {};
    ERR_clear_error();
    // The call returns 0 when the timer is not yet due, so an early call does no harm. A
    // retransmitted flight lands in the outgoing queue.
    if (DTLSv1_handle_timeout(ssl_) < 0) {
        closed_ = true;
        return std::unexpected(ssl_error_text("DTLS handshake timed out"));
    }
    return {};
}

std::optional<std::chrono::microseconds> DtlsTransport::timeout_remaining() const {
    if (closed_ || connected_ || !started_) return std::nullopt;
    timeval left{};
    if (DTLSv1_get_timeout(ssl_, &left) != 1) return std::nullopt;
    return std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
}

std::expected<void, std::string> DtlsTransport::send(std::span<const std::uint8_t> data) {
    if (!connected_ || closed_) return std::unexpected("DTLS is not connected");
    ERR_clear_error();
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    // The BIO takes whole datagrams and never asks to retry a write, so a short count is treated
    // as a failure.
    if (n != static_cast<int>(data.size())) return std::unexpected(ssl_error_text("DTLS write failed"));
    return {};
}

std::optional<std::vector<std::uint8_t>> DtlsTransport::poll_datagram() {
    if (queues_.outgoing.empty()) return std::nullopt;
    auto datagram = std::move(queues_.outgoing.front());
    queues_.outgoing.pop_front();
    return datagram;
}

// Does not look at closed_, so messages that arrived before the end can still be fetched.
std::optional<std::vector<std::uint8_t>> DtlsTransport::poll_received() {
    if (received_.empty()) return std::nullopt;
    auto data = std::move(received_.front());
    received_.pop_front();
    return data;
}

}  // namespace quorvi::webrtc
