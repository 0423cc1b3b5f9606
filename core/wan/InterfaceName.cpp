/*
 * Sorts interface names by comparing them with fixed lists of lower-case patterns, either at the
 * start of the name or anywhere in it. Names are lowered first, since the patterns match only
 * lower-case text. The two VPN tests also trim white space; the listing test does not.
 */
#include "core/wan/InterfaceName.hpp"

#include "core/identity/Text.hpp"

#include <algorithm>
#include <array>

namespace quorvi::wan {
namespace {

template <std::size_t N>
bool starts_with_any(std::string_view name, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return name.starts_with(p); });
}

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return name.find(p) != std::string_view::npos; });
}

}  // namespace

// Works byte by byte on A to Z without the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string normalized_iface_name(std::string_view name) {
    return ascii_lower(identity::trim_unicode_whitespace(name));
}

bool is_virtual_or_vpn_iface_name(std::string_view name) {
    static constexpr std::array<std::string_view, 19> kPrefixes = {
        "utun", "tun", "tap", "wintun", "wg", "zt", "wt", "ppp", "pptp", "l2tp",
        "ipsec", "gif", "stf", "veth", "docker", "podman", "virbr", "vmnet", "vboxnet"};
    static constexpr std::array<std::string_view, 12> kParts = {
        "wireguard", "tailscale", "zerotier", "hamachi", "radmin", "nebula",
        "netbird", "clash", "mihomo", "sing-box", "singtun", "surge"};
    const std::string n = normalized_iface_name(name);
    if (n.empty()) return false;
    // "ts0" must be the whole name, so "ts01" does not match through it. " Tailscale0 " is
    // normalized to "tailscale0" and matches by containing "tailscale".
    return starts_with_any(n, kPrefixes) || n == "ts0" || contains_any(n, kParts);
}

// Both lists are subsets of those in is_virtual_or_vpn_iface_name, so a name that is true here is
// true there. The reverse fails: "tailscale0" and "docker0" are true only there.
bool is_vpn_like_iface_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kPrefixes = {"utun", "tun", "tap", "wintun", "wg"};
    static constexpr std::array<std::string_view, 6> kParts = {
        "clash", "mihomo", "sing-box", "singtun", "surge", "wireguard"};
    const std::string n = normalized_iface_name(name);
    return starts_with_any(n, kPrefixes) || contains_any(n, kParts);
}

bool is_listed_last_iface_name(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kPrefixes = {
        "utun", "tun", "tap", "llw", "veth", "awdl", "vmnet", "docker", "bridge"};
    // A leading space defeats the match: " tun0" is false, while "TUN0" is true.
    return starts_with_any(ascii_lower(name), kPrefixes);
}

}  // namespace quorvi::wan
