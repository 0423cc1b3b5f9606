/*
 * Makes the two kinds of access code from random_below, which supplies a number below its
 * argument: a padded decimal PIN, and a text of independently drawn symbols in which repeats are
 * possible.
 */
#include "core/identity/AccessCode.hpp"

#include "core/identity/Random.hpp"

#include <fmt/format.h>

namespace quorvi::identity {

// Six is a minimum width: 42 gives "000042", while 1000000 would give seven digits, hence the
// bound on `value`.
std::string format_pairing_pin(std::uint32_t value) { return fmt::format("{:06}", value); }

std::string generate_pairing_pin() { return format_pairing_pin(random_below(1000000)); }

std::string generate_strong_access_code() {
    std::string code;
    code.reserve(kStrongAccessCodeLength);
    for (std::size_t i = 0; i < kStrongAccessCodeLength; ++i) {
        code.push_back(kStrongAccessCodeAlphabet[random_below(
            static_cast<std::uint32_t>(kStrongAccessCodeAlphabet.size()))]);
    }
    return code;
}

}  // namespace quorvi::identity
