/*
 * Stateless decisions and status texts for the host's registration loop, plus its default timer
 * wait; the loop's memory and the current time come in as arguments.
 */
#include "core/ffi/RegistrationRules.hpp"

#include "core/identity/DeviceCode.hpp"
#include "core/wan/ServiceText.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace {
constexpr std::uint16_t kWanPortWithoutLanPort = 39482;
}

std::uint16_t wan_udp_port(std::uint16_t bound_lan_port) noexcept {
    // 65535 + 1 would wrap to port 0 in 16 bits; a bound port of 50000 gives 50001.
    if (bound_lan_port == 0 || bound_lan_port == 65535) return kWanPortWithoutLanPort;
    return static_cast<std::uint16_t>(bound_lan_port + 1);
}

boost::asio::awaitable<void> sleep_on_steady_clock(std::chrono::milliseconds duration) {
    // The timer lives in the coroutine frame, so it outlasts the suspension below.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

bool registration_due(const RegistrationMemory& last, std::string_view ticket, std::string_view coord_url,
                      std::chrono::steady_clock::time_point now, std::chrono::seconds reregister) {
    // Testing accepted_at here is what makes dereferencing it below valid.
    if (ticket != last.ticket || coord_url != last.coord_url || !last.accepted_at) return true;
    // The cast truncates: with a limit of 300, 299.9 s counts as 299 and is not yet due.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last.accepted_at) >= reregister;
}

std::optional<std::string> code_to_adopt(std::string_view assigned, std::string_view sent) {
    auto code = identity::normalize_device_code(assigned);
    // Normalising the sent code too keeps a mere difference in formatting from counting as a new
    // code.
    if (code.size() != 9 || code == identity::normalize_device_code(sent)) return std::nullopt;
    return code;
}

std::string coord_start_failed_text(std::string_view error) { return fmt::format("跨网组件启动失败: {}", error); }

std::string coord_refused_text(std::string_view message) {
    return fmt::format("寻址注册拒绝: {}", wan::service_text_excerpt(message));
}

std::string coord_failed_text(std::string_view error, bool relay_present) {
    if (relay_present) return fmt::format("中继在线（寻址服务暂不可达，可用连接串直连: {}）", error);
    return fmt::format("寻址服务连接失败: {}", error);
}

}  // namespace quorvi::ffi
