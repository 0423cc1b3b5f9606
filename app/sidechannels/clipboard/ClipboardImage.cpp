/*
 * Brings a picture from the pasteboard or from a file into PNG or JPEG bytes within the size
 * limits. Both entry points pass PNG data on to compressIfNeeded, which decides between PNG and
 * JPEG; other formats are decoded and encoded as PNG first. JPEG data within the limit is passed
 * on without re-encoding.
 */
#include "app/sidechannels/clipboard/ClipboardImage.hpp"

#include "app/sidechannels/clipboard/ClipboardHashes.hpp"
#include "app/sidechannels/clipboard/PictureReading.hpp"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quorvi::app::clipboard {
namespace {

std::optional<ImageResult> asPng(const QImage& picture) {
    auto png = encodePicture(picture, "PNG");
    if (!png) return std::nullopt;
    // Handing the decoded picture along saves decoding the new PNG again if it has to become a
    // JPEG.
    return compressIfNeeded(std::move(*png), picture);
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    QFile input(QString::fromStdString(file.string()));
    if (!input.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asks for one byte above the limit, so a file that grew after its size was checked is noticed
    // and refused rather than cut off.
    QByteArray bytes = input.read(static_cast<qint64>(kMaxImageBytes) + 1);
    if (bytes.size() > static_cast<qsizetype>(kMaxImageBytes)) return std::nullopt;
    return bytes.toStdString();
}

}  // namespace

std::optional<std::string> encodePicture(const QImage& picture, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, format, quality)) return std::nullopt;
    return out.toStdString();
}

std::optional<ImageResult> compressIfNeeded(std::string png, const std::optional<QImage>& decoded) {
    if (png.size() <= kMaxPlainPngBytes) return ImageResult{kPngType, std::move(png)};
    // Decoding happens only here, for a large PNG whose picture the caller did not supply.
    const std::optional<QImage> picture = decoded ? decoded : readPicture(png);
    if (picture) {
        auto jpeg = encodePicture(*picture, "JPEG", kJpegQuality);
        if (jpeg && !jpeg->empty() && jpeg->size() <= kMaxImageBytes) return ImageResult{kJpegType, std::move(*jpeg)};
    }
    // Reached when no usable JPEG came out: an 8 MiB PNG is then sent as it is, a 14 MiB one gives
    // nothing.
    if (png.size() > kMaxImageBytes) return std::nullopt;
    return ImageResult{kPngType, std::move(png)};
}

std::optional<ImageResult> extractImage(const platform::Pasteboard& pasteboard) {
    if (auto png = pasteboard.data(kPngType); png && !png->empty()) return compressIfNeeded(std::move(*png));
    // A JPEG above the limit is passed over, and the search goes on with the types below.
    if (auto jpeg = pasteboard.data(kJpegType); jpeg && !jpeg->empty() && jpeg->size() <= kMaxImageBytes)
        return ImageResult{kJpegType, std::move(*jpeg)};
    for (const char* type : {kTiffType, "image/bmp", "image/webp"}) {
        const auto other = pasteboard.data(type);
        if (!other || other->empty()) continue;
        const auto picture = readPicture(*other);
        // The first type that holds data decides; if it does not decode, later types are not
        // tried.
        if (!picture) return std::nullopt;
        return asPng(*picture);
    }
    return std::nullopt;
}

std::optional<ImageResult> loadImageFileIfSupported(const std::filesystem::path& file) {
    if (!hasImageExtension(file)) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size < 1 || size > kMaxImageBytes) return std::nullopt;
    std::string extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png" || extension == ".jpg" || extension == ".jpeg") {
        if (auto bytes = readWhole(file); bytes && !bytes->empty()) {
            if (extension == ".png") return compressIfNeeded(std::move(*bytes));
            return ImageResult{kJpegType, std::move(*bytes)};
        }
    }
    // PNG and JPEG files whose bytes could not be read whole, or came back empty, also end up
    // here.
    const auto picture = readPictureFile(file);
    if (!picture) return std::nullopt;
    return asPng(*picture);
}

}  // namespace quorvi::app::clipboard
