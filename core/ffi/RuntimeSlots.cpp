/*
 * Defines HostEndpointSlot's special members where quic::Endpoint is complete, as unique_ptr's
 * deleter requires.
 */
#include "core/ffi/RuntimeSlots.hpp"

#include "core/transport/quic/QuicEndpoint.hpp"

namespace quorvi::ffi {

HostEndpointSlot::HostEndpointSlot() = default;
HostEndpointSlot::~HostEndpointSlot() = default;

}  // namespace quorvi::ffi
