/*
 * Validates and assembles the description of a service to advertise, and reads TXT values of a
 * service found by a browse. make() checks its parts in turn and returns the first error, so a
 * ServiceInfo it yields has passed all checks; one filled in by hand has not.
 */
#include "core/discovery/ServiceInfo.hpp"

#include <fmt/format.h>

namespace quorvi::discovery {

std::expected<ServiceInfo, std::string> ServiceInfo::make(std::string_view type, std::string_view instance,
                                                          std::string_view host, std::uint16_t port,
                                                          std::vector<TxtProperty> txt) {
    using Error = std::unexpected<std::string>;
    ServiceInfo s;
    auto t = dns::Name::from_string(type);
    if (!t || t->labels.size() < 2) return Error(fmt::format("invalid service type '{}'", type));
    s.type = std::move(*t);
    if (instance.empty() || instance.size() > dns::kMaxLabelLength) {
        return Error(fmt::format("instance name must be 1 to 63 bytes, got {}", instance.size()));
    }
    s.instance = std::string(instance);
    // Needs the type and instance set above, since full_name() joins them.
    if (s.full_name().wire_length() > dns::kMaxNameLength) return Error("full service name longer than 255 bytes");
    auto h = dns::Name::from_string(host);
    if (!h || h->labels.empty()) return Error(fmt::format("invalid host name '{}'", host));
    s.host = std::move(*h);
    s.port = port;
    for (const auto& [key, value] : txt) {
        if (key.empty() || key.size() > 9) return Error(fmt::format("TXT key '{}' must be 1 to 9 bytes", key));
        for (const char c : key) {
            // Bytes above 0x7f are refused whether char is signed (negative, so below 0x20) or
            // unsigned (above 0x7e).
            if (c < 0x20 || c > 0x7e || c == '=') return Error(fmt::format("invalid TXT key '{}'", key));
        }
        // The 1 is for the "=": a 9 byte key leaves 245 bytes for the value.
        if (key.size() + 1 + value.size() > 255) return Error(fmt::format("TXT value of '{}' too long", key));
    }
    s.txt = std::move(txt);
    return s;
}

dns::Name ServiceInfo::full_name() const { return type.prefixed({instance}); }

std::vector<std::string> ServiceInfo::txt_strings() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : txt) out.push_back(key + "=" + value);
    return out;
}

std::optional<std::string_view> ResolvedService::txt_value(std::string_view key) const {
    for (const std::string& s : txt) {
        const std::string_view entry(s);
        const std::size_t eq = entry.find('=');
        // Without "=", `eq` is npos and the whole string is the key.
        const std::string_view k = entry.substr(0, eq);
        if (!dns::label_equal(k, key)) continue;
        // The view points into `txt` and is valid only while that string is unchanged.
        return eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace quorvi::discovery
