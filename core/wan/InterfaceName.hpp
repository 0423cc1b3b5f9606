#pragma once

// Tests on network interface names. Three lists of name patterns serve three purposes: which
// interfaces' addresses are listed last among the local private addresses, which adapters count
// as VPN or TUN for diagnosis, and which interfaces disqualify a path from being a physical LAN.

#include <string>
#include <string_view>

namespace quorvi::wan {

// The name with ASCII letters lowered (nothing else changed).
std::string ascii_lower(std::string_view name);

// The name with Unicode white space trimmed from both ends and ASCII letters lowered.
std::string normalized_iface_name(std::string_view name);

// True for virtual, VPN, tunnel and container interfaces (utun*, wg*, veth*, docker*, ts0,
// *tailscale*, ...): a path over one is not a physical LAN. Blank names are false.
bool is_virtual_or_vpn_iface_name(std::string_view name);

// True for names of VPN or TUN adapters as diagnosis reports them: starting with utun, tun, tap,
// wintun or wg, or containing clash, mihomo, sing-box, singtun, surge or wireguard.
bool is_vpn_like_iface_name(std::string_view name);

// True for interfaces whose private addresses come last among this machine's private addresses
// (utun, tun, tap, llw, veth, awdl, vmnet, docker and bridge prefixes). Letters are lowered,
// nothing is trimmed.
bool is_listed_last_iface_name(std::string_view name);

}  // namespace quorvi::wan
