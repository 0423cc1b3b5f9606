// Application icons as the host sends them: Base64 text of a PNG, decoded strictly and within
// bounds, since the text comes from the peer.
#pragma once

#include <QImage>

#include <optional>
#include <string>

namespace quorvi::app {

// Bounds of one icon: its text, and the picture it may declare.
inline constexpr std::size_t kMaxIconTextBytes = 2u << 20;
inline constexpr int kMaxIconSide = 1024;

// The picture of a standard-alphabet Base64 text (no other characters), when the text is within
// its bound and the data are an image no larger than kMaxIconSide each way; nothing otherwise.
std::optional<QImage> decodeIconText(const std::optional<std::string>& text);

// The picture as PNG bytes (empty for a null picture).
std::string pngBytes(const QImage& image);

}  // namespace quorvi::app
