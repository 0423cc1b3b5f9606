/*
 * Reads the environment on each call; a value that is not blank is returned as set, untrimmed.
 */
#include "core/identity/WanConfig.hpp"

#include "core/identity/Text.hpp"

#include <cstdlib>

namespace quorvi::identity {

std::string default_coord_url() {
    const char* set = std::getenv(kCoordUrlVariable);
    if (set != nullptr && !is_blank(set)) return set;
    return std::string(kDefaultCoordUrl);
}

}  // namespace quorvi::identity
