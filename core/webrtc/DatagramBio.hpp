#pragma once

// An OpenSSL BIO that keeps datagram boundaries: every write is one datagram out, every read one
// datagram in. OpenSSL 3.0's memory BIO runs a whole flight together (BIO_s_dgram_mem came in
// 3.2), which a DTLS peer cannot split again.

#include <cstdint>
#include <deque>
#include <vector>

#include <openssl/bio.h>

namespace quorvi::webrtc {

struct DatagramQueues {
    std::deque<std::vector<std::uint8_t>> incoming;
    std::deque<std::vector<std::uint8_t>> outgoing;
};

// A new BIO over `queues`, which must outlive it. Null when OpenSSL cannot allocate one.
BIO* new_datagram_bio(DatagramQueues* queues);

}  // namespace quorvi::webrtc
