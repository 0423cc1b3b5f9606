// quorvi_connect_smart: the client's way to a host. The export checks its arguments and starts
// one connect attempt; the attempt reports through status texts only.

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/HostAndPort.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionAttachment.hpp"
#include "core/ffi/StatusTexts.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/LanDial.hpp"

#include <fmt/format.h>

using namespace quorvi;
using namespace quorvi::ffi;
namespace asio = boost::asio;

namespace {

constexpr std::int32_t kNull = -1;
constexpr std::int32_t kTargetNotUtf8 = -2;
constexpr std::int32_t kPinNotUtf8 = -3;
constexpr std::int32_t kBlankTarget = -4;
// Targets whose resolution is not part of this build yet.
constexpr std::int32_t kUnavailable = -6;

std::string join_host_port(std::string_view host, std::uint16_t port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string socket_text(const asio::ip::udp::endpoint& endpoint) {
    return join_host_port(endpoint.address().to_string(), endpoint.port());
}

// Whether the directory's multicast DNS service knows a peer by this code or id.
bool discovered_nearby(DiscoverySlot& slot, std::string_view target) {
    std::lock_guard lock(slot.mutex);
    return slot.service && slot.service->find_peer_by_code_or_id(target).has_value();
}

// One connect attempt to a host address: every text it reports, and the attachment, only while
// it is current.
struct HostAddressAttempt {
    Attempt attempt;
    AttachPoint point;
    std::shared_ptr<SharedIdentity> identity;
    identity::DeviceIdentity snapshot;
    SessionCallbacks callbacks;
    std::string target;
    std::uint16_t default_port = 0;
    std::string pin;

    void report(std::string_view text) const {
        if (attempt.is_current()) emit_status(*point.gate, callbacks.status, callbacks.context, text);
    }

    void remember(const transport::ClientHandshakeResult& connected, const HostAndPort& address) const {
        auto record = handshake::connected_host_record(connected);
        record.last_ticket = join_host_port(address.host, address.port);
        record.last_connected_ms = identity::now_epoch_ms();
        record.allow_inbound = false;
        {
            std::lock_guard lock(identity->mutex);
            identity->identity.store_peer(std::move(record));
        }
        identity->save_soon();
    }

    asio::awaitable<void> run() {
        const auto address = split_host_and_port(target, default_port);
        report(fmt::format("正在解析目标地址 {}:{}...", address.host, address.port));
        auto socket = co_await transport::resolve_host_socket_addr(address.host, address.port);
        if (!socket) {
            report(fmt::format("connect failed: {}", socket.error().to_string()));
            co_return;
        }
        report(fmt::format("正在向 {} 发起 QUIC 加密握手与身份验证...", socket_text(*socket)));
        auto connected = co_await transport::connect_to_host_pinned(*socket, std::nullopt, snapshot, pin);
        if (!connected) {
            report(fmt::format("connect failed: {}", connected.error().to_string()));
            co_return;
        }
        if (!attempt.is_current()) {
            connected->session->close();
            co_return;
        }
        remember(*connected, address);
        attach_session_callbacks(point, connected->session, std::move(connected->incoming), callbacks,
                                 fmt::format("connected to host: {}", connected->host_ack.device_name),
                                 kDisconnectedFromHostText, &attempt);
    }
};

asio::awaitable<void> run_attempt(std::shared_ptr<HostAddressAttempt> attempt) { co_await attempt->run(); }

}  // namespace

extern "C" int32_t quorvi_connect_smart(QuorviRuntime* runtime, const char* target, uint16_t default_port,
                                        const char* pin, ControlCallback control_callback,
                                        VideoCallback video_callback, StatusCallback status_callback,
                                        void* context) noexcept {
    return guarded<std::int32_t>(kNull, [&]() -> std::int32_t {
        if (runtime == nullptr || target == nullptr || pin == nullptr) return kNull;
        const auto target_text = utf8_text(target);
        if (!target_text) return kTargetNotUtf8;
        const auto pin_text = utf8_text(pin);
        if (!pin_text) return kPinNotUtf8;
        const auto trimmed = identity::trim_unicode_whitespace(*target_text);
        if (trimmed.empty()) return kBlankTarget;

        auto snapshot = runtime->snapshot_identity();
        if (discovered_nearby(*runtime->discovery_slot, trimmed) ||
            classify_target(trimmed, snapshot) != TargetKind::HostAddress) {
            return kUnavailable;
        }

        auto attempt = std::make_shared<HostAddressAttempt>(HostAddressAttempt{
            .attempt = {},
            .point = AttachPoint::of(*runtime),
            .identity = runtime->identity,
            .snapshot = std::move(snapshot),
            .callbacks = {control_callback, video_callback, status_callback, context},
            .target = std::string(trimmed),
            .default_port = default_port == 0 ? protocol::kDefaultLanPort : default_port,
            .pin = std::string(identity::trim_unicode_whitespace(*pin_text)),
        });
        attempt->attempt = runtime->begin_connect_attempt();
        runtime->register_connect_abort(spawn_abortable(runtime->async_runtime, run_attempt(attempt)));
        return 0;
    });
}
