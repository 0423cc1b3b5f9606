#pragma once

// The address of a relay server: an absolute URL (scheme, then whatever the scheme allows),
// kept in the text form it was given in. Parsing that text again gives the same URL.

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::wan {

class RelayUrl {
public:
    // The URL of `text`, or none when it is not an absolute URL (RFC 3986 URI with a scheme).
    static std::optional<RelayUrl> parse(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    // The host, percent-decoded, as written (IPv6 literals without brackets); none when the URL
    // has no authority or its host is empty.
    std::optional<std::string> host() const;

    bool operator==(const RelayUrl&) const = default;

private:
    explicit RelayUrl(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace quorvi::wan
