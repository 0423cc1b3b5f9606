// Replacing a file's contents all at once: a reader sees the old file or the new one, never a part.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvi::app {

// Writes `text` to a temporary file beside `file` (mode 0600), flushes it to disk and renames it
// over `file`, creating the missing parent folders first. False (and `file` untouched) on failure.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvi::app
