// The core's inbox, where every received file lands (one folder per file), and the check that a
// path a peer's event names is really one of those files.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvi::app {

// "$XDG_RUNTIME_DIR/quorvi-inbox" when that variable is absolute, else
// "~/.cache/quorvi/quorvi-inbox", as the core chooses it; nothing without a home.
std::optional<std::filesystem::path> receivedFilesInbox();

// The file's resolved path when `path` is absolute, names no symbolic link itself, and resolves
// to a regular file strictly inside the inbox (itself resolved); nothing otherwise.
std::optional<std::filesystem::path> resolveInboxFile(const std::filesystem::path& path,
                                                      const std::filesystem::path& inbox);

}  // namespace quorvi::app
