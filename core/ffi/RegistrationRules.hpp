#pragma once

// The rules of the host's registration loop, apart from its waits: when the WAN side listens on
// which UDP port, when a registration is due, which code the service may assign us, and the
// `coord_status` texts. Its timings read an injectable clock, and its waits run on that clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

// The UDP port of the WAN side for the LAN listener's bound port: the next port, or 39482 when
// there is none (the bound port is 0 or 65535).
std::uint16_t wan_udp_port(std::uint16_t bound_lan_port) noexcept;

using WanClock = std::function<std::chrono::steady_clock::time_point()>;
// A wait of the loop: resumes once the duration passed on its clock. Runs on the caller's executor.
using WanSleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// A wait of `duration` on a steady timer.
boost::asio::awaitable<void> sleep_on_steady_clock(std::chrono::milliseconds duration);

// The pace of the registration loop.
struct RegistrationTimings {
    std::chrono::milliseconds tick{std::chrono::seconds(60)};          // a pass at least this often
    std::chrono::milliseconds stun_refresh{std::chrono::seconds(180)};  // the public address probed again
    std::chrono::seconds reregister{300};                               // registered again though nothing changed
    std::chrono::milliseconds address_settle{250};                      // after an address report
    std::chrono::milliseconds online_wait{std::chrono::seconds(6)};     // for the endpoint at the start
    WanClock now = [] { return std::chrono::steady_clock::now(); };
    WanSleep sleep = sleep_on_steady_clock;  // on the clock `now` reads
};

// What the last accepted registration sent, and when it was accepted.
struct RegistrationMemory {
    std::string ticket;
    std::string coord_url;
    std::optional<std::chrono::steady_clock::time_point> accepted_at;
};

// A registration is due when the connection string or the coordination URL differ from what was
// last accepted, when none was accepted yet, or when `reregister` (in whole seconds) has passed.
bool registration_due(const RegistrationMemory& last, std::string_view ticket, std::string_view coord_url,
                      std::chrono::steady_clock::time_point now, std::chrono::seconds reregister);

// The code the service assigned, normalised, when it is to replace ours: a well-formed nine-digit
// code that differs from the code we sent (both compared normalised). Anything else is ignored.
std::optional<std::string> code_to_adopt(std::string_view assigned, std::string_view sent);

// The `coord_status` texts.
inline constexpr std::string_view kCoordStarting = "正在连接跨网打洞/中继网络...";
inline constexpr std::string_view kCoordLocalOnly = "局域网 / IPv6 直连就绪";
inline constexpr std::string_view kCoordRelayOnly = "跨网中继已就绪（未配寻址服，可复制连接串跨网直连）";
inline constexpr std::string_view kCoordRegistered = "寻址服务已注册（直连 IPv6/UDP 就绪）";
inline constexpr std::string_view kCoordRegisteredWithRelay = "跨网就绪（寻址服务 + 中继在线）";
inline constexpr std::string_view kCoordStopped = "已停止";
std::string coord_start_failed_text(std::string_view error);
// The refusal with a short, clean start of the service's message (wan::service_text_excerpt).
std::string coord_refused_text(std::string_view message);
// A failed registration (the error's display form), with or without a relay to fall back on.
std::string coord_failed_text(std::string_view error, bool relay_present);

}  // namespace quorvi::ffi
