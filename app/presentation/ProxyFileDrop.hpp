// Files dropped on a proxy window: which of the dragged URLs are local regular files, the point in
// the remote window they are aimed at, and which of them are small enough to send.
#pragma once

#include "app/presentation/ProxyWindowGeometry.hpp"

#include <QList>
#include <QPointF>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvi::app::proxy_file_drop {

// A file above this many bytes is not sent; one of exactly this size is.
constexpr std::uint64_t kMaxFileBytes = 536870912;

// The local regular files the URLs name, links followed to their targets, in the URLs' order.
// Folders, missing files, devices and anything not a local file are left out.
std::vector<std::filesystem::path> regularFiles(const QList<QUrl>& urls);

struct AimPoint {
    float x = 0;
    float y = 0;
    bool operator==(const AimPoint&) const = default;
};

// The remote point under `at` (top-left origin, y down) of a view of `bounds` showing a remote
// window of `remote` points; the middle along an axis the view has no extent on.
AimPoint aimPoint(QPointF at, PointSize bounds, PointSize remote);

struct Selection {
    std::vector<std::filesystem::path> send;
    std::vector<std::filesystem::path> skipped;  // above the limit
};

// The files to send and those skipped as too large; a file whose size cannot be read is sent.
Selection select(const std::vector<std::filesystem::path>& files);

}  // namespace quorvi::app::proxy_file_drop
