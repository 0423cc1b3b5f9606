/*
 * Loads the device identity for a command, turning a failure into a message on stderr that starts
 * with the command's name.
 */
#include "tools/quorvi-cli/CommandIdentity.hpp"

#include <fmt/format.h>

namespace quorvi::cli {

std::optional<identity::DeviceIdentity> load_command_identity(const ParsedFlags& flags, std::string_view command) {
    // Stays empty without the flag, so the identity code picks the directory.
    std::optional<std::filesystem::path> config_dir;
    if (auto dir = flags.get("--config-dir")) config_dir = *dir;
    auto identity = identity::DeviceIdentity::load_or_create(config_dir, std::nullopt);
    if (!identity) {
        fmt::print(stderr, "{}: cannot load the device identity: {}\n", command, identity.error().to_string());
        return std::nullopt;
    }
    return *std::move(identity);
}

}  // namespace quorvi::cli
