// Fuzz target of the connection-string reader. Whatever the text, decoding either fails with a
// ticket error or gives a ticket that encodes to a string decoding to the same ticket, and whose
// candidates can be analysed.

#include "core/wan/QuorviTicket.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvi::wan::QuorviTicket;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ticket = QuorviTicket::decode(text);
    if (!ticket) {
        check(ticket.error().kind() == quorvi::QuorviError::Kind::Wan);
        return 0;
    }
    const auto encoded = ticket->encode();
    check(encoded.has_value());
    const auto again = QuorviTicket::decode(*encoded);
    check(again.has_value() && *again == *ticket);
    const auto candidates = ticket->analyze_candidates();
    check(!candidates.nat_guess.empty());
    return 0;
}
