#pragma once

// Header fields of an HTTP message, in the order they came, names as sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::wan {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

using HttpHeaders = std::vector<HttpHeader>;

// Whether a header name equals `name`, ASCII letters compared without case.
bool header_name_is(std::string_view header_name, std::string_view name);

}  // namespace quorvi::wan
