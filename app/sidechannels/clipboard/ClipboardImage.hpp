// A clipboard picture in the bounded form it travels in: PNG, or JPEG when the PNG is large.
#pragma once

#include "app/platform/Pasteboard.hpp"

#include <QImage>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvi::app::clipboard {

// The most bytes of a picture sent or hashed, and of a picture file loaded.
inline constexpr std::size_t kMaxImageBytes = 12'582'912;
// A PNG above this size is sent as JPEG when that is small enough.
inline constexpr std::size_t kMaxPlainPngBytes = 5'242'880;
inline constexpr int kJpegQuality = 88;

// The clipboard's picture types: PNG, JPEG and the others, which are sent converted to PNG.
inline constexpr const char* kPngType = "image/png";
inline constexpr const char* kJpegType = "image/jpeg";
inline constexpr const char* kTiffType = "image/tiff";

struct ImageResult {
    std::string mimeType;
    std::string bytes;

    bool operator==(const ImageResult&) const = default;
};

// The picture encoded in a Qt image format ("PNG", "JPEG"); nothing when that fails.
std::optional<std::string> encodePicture(const QImage& picture, const char* format, int quality = -1);
// The PNG as it is up to 5 MiB; above, the picture (`decoded`, else the PNG decoded) as JPEG when
// that fits 12 MiB, else the PNG when that does; else nothing.
std::optional<ImageResult> compressIfNeeded(std::string png, const std::optional<QImage>& decoded = std::nullopt);
// The clipboard's picture: its PNG, else its JPEG (up to 12 MiB), else its TIFF (or BMP or WebP)
// as PNG. A PNG that cannot be made small enough stops the search.
std::optional<ImageResult> extractImage(const platform::Pasteboard& pasteboard);
// A picture file of 1 byte to 12 MiB: PNG and JPEG as they are (the PNG compressed), any other
// picture as PNG.
std::optional<ImageResult> loadImageFileIfSupported(const std::filesystem::path& file);

}  // namespace quorvi::app::clipboard
