/*
 * Turns icon text into a picture and a picture into PNG bytes, testing the text's length before
 * decoding and the declared size before reading pixels.
 */
#include "app/client/session/SessionIcons.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace quorvi::app {

std::optional<QImage> decodeIconText(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > kMaxIconTextBytes) return std::nullopt;
    // Without this option Qt would skip invalid characters instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QByteArray data = *decoded;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size is checked before any pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxIconSide || size.height() > kMaxIconSide) return std::nullopt;
    // The limit is in megabytes: 1024 by 1024 at 4 bytes a pixel needs 4, leaving room for deeper
    // formats.
    reader.setAllocationLimit(16);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return image;
}

std::string pngBytes(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace quorvi::app
