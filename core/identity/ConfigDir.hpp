#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvi::identity {

// File name of the identity inside the configuration directory, and of a damaged one set aside.
inline constexpr std::string_view kIdentityFileName = "identity.json";
inline constexpr std::string_view kCorruptIdentityFileName = "identity.json.corrupt";

// Name of a new device when no name was given and the environment names none.
inline constexpr std::string_view kFallbackDeviceName = "Quorvi-Mac";

// The configuration directory is DeviceIdentity::default_config_dir() (DeviceIdentity.hpp).

// The user's home directory: `HOME` when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// The system's temporary directory (inbox folders live under it).
std::filesystem::path default_cache_dir();

// The name of a new device: `HOSTNAME`, or only when that is unset or not valid UTF-8,
// `COMPUTERNAME`, used untrimmed when not blank; else the system's host name when not blank;
// else "Quorvi-Mac".
std::string default_device_name();

}  // namespace quorvi::identity
