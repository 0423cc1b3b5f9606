/*
 * Gathers an icon and a name for each requested window from the callbacks in Sources and returns
 * what it found, keyed by window number. Both icon sources pass through one encoding helper, so a
 * missing, fully transparent or unencodable picture looks the same to captureBatch, which then
 * tries the next source.
 */
#include "app/sharing/LiveDockIconExtractor.hpp"

#include "app/services/IconCompositor.hpp"
#include "app/support/Trim.hpp"

namespace quorvi::app::sharing {
namespace {

std::optional<std::string> encoded(const std::optional<QImage>& image) {
    if (!image || LiveDockIconExtractor::fullyTransparent(*image)) return std::nullopt;
    std::string text = IconCompositor::encodeIconToBase64PNG(image, LiveDockIconExtractor::kIconPixels);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::function<std::optional<std::string>(std::uint32_t)> LiveDockIconExtractor::entryNames(
    platform::WindowServer& windows, platform::Workspace& workspace, std::string locale) {
    // The returned function keeps references to both services, so they must outlive it; the locale
    // is its own copy.
    return [&windows, &workspace, locale = std::move(locale)](std::uint32_t windowID) -> std::optional<std::string> {
        const auto found = windows.snapshot({.onlyWindow = windowID});
        if (found.empty() || found.front().id != windowID) return std::nullopt;
        const auto entries = workspace.desktopEntries();
        const platform::DesktopEntry* entry = platform::desktopEntryOfWindow(found.front(), entries);
        if (!entry) return std::nullopt;
        return platform::localisedName(entry->localisedNames, locale).value_or(entry->name);
    };
}

bool LiveDockIconExtractor::fullyTransparent(const QImage& image) {
    if (image.isNull()) return true;
    if (!image.hasAlphaChannel()) return false;
    // One known 32-bit layout lets each row be read as QRgb, whatever format the image came in.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 0) return false;
    }
    return true;
}

std::map<std::uint32_t, HelperIconResult> LiveDockIconExtractor::captureBatch(
    const std::vector<HelperIconRequest>& requests, const Sources& sources) {
    std::map<std::uint32_t, HelperIconResult> results;
    for (const auto& r : requests) {
        HelperIconResult result;
        if (sources.entryName) {
            if (const auto name = sources.entryName(r.windowID)) {
                const std::string trimmed(trimmedText(*name));
                if (!trimmed.empty()) result.dockTitle = trimmed;
            }
        }
        if (sources.windowIcon) result.iconB64 = encoded(sources.windowIcon(r.windowID));
        // The owner's icon is a fallback for when the window gave no usable one, and needs a
        // positive pid.
        if (!result.iconB64 && sources.ownerIcon && r.pid > 0) result.iconB64 = encoded(sources.ownerIcon(r.pid));
        if (!result.iconB64 && !result.dockTitle) {
            // A repeated window number follows its last request, so a later one that finds nothing
            // also removes the earlier result.
            results.erase(r.windowID);
            continue;
        }
        results[r.windowID] = std::move(result);
    }
    return results;
}

}  // namespace quorvi::app::sharing
