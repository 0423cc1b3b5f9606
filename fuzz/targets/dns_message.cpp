// Fuzz target of the multicast DNS message parser: any input is parsed; a message that parses is
// written back (with name compression) and must parse again to the same message.

#include "core/discovery/DnsMessage.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvi::discovery::dns;
    const auto parsed = parse_message(std::span<const std::uint8_t>(data, size));
    if (!parsed) return 0;
    const auto written = write_message(*parsed);
    // Our writer compresses differently from the sender and may need more room; raw data of
    // unknown types is not a name and is copied as it is.
    if (!written) return 0;
    const auto again = parse_message(*written);
    if (!again || !(*again == *parsed)) std::abort();
    return 0;
}
