/*
 * Converts names between labels and escaped text and compares them label by label. render backs
 * both to_string and key, and differs between them only in folding ASCII case, so the two share
 * one escaping rule that from_string undoes.
 */
#include "core/discovery/DnsName.hpp"

#include <algorithm>

namespace quorvi::discovery::dns {
namespace {

// Bytes outside A to Z, UTF-8 sequences included, stay as they are, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void append_label(std::string& out, std::string_view label, bool fold) {
    for (const char c : label) {
        // Without the escape, the label "a.b" would read back as two labels; it is written as
        // "a\.b.".
        if (c == '.' || c == '\\') out += '\\';
        out += fold ? lower(c) : c;
    }
    out += '.';
}

std::string render(const Name& name, bool fold) {
    if (name.labels.empty()) return ".";
    std::string out;
    for (const auto& l : name.labels) append_label(out, l, fold);
    return out;
}

}  // namespace

bool label_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::size_t Name::wire_length() const {
    // "_quorvi._udp.local." counts 1 + 8 + 5 + 6 = 20 bytes.
    std::size_t n = 1;
    for (const auto& l : labels) n += 1 + l.size();
    return n;
}

std::string Name::to_string() const { return render(*this, false); }

std::string Name::key() const { return render(*this, true); }

std::optional<Name> Name::from_string(std::string_view text) {
    Name name;
    if (text == "." || text.empty()) return name;
    std::string label;
    bool escaped = false;
    // Tells whether a label is still open when the text ends, which makes the final dot optional:
    // "a.local" and "a.local." give the same two labels.
    bool pending = false;
    for (const char c : text) {
        if (escaped) {
            label += c;
            escaped = false;
            pending = true;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '.') {
            // Refuses a leading dot and two dots in a row.
            if (label.empty()) return std::nullopt;
            name.labels.push_back(std::move(label));
            label.clear();
            pending = false;
        } else {
            label += c;
            pending = true;
        }
        if (label.size() > kMaxLabelLength) return std::nullopt;
    }
    // A lone backslash at the end escapes nothing.
    if (escaped) return std::nullopt;
    if (pending) name.labels.push_back(std::move(label));
    if (name.wire_length() > kMaxNameLength) return std::nullopt;
    return name;
}

// Lengths are not checked here; an oversized result is only refused when it is written.
Name Name::prefixed(std::initializer_list<std::string_view> front) const {
    Name out;
    for (const auto l : front) out.labels.emplace_back(l);
    out.labels.insert(out.labels.end(), labels.begin(), labels.end());
    return out;
}

bool Name::ends_with(const Name& suffix) const {
    if (suffix.labels.size() > labels.size()) return false;
    // Lines the two names up at their last labels. An empty suffix matches any name.
    const std::size_t skip = labels.size() - suffix.labels.size();
    for (std::size_t i = 0; i < suffix.labels.size(); ++i) {
        if (!label_equal(labels[skip + i], suffix.labels[i])) return false;
    }
    return true;
}

bool Name::operator==(const Name& other) const {
    return labels.size() == other.labels.size() && ends_with(other);
}

}  // namespace quorvi::discovery::dns
