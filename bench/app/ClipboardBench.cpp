// Clipboard hashing costs, each beside its goal (a plain program: build/bench/app/bench_clipboard):
// - the pixel hash of a 3840 x 2160 PNG (decoding included): p50 at most 30 ms;
// - the "image:" hash of 12 MiB: at most 1.2 times `sha256sum` of the same bytes in this run;
// - the hash of a 1 GiB file (its size and two MiB read): p50 at most 15 ms.
#include "app/sidechannels/clipboard/ClipboardHashes.hpp"
#include "app/sidechannels/clipboard/PictureReading.hpp"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace clip = quorvi::app::clipboard;

double p50Ms(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

bool report(const char* what, double value, double goal, const char* unit) {
    const bool met = value <= goal;
    std::printf("%-44s %9.2f %s (goal <= %.2f) %s\n", what, value, unit, goal, met ? "ok" : "MISSED");
    return met;
}

// A screenshot-like picture: smooth areas and some detail, so that its PNG is of a usual size.
std::string screenshotPng() {
    QImage picture(3840, 2160, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = (x / 40 + y / 30) % 7 == 0 ? qRgb(random() & 0xFF, random() & 0xFF, random() & 0xFF)
                                                : qRgb(x & 0xFF, y & 0xFF, (x + y) / 24 & 0xFF);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

}  // namespace

int main() {
    bool met = true;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvi-bench-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    const std::string png = screenshotPng();
    std::printf("3840 x 2160 PNG: %zu bytes\n", png.size());
    met &= report("pixel hash of a 3840 x 2160 PNG, p50", p50Ms(9, [&] { (void)clip::pixelHashOfBytes(png); }), 30, "ms");
    // How much of it the PNG decoder takes (libpng through Qt; the rest is the format conversion and
    // the 64 x 64 scaling the hash is defined by).
    std::printf("%-44s %9.2f ms\n", "  of which decoding, p50", p50Ms(9, [&] { (void)clip::readPicture(png); }));

    std::string image(12 << 20, '\0');
    std::mt19937 random(9);
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    const auto imageFile = dir / "image.bin";
    std::ofstream(imageFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    const double ours = p50Ms(9, [&] { (void)clip::sha256Hex("image:", image); });
    const std::string command = "sha256sum " + imageFile.string() + " > /dev/null";
    const double theirs = p50Ms(9, [&] { (void)std::system(command.c_str()); });
    std::printf("%-44s %9.2f ms, sha256sum %.2f ms\n", "\"image:\" hash of 12 MiB, p50", ours, theirs);
    met &= report("  ratio to sha256sum", ours / theirs, 1.2, "x");

    const auto big = dir / "big.bin";
    std::ofstream(big, std::ios::binary).close();
    std::filesystem::resize_file(big, std::uintmax_t{1} << 30);
    met &= report("hash of a 1 GiB file, p50", p50Ms(9, [&] { (void)clip::singleFileContentHash(big); }), 15, "ms");

    std::filesystem::remove_all(dir);
    return met ? 0 : 1;
}
