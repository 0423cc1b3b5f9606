#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>
#include <ngtcp2/ngtcp2.h>

namespace quorvi::quic::detail {

class EndpointCore;

// One attempt as the endpoint keeps it: a copy of the client's first Initial and what the
// handshake gate decided about it. Fixed at creation except for the strand-only fields below.
struct AttemptCore {
    std::shared_ptr<EndpointCore> endpoint;
    std::vector<std::uint8_t> initial;
    sockaddr_storage remote{};
    socklen_t remote_length = 0;
    boost::asio::ip::udp::endpoint remote_endpoint;
    // The address the Initial was sent to (length 0: unknown); the connection answers from it.
    sockaddr_storage local{};
    socklen_t local_length = 0;
    std::uint32_t version = 0;
    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    bool validated = false;
    ngtcp2_cid original_dcid{};
    ngtcp2_tstamp deadline = 0;

    // Strand only.
    bool handed_out = false;
    // Empty while undecided; afterwards what a later `accept` fails with.
    std::string ended;
};

// What the application holds: an attempt whose last handle goes undecided is refused.
class AttemptHandle {
public:
    explicit AttemptHandle(std::shared_ptr<AttemptCore> core) : core(std::move(core)) {}
    ~AttemptHandle();
    AttemptHandle(const AttemptHandle&) = delete;
    AttemptHandle& operator=(const AttemptHandle&) = delete;
    const std::shared_ptr<AttemptCore> core;
};

}  // namespace quorvi::quic::detail
