/*
 * Judges whether a string is a web address: byte checks first, then a strict Qt parse.
 */
#include "app/platform/UrlOpener.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>

namespace quorvi::app::platform {

bool isWebUrl(std::string_view url) {
    if (url.empty() || url.front() == '-') return false;
    // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, and refused
    // as control characters.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme();
    return (scheme == "https" || scheme == "http") && !parsed.host().isEmpty();
}

}  // namespace quorvi::app::platform
