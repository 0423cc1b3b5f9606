// The services tests' temporary folder and file helpers.
#pragma once

#include "tests/support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvi::app::testing {

using quorvi::test::TempDir;

// A path that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any old content; the stream closes on return, so a readFile after it sees these bytes.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace quorvi::app::testing
