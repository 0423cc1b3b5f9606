// The check that a path a peer's event names is really a file the core received into its inbox
// (one folder per file).
#pragma once

#include <filesystem>
#include <optional>

namespace quorvi::app {

// The file's resolved path when `path` is absolute, names no symbolic link itself, and resolves
// to a regular file strictly inside the inbox (itself resolved); nothing otherwise.
std::optional<std::filesystem::path> resolveInboxFile(const std::filesystem::path& path,
                                                      const std::filesystem::path& inbox);

}  // namespace quorvi::app
