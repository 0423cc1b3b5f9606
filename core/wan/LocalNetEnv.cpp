/*
 * Gathers signs of a proxy, a VPN or TUN adapter and usable IPv6 into one snapshot. The
 * environment is asked first, and the local ports are tried only when no variable gives a usable
 * value; the interface scan runs in either case. The helpers write into the same snapshot, which
 * starts out empty, so a source that cannot be read leaves its fields at their defaults. Proxy
 * text from the environment goes through the password mask before it is stored.
 */
#include "core/wan/LocalNetEnv.hpp"

#include "core/identity/Text.hpp"
#include "core/wan/InterfaceAddresses.hpp"
#include "core/wan/InterfaceName.hpp"
#include "core/wan/IpAddressClass.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kPasswordMask = "****";

struct ProxyPort {
    unsigned short port;
    std::string_view label;
};

// Tried from top to bottom, and the first port that accepts a connection supplies the label: with
// 7897 and 7890 both open, the first entry is reported. Seven entries at 8 ms each bound the
// waiting to about 56 ms.
constexpr std::array<ProxyPort, 7> kProxyPorts = {{
    {7897, "Clash Verge / Mihomo"},
    {7890, "Clash / Mihomo"},
    {6152, "Surge"},
    {10808, "v2rayN / Xray"},
    {10809, "v2rayN HTTP"},
    {2080, "Sing-box / NekoBox"},
    {1087, "V2Ray / Shadowsocks"},
}};

bool proxy_from_environment(LocalNetEnvSnapshot& out) {
    static constexpr std::array<const char*, 6> kVariables = {
        "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : kVariables) {
        const char* raw = std::getenv(name);
        // The value ends up in text shown to others, so one that is not UTF-8 is passed over and
        // the next variable gets its turn. A blank value is treated the same way below.
        if (raw == nullptr || !identity::is_valid_utf8(raw)) continue;
        const std::string_view value = identity::trim_unicode_whitespace(raw);
        if (value.empty()) continue;
        out.proxy_detected = true;
        out.proxy_detail = fmt::format("{}={}", name, mask_proxy_password(value));
        return true;
    }
    return false;
}

// A TCP connect to 127.0.0.1:port that must complete within 8 ms.
bool loopback_port_open(unsigned short port) {
    // Non-blocking, so that connect returns at once and the poll below sets the time limit.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Exactly 1 means the socket became ready; 0 is the timeout and -1 a failed poll, and both
        // count as closed.
        if (::poll(&p, 1, 8) == 1) {
            int error = 0;
            socklen_t len = sizeof error;
            // A refused connect also makes the socket writable, so the pending socket error has to
            // be read to tell refusal from success.
            open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }
    ::close(fd);
    return open;
}

void proxy_from_ports(LocalNetEnvSnapshot& out) {
    for (const auto& p : kProxyPorts) {
        if (loopback_port_open(p.port)) {
            out.proxy_detected = true;
            out.proxy_detail = fmt::format("{} (127.0.0.1:{})", p.label, p.port);
            return;
        }
    }
}

bool in_fdfe_dcba_9876(const ip::address_v6& a) {
    const auto b = a.to_bytes();
    return b[0] == 0xfd && b[1] == 0xfe && b[2] == 0xdc && b[3] == 0xba && b[4] == 0x98 && b[5] == 0x76;
}

void scan_interfaces(LocalNetEnvSnapshot& out) {
    const auto list = list_interface_addresses();
    if (!list) return;
    for (const auto& entry : *list) {
        const ip::address& a = entry.address;
        if (a.is_loopback()) continue;  // 127/8 and ::1
        const std::string_view trimmed = identity::trim_unicode_whitespace(entry.name);
        const bool vpn_like = is_vpn_like_iface_name(trimmed);
        const auto label = [&] { return fmt::format("{} ({})", trimmed, a.to_string()); };
        if (a.is_v6()) {
            // This prefix marks a TUN adapter whatever the interface is called, so it is tested
            // before the name is considered.
            if (in_fdfe_dcba_9876(a.to_v6())) {
                out.tun_detected = true;
                // Keeps the first label found; a later address fills the field only while it is
                // still empty.
                if (out.tun_interface.empty()) out.tun_interface = label();
            } else if (!vpn_like && addr_priority(a) == 0) {
                out.has_ipv6 = true;
            }
            continue;
        }
        const std::uint32_t v4 = a.to_v4().to_uint();
        if (v4 == 0 || in_ipv4_prefix(v4, ipv4(169, 254, 0, 0), 16)) continue;
        if (in_ipv4_prefix(v4, ipv4(198, 18, 0, 0), 15)) {
            out.tun_detected = true;
            out.tun_interface = label();
        } else if (vpn_like) {
            out.tun_detected = true;
            if (out.tun_interface.empty()) out.tun_interface = label();
        }
    }
}

}  // namespace

std::string mask_proxy_password(std::string_view value) {
    const std::size_t scheme_end = value.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t end = value.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view authority = value.substr(start, end - start);
    // The last '@' ends the user information, so a password that itself contains '@' is masked
    // whole.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(value);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(value);
    std::string out(value.substr(0, start + colon + 1));
    out += kPasswordMask;
    out += value.substr(start + at);
    return out;
}

LocalNetEnvSnapshot detect_local_network_env() {
    LocalNetEnvSnapshot out;
    if (!proxy_from_environment(out)) proxy_from_ports(out);
    scan_interfaces(out);
    return out;
}

}  // namespace quorvi::wan
