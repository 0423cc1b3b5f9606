#pragma once

// The client's dial over the peer-to-peer endpoint, telling the user step by step what happens:
// an opening text chosen by the target's addresses, then the texts of a fixed timeline while the
// connect is still running; and the client handshake on the connection it gives, announced by
// the tunnel-ready text.
//
// No deadline of their own: callers bound them (smart connect gives 22 s) and drop them, which
// abandons a running connect and closes a connection already made ("race lost" while it waits in
// its pending transport, "handshake aborted" during the handshake).

#include "core/error/QuorviError.hpp"
#include "core/handshake/ClientHandshake.hpp"
#include "core/handshake/DialClock.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/p2p/EndpointLifecycle.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/transport/PendingClientTransport.hpp"
#include "core/transport/LinkTelemetry.hpp"
#include "core/wan/EndpointAddr.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

// Takes one progress text for the user; called from the dial's task, never concurrently.
using ProgressSink = std::function<void(std::string_view)>;

// One row of the progress timeline: its text is shown once the connect has run this long.
struct DialProgressRow {
    std::chrono::milliseconds after;
    std::string_view text;
};

inline constexpr DialProgressRow kP2pDialTimeline[] = {
    {std::chrono::milliseconds(2500), "正在穿透双端路由器 NAT 防火墙，协商最优低延迟路径..."},
    {std::chrono::milliseconds(6000), "直连打洞响应较慢，正在并行等待加密中继通道兜底握手（已用时 6s）..."},
    {std::chrono::milliseconds(11000), "跨网链路延迟较高，仍在持续重试握手中（已用时 11s）..."},
    {std::chrono::milliseconds(16500), "仍在等待远端主机响应（16s / 22s 超时保护，请确认被控端在线）..."},
};

// What a dial gives: the connection and the host's endpoint id as public-key text.
struct P2pDialed {
    p2p::P2pConnection connection;
    std::string remote_id_text;
};

// Connects to a target; the endpoint's connect in the product.
using P2pConnector = std::function<boost::asio::awaitable<Result<p2p::P2pConnection>>(wan::EndpointAddr target)>;

// The first text of a dial, by the numbers of direct addresses (D), relays (R) and direct IPv6
// addresses (V) of the target.
std::string p2p_dial_opening_text(const wan::EndpointAddr& target);

// "网络隧道已打通（{label} · {rtt}ms），正在校验访问密码与设备身份..." with the path label of the
// link mode; without " · {rtt}ms" when the round-trip time is 0 (not known).
std::string format_p2p_tunnel_ready_step(const transport::LinkTelemetry& telemetry);

// Shows the opening text, runs `connect` and shows each timeline row whose time (from the start
// of the connect, on `clock`) passes before the connect finishes; a connect finishing at the
// moment of a row wins over it. Error: Wan "p2p/relay connect failed: {}" with the connect's
// error text. `clock` must outlive the call.
boost::asio::awaitable<Result<P2pDialed>> dial_with_progress_timeline(P2pConnector connect, wan::EndpointAddr target,
                                                                      ProgressSink sink, DialClock& clock);

// dial_with_progress_timeline with the endpoint's connect (ALPN "quorvi/1").
boost::asio::awaitable<Result<P2pDialed>> dial_p2p_with_progress(p2p::P2pEndpoint endpoint, wan::EndpointAddr target,
                                                                 ProgressSink sink,
                                                                 DialClock& clock = steady_dial_clock());

// The same with the connect of a shared endpoint's handle.
boost::asio::awaitable<Result<P2pDialed>> dial_p2p_with_progress(std::shared_ptr<p2p::EndpointLifecycle> endpoint,
                                                                 wan::EndpointAddr target, ProgressSink sink,
                                                                 DialClock& clock = steady_dial_clock());

// A dialled connection made ready for the client handshake: shows the tunnel-ready text of its
// link through `sink` and gives the pending transport (the host key is the dialled endpoint id).
transport::PendingClientTransport pending_after_tunnel_ready(P2pDialed dialled, const ProgressSink& sink);

// Dials as above (its errors unchanged), shows the tunnel-ready text of the new connection's
// link and runs the client handshake with the identity and the PIN text: its result (the host
// key is the dialled endpoint id) or its error unchanged (a host's refusal as its user text).
// `identity` must outlive the call.
boost::asio::awaitable<Result<transport::ClientHandshakeResult>> connect_via_p2p_with_progress(
    p2p::P2pEndpoint endpoint, wan::EndpointAddr target, ProgressSink sink, const identity::DeviceIdentity& identity,
    std::string pin, DialClock& clock = steady_dial_clock());

// The same with the connect of a shared endpoint's handle.
boost::asio::awaitable<Result<transport::ClientHandshakeResult>> connect_via_p2p_with_progress(
    std::shared_ptr<p2p::EndpointLifecycle> endpoint, wan::EndpointAddr target, ProgressSink sink,
    const identity::DeviceIdentity& identity, std::string pin, DialClock& clock = steady_dial_clock());

}  // namespace quorvi::handshake
