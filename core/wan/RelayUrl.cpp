/*
 * Validates relay addresses with Boost.URL but stores only their text, so each host() call parses
 * again.
 */
#include "core/wan/RelayUrl.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace quorvi::wan {

std::optional<RelayUrl> RelayUrl::parse(std::string_view text) {
    if (!boost::urls::parse_uri(text)) return std::nullopt;
    return RelayUrl(std::string(text));
}

std::optional<std::string> RelayUrl::host() const {
    // The text was accepted by parse(), so it parses again.
    const boost::urls::url_view url = *boost::urls::parse_uri(text_);
    if (!url.has_authority()) return std::nullopt;
    // For a host written as [::1], url.host() would keep the brackets, whereas host_address()
    // yields ::1.
    std::string host = url.host_type() == boost::urls::host_type::ipv6 ? url.host_address() : url.host();
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace quorvi::wan
