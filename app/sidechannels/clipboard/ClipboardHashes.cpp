/*
 * Computes the strings by which clipboard content is compared, plus a few checks on file names and
 * paths. Pictures are decoded, reduced to a small coarse raster and hashed, so that their encoding
 * does not matter; files are hashed from their size and their ends. A file list is hashed over the
 * sorted hashes of its files. Text prefixes keep the hashes of pictures, files and lists apart.
 */
#include "app/sidechannels/clipboard/ClipboardHashes.hpp"

#include "app/sidechannels/clipboard/PictureReading.hpp"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace quorvi::app::clipboard {
namespace {

constexpr int kRaster = 64;

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them.
class Sha256 {
public:
    // One object gives one digest: hex() finalises the context, so nothing may be added or read
    // out afterwards.
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view data) { EVP_DigestUpdate(context_, data.data(), data.size()); }
    void add(const QByteArray& data) { add(std::string_view(data.constData(), static_cast<std::size_t>(data.size()))); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, digest, &size);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            // High half first, so the byte 0xAF becomes "af".
            out += kDigits[digest[i] >> 4];
            out += kDigits[digest[i] & 0xF];
        }
        return out;
    }

private:
    EVP_MD_CTX* context_;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII names can be.
std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The two parts run together without a separator, so a prefix should end in its own, as
// "files-content:" does.
std::string sha256Hex(std::string_view prefix, std::string_view data) {
    Sha256 hash;
    hash.add(prefix);
    hash.add(data);
    return hash.hex();
}

std::optional<std::string> canonicalPixelHash(const QImage& picture) {
    if (picture.width() < 1 || picture.height() < 1) return std::nullopt;
    // One format before scaling: decoders hand the same picture over in different formats, whose
    // smooth scaling rounds differently.
    const QImage raster = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                              .scaled(kRaster, kRaster, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (raster.isNull()) return std::nullopt;
    std::array<char, kRaster * kRaster * 4> bytes{};
    for (int y = 0; y < kRaster; ++y) {
        const uchar* row = raster.constScanLine(y);
        // Rounds each byte down to a multiple of 8, hiding small decoding differences: 201 and 206
        // both become 200, though 207 and 208 still differ.
        for (int x = 0; x < kRaster * 4; ++x) bytes[y * kRaster * 4 + x] = static_cast<char>(row[x] & 0xF8);
    }
    Sha256 hash;
    // The raster is always 64 x 64, so the original size is what separates a picture from a scaled
    // copy of it.
    hash.add("img-px:" + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + ":");
    hash.add(std::string_view(bytes.data(), bytes.size()));
    return hash.hex();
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
    // A size that cannot be read counts as 0 and leads to the name-based result at the end.
    if (error) size = 0;
    QFile input(QString::fromStdString(file.string()));
    if (size > 0 && input.open(QIODevice::ReadOnly)) {
        Sha256 hash;
        hash.add("sz=" + std::to_string(size) + ":");
        hash.add(input.read(static_cast<qint64>(kFileHashPiece)));
        if (size > kFileHashPiece) {
            // Up to 2 MiB the second read starts where the first ended, so nothing is hashed
            // twice: a 1.5 MiB file adds its last 0.5 MiB. A 5 MiB file continues at 4 MiB, and
            // the bytes between the two pieces are not read.
            const std::uintmax_t tail = size <= 2 * kFileHashPiece ? kFileHashPiece : size - kFileHashPiece;
            if (input.seek(static_cast<qint64>(tail))) hash.add(input.read(static_cast<qint64>(kFileHashPiece)));
        }
        return hash.hex();
    }
    // Also reached when the file has a size but does not open. The result is then plain text such
    // as "notes.txt:0", not a hex digest.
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
    // Matches anywhere in the lower-cased path. Entries without a closing slash also match longer
    // folder names, so "/maccy" finds "/maccy-data".
    for (const std::string_view folder : kFolders)
        if (path.find(folder) != std::string::npos) return true;
    const std::string stem = file.stem().string();
    // More than 13 characters with the 4 of "mac_" means at least ten digits: "mac_1234567890"
    // passes, "mac_123456789" does not. The stem is not lower-cased, so "MAC_" fails.
    if (stem.size() <= 13 || !stem.starts_with("mac_")) return false;
    return std::all_of(stem.begin() + 4, stem.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace quorvi::app::clipboard
