// Why a folder the application keeps its files in cannot serve: it is not a folder, or it cannot be
// made or written (permission, a read-only file system, no space left).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvi::app {

// Makes `folder` (and its parents) when missing, then writes and removes a small file in it; the
// reason in a few words ("not a folder", "permission denied", "no space left on the device",
// "read-only file system", else the system's text), or nothing when the folder serves.
std::optional<std::string> whyFolderUnusable(const std::filesystem::path& folder);

}  // namespace quorvi::app
