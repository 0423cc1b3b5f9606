#pragma once

// A DNS name as its labels, the way multicast DNS carries it: each label is up to 63 arbitrary
// bytes, the whole name at most 255 bytes on the wire. Names compare without regard to ASCII
// letter case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::discovery::dns {

inline constexpr std::size_t kMaxLabelLength = 63;
inline constexpr std::size_t kMaxNameLength = 255;  // wire form, final zero byte included

struct Name {
    std::vector<std::string> labels;

    // Wire length: one length byte per label, the label bytes and the final zero byte.
    std::size_t wire_length() const;

    // "label.label.local." with "." and "\" inside a label escaped by "\"; "." for the root.
    std::string to_string() const;

    // The text form with ASCII letters lowered: equal for names that compare equal.
    std::string key() const;

    // Parses the text form (escapes as `to_string` writes them; the final dot is optional);
    // nothing for an empty label, a label over 63 bytes or a name over 255 bytes.
    static std::optional<Name> from_string(std::string_view text);

    // This name with `labels` in front.
    Name prefixed(std::initializer_list<std::string_view> front) const;

    // Whether the name ends with `suffix` (ASCII case-insensitive).
    bool ends_with(const Name& suffix) const;

    bool operator==(const Name& other) const;  // ASCII case-insensitive
};

// Whether two labels are equal ignoring ASCII letter case.
bool label_equal(std::string_view a, std::string_view b);

}  // namespace quorvi::discovery::dns
