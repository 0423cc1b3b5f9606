#pragma once

// How the id and file name a peer gives a file become names inside the inbox. Nothing the peer
// sends reaches the file system without passing through these.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvi::session::files {

// At most this many letters and digits of a blob id name its folder.
inline constexpr std::size_t kSafeIdMaxChars = 64;
// A file name longer than this (in bytes) is shortened, so that its part file, "." + name +
// ".part", stays within the 255 bytes a file name may have.
inline constexpr std::size_t kFileNameMaxBytes = 240;

// The ASCII letters and digits of the id, in order, at most the first 64; "blob" when none.
std::string safe_blob_id(std::string_view blob_id);

// The last part of a '/'-separated name, leaving out empty parts and "."; "file.bin" when none is
// left or the last one is "..". Control characters (U+0000 to U+001F, U+007F to U+009F) become
// '_'; a name over 240 bytes is cut at a character boundary, keeping an extension of up to 32
// bytes. Everything else stays: spaces, backslashes, a leading dot. The input is UTF-8.
std::string safe_file_name(std::string_view filename);

// The name of the part file that receives the content: "." + file name + ".part".
std::string part_file_name(std::string_view file_name);

}  // namespace quorvi::session::files
