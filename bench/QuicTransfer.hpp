#pragma once

// One-way bulk transfer over a QUIC connection for the throughput benchmarks: the sender writes
// on a unidirectional stream, the receiver counts until the stream finishes; each side's coroutine
// runs on the executor given for it (its own thread, as two processes would be).

#include "core/transport/quic/QuicConnection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

namespace quorvi::bench {

inline boost::asio::awaitable<bool> send_bytes(quic::Connection conn, std::size_t total) {
    auto opening = conn.open_uni();
    auto s = co_await std::move(opening);
    if (!s) co_return false;
    std::vector<std::uint8_t> chunk(256 * 1024, 0x5A);
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        auto writing = s->write_all(std::span(chunk).first(std::min(chunk.size(), total - sent)));
        auto w = co_await std::move(writing);
        if (!w) co_return false;
    }
    s->finish();
    co_return true;
}

inline boost::asio::awaitable<std::size_t> receive_bytes(quic::Connection conn) {
    auto accepting = conn.accept_uni();
    auto s = co_await std::move(accepting);
    if (!s) co_return 0;
    std::vector<std::uint8_t> buf(256 * 1024);
    std::size_t got = 0;
    for (;;) {
        auto reading = s->read_chunk(buf);
        auto r = co_await std::move(reading);
        if (!r || !*r) break;
        got += **r;
    }
    co_return got;
}

// Mbit/s of `mib` MiB from `from` (its side running on `sender`) to `to` (on `receiver`), from
// the first write to the receiver's end of stream; an incomplete transfer is reported on stderr.
inline double measure_throughput(const boost::asio::any_io_executor& sender,
                                 const boost::asio::any_io_executor& receiver, quic::Connection from,
                                 quic::Connection to, std::size_t mib) {
    using Clock = std::chrono::steady_clock;
    const std::size_t total = mib << 20;
    auto got = boost::asio::co_spawn(receiver, receive_bytes(to), boost::asio::use_future);
    const auto start = Clock::now();
    auto sent = boost::asio::co_spawn(sender, send_bytes(from, total), boost::asio::use_future);
    const bool ok = sent.get();
    const std::size_t n = got.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || n != total) fmt::print(stderr, "transfer incomplete: {} of {} bytes\n", n, total);
    return static_cast<double>(n) * 8 / seconds / 1e6;
}

}  // namespace quorvi::bench
