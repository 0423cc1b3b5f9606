#pragma once

// The targets that connect and diagnose take, and the local-network browse that --discover runs
// before either.

#include "core/include/quorvi.h"

#include <string_view>

namespace quorvi::cli {

// A target typed with a colon names an address with a port (a connection string aside); other
// targets (codes, ids, names) go to the core as they are.
bool is_acceptable_target(std::string_view text);

// Browses the local network until the target shows up among the nearby devices, at most 3 s.
void discover_first(QuorviRuntime* runtime, std::string_view target);

}  // namespace quorvi::cli
