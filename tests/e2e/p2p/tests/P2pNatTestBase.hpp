#pragma once

// What the end-to-end tests of the peer-to-peer endpoint share: a world of namespaces per test,
// a host that has printed its ticket, and the check that a stream arrived as it was sent.

#include "tests/e2e/p2p/support/NatWorld.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvi::p2ptest {

using namespace std::chrono_literals;

// "sent BYTES SHA256 MS" / "received BYTES SHA256 MS": the bytes and the digest.
inline std::string bytes_and_digest(const std::string& line) {
    std::istringstream words(line);
    std::string verb, bytes, digest;
    words >> verb >> bytes >> digest;
    return bytes + " " + digest;
}

class P2pNatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    }

    void build(const NatLayout& layout) { world_.emplace(layout); }
    NatWorld& world() { return *world_; }

    // A host in `node` that has bound, gone online and printed its ticket.
    std::unique_ptr<PeerProcess> start_host(const std::string& node, std::vector<std::string> args = {}) {
        auto host = world_->host(node, std::move(args));
        ticket_ = host->value_of("ticket", 30s).value_or("");
        EXPECT_FALSE(ticket_.empty()) << host->transcript();
        return host;
    }

    // A dialler in `node` of the last host's ticket, connected.
    std::unique_ptr<PeerProcess> connect(const std::string& node, std::vector<std::string> args = {}) {
        auto dialler = world_->dial(node, ticket_, std::move(args));
        EXPECT_TRUE(dialler->wait_for("connected ", 30s)) << dialler->transcript();
        return dialler;
    }

    // Waits for the dialler's stream to be sent and the host's to be received: the same bytes and
    // digest on both ends.
    void expect_transfer_intact(PeerProcess& dialler, PeerProcess& host, std::chrono::seconds limit) {
        const auto sent = dialler.wait_for("sent ", limit);
        ASSERT_TRUE(sent) << dialler.transcript();
        const auto received = host.wait_for("received ", 30s);
        ASSERT_TRUE(received) << host.transcript();
        EXPECT_EQ(bytes_and_digest(*received), bytes_and_digest(*sent));
    }

    // The port of a peer's IPv4 socket, from its "bound" line.
    static std::string host_port(const PeerProcess& peer) {
        for (const auto& line : peer.lines()) {
            if (!line.starts_with("bound ")) continue;
            const auto colon = line.find(':');
            const auto space = line.find(' ', colon);
            return line.substr(colon + 1, space - colon - 1);
        }
        return "?";
    }

    // Waits until the peer's path is `path` ("MODE REMOTE").
    static bool wait_for_path(PeerProcess& peer, const std::string& path, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            const auto line = peer.value_of("path", left);
            if (!line) return false;
            if (*line == path) return true;
        }
    }

    // The connection never ended and no stream failed.
    static void expect_still_connected(PeerProcess& peer) {
        peer.drain();
        EXPECT_TRUE(peer.lines_with("closed ").empty()) << peer.transcript();
        EXPECT_TRUE(peer.lines_with("error ").empty()) << peer.transcript();
    }

    std::optional<NatWorld> world_;
    std::string ticket_;
};

}  // namespace quorvi::p2ptest
