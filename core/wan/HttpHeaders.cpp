/*
 * Matches header names by lowering the ASCII letters of both sides before comparing them.
 */
#include "core/wan/HttpHeaders.hpp"

#include "core/identity/Text.hpp"

namespace quorvi::wan {

bool header_name_is(std::string_view header_name, std::string_view name) {
    return identity::ascii_lowercase(header_name) == identity::ascii_lowercase(name);
}

}  // namespace quorvi::wan
