#include "app/sidechannels/clipboard/ClipboardHashes.hpp"

#include "app/sidechannels/clipboard/PictureReading.hpp"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace quorvi::app::clipboard {
namespace {

constexpr int kRaster = 64;

std::string hexOf(const QByteArray& digest) { return digest.toHex().toStdString(); }

QByteArrayView viewOf(std::string_view text) { return {text.data(), static_cast<qsizetype>(text.size())}; }

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string sha256Hex(std::string_view prefix, std::string_view data) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(viewOf(prefix));
    hash.addData(viewOf(data));
    return hexOf(hash.result());
}

std::optional<std::string> canonicalPixelHash(const QImage& picture) {
    if (picture.width() < 1 || picture.height() < 1) return std::nullopt;
    QImage raster = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(kRaster, kRaster, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (raster.format() != QImage::Format_RGBA8888_Premultiplied)
        raster = raster.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (raster.isNull()) return std::nullopt;
    std::array<char, kRaster * kRaster * 4> bytes{};
    for (int y = 0; y < kRaster; ++y) {
        const uchar* row = raster.constScanLine(y);
        for (int x = 0; x < kRaster * 4; ++x) bytes[y * kRaster * 4 + x] = static_cast<char>(row[x] & 0xF8);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::string head = "img-px:" + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + ":";
    hash.addData(viewOf(head));
    hash.addData(QByteArrayView(bytes.data(), bytes.size()));
    return hexOf(hash.result());
}

std::optional<std::string> pixelHashOfBytes(std::string_view bytes) {
    const auto picture = readPicture(bytes);
    if (!picture) return std::nullopt;
    return canonicalPixelHash(*picture);
}

std::optional<std::string> pixelHashOfFile(const std::filesystem::path& file) {
    const auto picture = readPictureFile(file);
    if (!picture) return std::nullopt;
    return canonicalPixelHash(*picture);
}

std::string singleFileContentHash(const std::filesystem::path& file) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) size = 0;
    QFile input(QString::fromStdString(file.string()));
    if (size > 0 && input.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(viewOf("sz=" + std::to_string(size) + ":"));
        hash.addData(input.read(static_cast<qint64>(kFileHashPiece)));
        if (size > kFileHashPiece) {
            const std::uintmax_t tail = size <= 2 * kFileHashPiece ? kFileHashPiece : size - kFileHashPiece;
            if (input.seek(static_cast<qint64>(tail))) hash.addData(input.read(static_cast<qint64>(kFileHashPiece)));
        }
        return hexOf(hash.result());
    }
    return file.filename().string() + ":" + std::to_string(size);
}

std::string fileListContentHash(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> hashes;
    hashes.reserve(files.size());
    for (const auto& file : files) hashes.push_back(singleFileContentHash(file));
    // Byte order of UTF-8 is the order of the code points.
    std::ranges::sort(hashes);
    std::string joined;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i > 0) joined += '|';
        joined += hashes[i];
    }
    return sha256Hex("files-content:", joined);
}

bool hasImageExtension(const std::filesystem::path& file) {
    static constexpr std::array<std::string_view, 9> kExtensions{".png", ".jpg", ".jpeg", ".tiff", ".tif",
                                                                 ".webp", ".heic", ".bmp", ".gif"};
    const std::string extension = lowered(file.extension().string());
    return std::ranges::find(kExtensions, extension) != kExtensions.end();
}

bool isSingleImageFile(const std::vector<std::filesystem::path>& files) {
    return files.size() == 1 && hasImageExtension(files.front());
}

bool looksLikeClipboardManagerCacheFile(const std::filesystem::path& file) {
    static constexpr std::array<std::string_view, 8> kFolders{"/clipbara", "/maccy",   "/ecopaste", "/paste/",
                                                              "/cleanclip", "/utools", "/raycast",  "/quorvi-inbox/"};
    const std::string path = lowered(file.string());
    for (const std::string_view folder : kFolders)
        if (path.find(folder) != std::string::npos) return true;
    const std::string stem = file.stem().string();
    if (stem.size() <= 13 || !stem.starts_with("mac_")) return false;
    return std::all_of(stem.begin() + 4, stem.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace quorvi::app::clipboard
