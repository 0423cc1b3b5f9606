// Content hashes of clipboard items: the same text, picture or files are recognised on both sides
// of a session, whatever path, pasteboard or picture encoding they took on the way.
#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::clipboard {

// The most bytes read of one file for its hash: this much from its start and as much from its end.
inline constexpr std::uintmax_t kFileHashPiece = 1'048'576;

// SHA-256 of `prefix` followed by `data`, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view prefix, std::string_view data);

// The picture drawn smooth into 64 x 64 premultiplied RGBA with each byte's low three bits cleared,
// hashed after its original size: the same picture after a lossless re-encoding has one hash.
// Nothing for an empty picture.
std::optional<std::string> canonicalPixelHash(const QImage& picture);
// The first picture of encoded bytes or of a file; nothing when it does not decode (or would need
// more memory than a picture reader is allowed).
std::optional<std::string> pixelHashOfBytes(std::string_view bytes);
std::optional<std::string> pixelHashOfFile(const std::filesystem::path& file);

// A file by size, its first and its last MiB; an empty or unreadable file by name and size.
std::string singleFileContentHash(const std::filesystem::path& file);
// Files by content, whatever their order, names or folders.
std::string fileListContentHash(const std::vector<std::filesystem::path>& files);

// The file name extensions of pictures, in lower case.
bool hasImageExtension(const std::filesystem::path& file);
// Exactly one file, a picture by its extension.
bool isSingleImageFile(const std::vector<std::filesystem::path>& files);

// A file in a clipboard manager's cache (or in our own inbox): the manager republishes a picture
// it stored as such a file.
bool looksLikeClipboardManagerCacheFile(const std::filesystem::path& file);

}  // namespace quorvi::app::clipboard
