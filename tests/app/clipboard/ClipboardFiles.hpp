// Files and pictures for the clipboard tests: a file of given bytes, a picture that survives lossless
// re-encoding, and bytes of noise.
#pragma once

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quorvi::app::clipboard::test {

inline std::filesystem::path writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

// A picture with colour in both directions and a translucent band, so that a wrong channel order,
// a lost alpha or a wrong scaling changes its pixel hash.
inline QImage testPicture(int width = 97, int height = 61, int seed = 0) {
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int alpha = y < height / 4 ? 128 : 255;
            picture.setPixel(x, y, qRgba((x * 255 / width + seed) % 256, (y * 255 / height) % 256, (x ^ y) & 0xFF, alpha));
        }
    return picture;
}

inline std::string encoded(const QImage& picture, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format, quality);
    return out.toStdString();
}

inline std::string noise(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A picture of noise, which PNG cannot shrink: its PNG is about 3 bytes a pixel.
inline QImage noisePicture(int width, int height, unsigned seed = 11) {
    std::mt19937 random(seed);
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = qRgb(random() & 0xFF, random() & 0xFF, random() & 0xFF);
    }
    return picture;
}

}  // namespace quorvi::app::clipboard::test
