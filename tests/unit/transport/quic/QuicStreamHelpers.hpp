#pragma once

// Stream openers of the QUIC engine tests that play a peer opening streams: open unless the
// peer's stream limit holds the open back, send, finish, drop.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "core/transport/quic/QuicEndpoint.hpp"

namespace quorvi::quic::test {

// How long an open may wait for credit before a test takes it as refused.
inline constexpr auto kRefusedAfter = std::chrono::milliseconds(300);

inline boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

// A stream this side opened: the whole stream when bidirectional, its send half otherwise.
struct Opened {
    std::optional<BidiStream> bidi;
    std::optional<SendStream> uni;
    SendStream& send() { return bidi ? bidi->send : *uni; }
};

// Opens a stream unless the peer's limit holds it back for `limit`.
inline boost::asio::awaitable<std::optional<Opened>> open_within(Connection& c, bool bidi,
                                                                 std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    Opened o;
    if (bidi) {
        auto r = co_await (c.open_bidi() || pause_for(limit));
        if (r.index() != 0 || !std::get<0>(r)) co_return std::nullopt;
        o.bidi = std::move(*std::get<0>(r));
    } else {
        auto r = co_await (c.open_uni() || pause_for(limit));
        if (r.index() != 0 || !std::get<0>(r)) co_return std::nullopt;
        o.uni = std::move(*std::get<0>(r));
    }
    co_return o;
}

// Sends `payload` bytes and finishes.
inline boost::asio::awaitable<void> send_all(Opened& o, std::size_t payload) {
    const std::string data(payload, 'x');
    auto w = co_await o.send().write_all(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
    o.send().finish();
}

// The same, and the stream is dropped on return, its receive half (when bidirectional)
// included, which asks the peer to stop sending.
inline boost::asio::awaitable<void> send_and_drop(Opened o, std::size_t payload) { co_await send_all(o, payload); }

// Opens, fills with `payload` bytes and drops streams until the peer's limit refuses one (or
// `attempts` were opened); how many were opened.
inline boost::asio::awaitable<int> open_until_refused(Connection& c, bool bidi, std::size_t payload, int attempts) {
    int opened = 0;
    while (opened < attempts) {
        auto o = co_await open_within(c, bidi, kRefusedAfter);
        if (!o) break;
        co_await send_and_drop(std::move(*o), payload);
        ++opened;
    }
    co_return opened;
}

}  // namespace quorvi::quic::test
