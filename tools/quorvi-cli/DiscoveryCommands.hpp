#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// browse [--interface NAME]... [--own-id ID] [--seconds N]: browses the local network for Quorvi
// devices and prints the list of peers (a JSON array of peer objects) each time it changes, one
// line per change, until SIGINT or SIGTERM (or N seconds).
int browse_command(std::span<const std::string_view> args);

// advertise --id ID [--name NAME] [--os OS] [--port N] [--code CODE] [--pk KEY]
//           [--interface NAME]... [--seconds N]:
// advertises a device until SIGINT or SIGTERM (or N seconds), then withdraws it.
int advertise_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
