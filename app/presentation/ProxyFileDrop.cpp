/*
 * Turns a drop's URLs into files to send: regularFiles resolves and filters them, then select
 * splits the result by size, while aimPoint maps the drop position on its own. Nothing is kept
 * between calls.
 */
#include "app/presentation/ProxyFileDrop.hpp"

#include <system_error>

namespace quorvi::app::proxy_file_drop {

std::vector<std::filesystem::path> regularFiles(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path named(url.toLocalFile().toStdString());
        if (!named.is_absolute()) continue;
        std::error_code error;
        // A missing file or a dangling link fails here; the error code keeps that from throwing,
        // so one bad URL costs only itself.
        const auto resolved = std::filesystem::canonical(named, error);
        if (error) continue;
        if (!std::filesystem::is_regular_file(resolved, error) || error) continue;
        files.push_back(resolved);
    }
    return files;
}

AimPoint aimPoint(QPointF at, PointSize bounds, PointSize remote) {
    // At x 200 in a view 800 wide, fx is 0.25; a remote width of 1600 gives 400.
    const double fx = bounds.width > 0 ? at.x() / bounds.width : 0.5;
    const double fy = bounds.height > 0 ? at.y() / bounds.height : 0.5;
    return {static_cast<float>(fx * remote.width), static_cast<float>(fy * remote.height)};
}

Selection select(const std::vector<std::filesystem::path>& files) {
    Selection selection;
    for (const auto& file : files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        // A failed file_size returns the largest value, so the error must be tested first.
        if (!error && size > kMaxFileBytes)
            selection.skipped.push_back(file);
        else
            selection.send.push_back(file);
    }
    return selection;
}

}  // namespace quorvi::app::proxy_file_drop
