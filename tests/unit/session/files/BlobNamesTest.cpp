/*
 * Runs three naming functions over fixed inputs: one reduces an id to ASCII letters and digits,
 * one takes the last usable part of a path-like name, and one derives the name of a part file. The
 * last two are also checked together, because a shortened file name must still fit in 255 bytes
 * once the part file's extra characters are added.
 */
#include "core/session/files/BlobNames.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace quorvi::session::files {
namespace {

TEST(SafeBlobId, KeepsAsciiLettersAndDigitsOnly) {
    // Other bytes are dropped, not replaced, and "blob" is the result when none remain. The s
    // suffix keeps the embedded NUL, where a plain literal would end at "a".
    const struct {
        std::string id;
        std::string safe;
    } cases[] = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3F2504E04F8911D39A0C0305E82C3301"},
        {"-./\\!?", "blob"},
        {"\xC3\xA9\xC3\xA8\xE4\xB8\xAD", "blob"},  // non-ASCII letters
        {"", "blob"},
        {"../..", "blob"},
        {"a\0b"s, "ab"},
        {std::string(100, 'x'), std::string(64, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_blob_id(c.id), c.safe) << c.id;
}

TEST(SafeFileName, TakesTheLastPlainPart) {
    const std::string long_name = std::string(4096, 'n') + ".pdf";
    // Control characters become "_", the two-byte C1 one a single "_". Its literal is split
    // because "\x85e" would be read as one longer hex escape.
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"dir/sub/report.pdf", "report.pdf"},
        {"dir/", "dir"},
        {"dir/.", "dir"},
        {"..", "file.bin"},
        {"/", "file.bin"},
        {"", "file.bin"},
        {"a/..", "file.bin"},
        {".hidden", ".hidden"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a b\\c.txt", "a b\\c.txt"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\nnew\x7f", "tab_here_new_"},
        {"c1\xC2\x85" "end", "c1_end"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;

    const auto cut = safe_file_name(long_name);
    EXPECT_EQ(cut.size(), kFileNameMaxBytes);
    EXPECT_TRUE(cut.ends_with(".pdf"));
    // The part name adds six bytes, a leading dot and ".part", so the cut name may have at most
    // 249.
    EXPECT_LE(part_file_name(cut).size(), 255u);
}

TEST(SafeFileName, CutsALongNameAtACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xE4\xB8\xAD";  // 600 bytes of three-byte characters
    const auto cut = safe_file_name(name);
    EXPECT_LE(cut.size(), kFileNameMaxBytes);
    // Each character takes three bytes, so a remainder would mean one was split.
    EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(PartFileName, IsHiddenWithPartSuffix) {
    EXPECT_EQ(part_file_name("report.pdf"), ".report.pdf.part");
    EXPECT_EQ(part_file_name(".hidden"), "..hidden.part");
}

}  // namespace
}  // namespace quorvi::session::files
