// Decoding clipboard pictures under a memory bound: a picture whose header claims more pixels than
// the bound is refused before any pixel memory is taken.
#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvi::app::clipboard {

// The most memory one decoded picture may take, in MiB (a 8K RGBA picture needs 127).
inline constexpr int kPictureAllocationLimitMiB = 256;

// The first picture of the bytes or the file; nothing when it does not decode.
std::optional<QImage> readPicture(std::string_view bytes);
std::optional<QImage> readPictureFile(const std::filesystem::path& file);

}  // namespace quorvi::app::clipboard
