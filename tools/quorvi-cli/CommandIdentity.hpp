#pragma once

#include "core/identity/DeviceIdentity.hpp"

#include <optional>
#include <string_view>

#include "tools/quorvi-cli/CliFlags.hpp"

namespace quorvi::cli {

// The device identity of the configuration directory that --config-dir names (else the default
// one), created on first use; nothing, with the reason on stderr, when it cannot be loaded.
std::optional<identity::DeviceIdentity> load_command_identity(const ParsedFlags& flags, std::string_view command);

}  // namespace quorvi::cli
