// Replays fuzz inputs through a target's libFuzzer entry point without libFuzzer, so that the
// default build can run every committed corpus as a test.
//
// Usage: <program> <file or folder>...  Every regular file (folders are walked recursively, in
// sorted order) is read whole and passed to LLVMFuzzerTestOneInput once; a file whose name ends in
// ".gz" holds its input compressed with gzip (large inputs, such as frames at the size limit) and
// is inflated first. A crash, a sanitizer report or a failed check inside the target fails the
// run; so does finding no input at all.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> collect_inputs(const fs::path& root) {
    std::vector<fs::path> files;
    if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(root)) {
        files.push_back(root);
    }
    return files;
}

// The input a file holds, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_input(const fs::path& file) {
    if (file.extension() != ".gz") {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    gzFile gz = gzopen(file.c_str(), "rb");
    if (gz == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 1 << 16> chunk;
    int n = 0;
    while ((n = gzread(gz, chunk.data(), chunk.size())) > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    gzclose(gz);
    if (n < 0) return std::nullopt;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const auto files = collect_inputs(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "no inputs under %s\n", argv[i]);
            return 1;
        }
        for (const auto& file : files) {
            const auto bytes = read_input(file);
            if (!bytes) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            // A fresh copy of exactly the input's size, so that reads past its end are caught
            // under the address sanitizer.
            const std::vector<std::uint8_t> input(bytes->begin(), bytes->end());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 1;
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
