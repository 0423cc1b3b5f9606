/*
 * Turns the id and file name a peer sends into single path components: ids are reduced to letters
 * and digits, file names to their last usable part, without control characters and within the
 * length limit.
 */
#include "core/session/files/BlobNames.hpp"


namespace quorvi::session::files {

namespace {

constexpr std::string_view kFallbackFileName = "file.bin";
constexpr std::string_view kFallbackBlobId = "blob";
constexpr std::size_t kKeptExtensionMaxBytes = 32;

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// C0 controls and DEL replaced by '_', and so is each C1 control (U+0080 to U+009F, two bytes).
std::string without_controls(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '_';
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // Both bytes of the control become one '_', so the second is skipped; other pairs that
            // start with 0xC2 are copied unchanged.
            out += '_';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The longest start of `text` of at most `max` bytes that does not split a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte left out. If it continues a sequence, the cut moves back to that
    // sequence's lead byte: with max 240 and a character on bytes 239 to 241, end becomes 239 and
    // the whole character goes.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string shortened(std::string_view name) {
    if (name.size() <= kFileNameMaxBytes) return std::string(name);
    std::string_view extension;
    // The length counts the dot, and a dot at position 0 starts a hidden name, not an extension.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                          name.size() - dot <= kKeptExtensionMaxBytes) {
        extension = name.substr(dot);
    }
    // A 300-byte name ending in ".pdf" keeps at most 236 bytes of its start plus the 4 of the
    // extension, 240 in all.
    std::string out(utf8_prefix(name, kFileNameMaxBytes - extension.size()));
    out += extension;
    return out;
}

}  // namespace

std::string safe_blob_id(std::string_view blob_id) {
    std::string out;
    for (char c : blob_id) {
        // Dropped characters leave no trace, so "a-b" and "ab" give the same folder name.
        if (!is_ascii_alnum(c)) continue;
        out += c;
        if (out.size() == kSafeIdMaxChars) break;
    }
    return out.empty() ? std::string(kFallbackBlobId) : out;
}

std::string safe_file_name(std::string_view filename) {
    std::string_view last;
    bool any = false;
    std::size_t start = 0;
    while (start <= filename.size()) {
        auto slash = filename.find('/', start);
        if (slash == std::string_view::npos) slash = filename.size();
        const auto part = filename.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            // Later parts replace earlier ones: "a/b/./" yields "b", and "../x" yields "x".
            last = part;
            any = true;
        }
        start = slash + 1;
    }
    if (!any || last == "..") return std::string(kFallbackFileName);
    // Shortening comes last, since replacing controls can make the name shorter.
    return shortened(without_controls(last));
}

std::string part_file_name(std::string_view file_name) {
    std::string out = ".";
    out += file_name;
    out += ".part";
    return out;
}

}  // namespace quorvi::session::files
