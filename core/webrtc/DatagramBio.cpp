/*
 * Implements an OpenSSL BIO whose writes append one vector to an outgoing queue and whose reads
 * take one vector from an incoming queue. The queues belong to the caller and are reached through
 * the BIO's data pointer; freeing the BIO leaves them alone. An empty incoming queue is reported
 * as a retry, not as the end of the stream.
 */
#include "core/webrtc/DatagramBio.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quorvi::webrtc {
namespace {

DatagramQueues* queues_of(BIO* bio) { return static_cast<DatagramQueues*>(BIO_get_data(bio)); }

int bio_write(BIO* bio, const char* data, int len) {
    if (len < 0) return -1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    queues_of(bio)->outgoing.emplace_back(bytes, bytes + len);
    return len;
}

int bio_read(BIO* bio, char* out, int len) {
    BIO_clear_retry_flags(bio);
    auto& incoming = queues_of(bio)->incoming;
    if (incoming.empty()) {
        // The retry flag makes SSL_get_error report SSL_ERROR_WANT_READ; a bare -1 would look like
        // a fatal I/O error.
        BIO_set_retry_read(bio);
        return -1;
    }
    // A datagram longer than the buffer is cut, as a datagram socket would.
    const auto n = std::min(static_cast<std::size_t>(std::max(len, 0)), incoming.front().size());
    // With len 500 and a datagram of 1200 bytes, 500 are copied and the pop drops the other 700.
    std::memcpy(out, incoming.front().data(), n);
    incoming.pop_front();
    return static_cast<int>(n);
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: {
        const auto& incoming = queues_of(bio)->incoming;
        // Only the next datagram counts, not the queue's total, since one read never returns more
        // than that.
        return incoming.empty() ? 0 : static_cast<long>(incoming.front().size());
    }
    case BIO_CTRL_WPENDING: return 0;
    default: return 0;  // MTU queries, peer addresses, timeouts: the engine handles them itself
    }
}

int bio_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* datagram_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvi datagram queues");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* new_datagram_bio(DatagramQueues* queues) {
    BIO_METHOD* method = datagram_method();
    if (!method) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio) BIO_set_data(bio, queues);
    return bio;
}

}  // namespace quorvi::webrtc
