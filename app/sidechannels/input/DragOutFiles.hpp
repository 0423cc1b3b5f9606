// What a drag out of a shared window hands over: the regular files its URI list names, or its
// image written to a file of our own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::input {

inline constexpr std::uintmax_t kMaxDraggedFileBytes = 512ull << 20;
inline constexpr std::size_t kMaxDraggedImageBytes = 32u << 20;

// The local files of `uris` ("file:" URIs of this host, percent-encoded) that are regular files of
// 1 byte to 512 MiB, each path once, in order.
std::vector<std::filesystem::path> regularFilesOf(const std::vector<std::string>& uris);

// Writes `png` to "image-<msSinceEpoch>.png" in the folder "dragout" of `privateDir`, which is
// made (0700) when missing and must be ours and closed to others; the file is new (never one that
// exists, nor through a link). Absent when any of that fails.
std::optional<std::filesystem::path> writeDraggedImage(const std::vector<std::uint8_t>& png,
                                                       const std::filesystem::path& privateDir,
                                                       std::int64_t msSinceEpoch);

}  // namespace quorvi::app::input
