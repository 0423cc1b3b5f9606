// Where the application keeps its files, by the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvi::app::xdg {

// The user's home: $HOME, else the password database's entry.
std::optional<std::filesystem::path> home();

// $XDG_CONFIG_HOME (absolute values only), else ~/.config. Nothing without a home.
std::optional<std::filesystem::path> configHome();
std::optional<std::filesystem::path> stateHome();  // $XDG_STATE_HOME, else ~/.local/state
std::optional<std::filesystem::path> dataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::optional<std::filesystem::path> cacheHome();  // $XDG_CACHE_HOME, else ~/.cache

// The application's configuration folder, beside the core's identity.json: $QUORVI_CONFIG_DIR
// when set and not blank, else <configHome>/quorvi.
std::filesystem::path configDir();
// <configDir>/settings.json
std::filesystem::path settingsFile();
// <stateHome>/quorvi: the log files.
std::filesystem::path logDir();

// The private folder for temporary files: $XDG_RUNTIME_DIR/quorvi, created 0700 and accepted only
// when it is a real directory (no link) owned by this user with no access for others; else a new
// folder made by mkdtemp under the system's temporary folder (0700), once per process. Nothing
// when neither can be made.
std::optional<std::filesystem::path> privateTempDir();

// Whether `dir` is a directory, not a symbolic link, owned by this user, closed to group and
// others.
bool isPrivateDir(const std::filesystem::path& dir);

}  // namespace quorvi::app::xdg
