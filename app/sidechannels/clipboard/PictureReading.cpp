/*
 * Decodes pictures from memory or from a file through one shared routine that sets the reader's
 * limits before reading.
 */
#include "app/sidechannels/clipboard/PictureReading.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace quorvi::app::clipboard {
namespace {

std::optional<QImage> readFrom(QImageReader& reader) {
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
    // Keeps the pixels as stored, without applying an orientation given in the metadata.
    reader.setAutoTransform(false);
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return std::nullopt;
    return picture;
}

}  // namespace

std::optional<QImage> readPicture(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    // Wraps the caller's bytes without copying, which works because decoding ends before this
    // function returns.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    return readFrom(reader);
}

std::optional<QImage> readPictureFile(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    return readFrom(reader);
}

}  // namespace quorvi::app::clipboard
