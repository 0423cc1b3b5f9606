// Time to admission of a legitimate client while one address attacks quorvi-relay on loopback,
// and what the relay's STUN responder sends one source. The attacker is 127.0.0.2, the
// legitimate client 127.0.0.3; the relay (default limits, self-signed) listens on 127.0.0.1.
//   quiet          nothing else going on
//   idle           1,100 TCP connections from the attacker that never speak, held throughout
//   logins         the attacker logs in fresh keys as fast as it can and holds them, throughout
//   churn          the attacker logs fresh keys in and out as fast as it can, throughout
// For each: the legitimate client's "GET /ping" and login times (median, 95th percentile, worst)
// and its failures. Then STUN: a flood of Binding Requests from the attacker's address at a
// steady pace, the answers and bytes that came back.
// A plain program: build/bench/bench_relay_attack [tries] [stun seconds] [stun requests per second]

#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/fixtures/relay_attack/RelayAttacker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

using namespace quorvi;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAttackerIp = "127.0.0.2";
constexpr const char* kClientIp = "127.0.0.3";

identity::Ed25519SecretKey legit_key() {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x3C);
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

struct Times {
    std::vector<double> ms;
    std::size_t failures = 0;

    std::string text() const {
        if (ms.empty()) return fmt::format("no admission, {} failures", failures);
        auto sorted = ms;
        std::ranges::sort(sorted);
        const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))]; };
        return fmt::format("median {:.1f} ms, p95 {:.1f} ms, worst {:.1f} ms, {} failures of {}", at(0.5), at(0.95),
                           sorted.back(), failures, ms.size() + failures);
    }
};

Times measure(std::size_t tries, const std::function<bool()>& attempt) {
    Times out;
    for (std::size_t i = 0; i < tries; ++i) {
        const auto start = Clock::now();
        if (attempt()) {
            out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++out.failures;
        }
        std::this_thread::sleep_for(20ms);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tries = argc > 1 ? std::stoul(argv[1]) : 24;
    const double stun_seconds = argc > 2 ? std::stod(argv[2]) : 3.0;
    const double stun_rate = argc > 3 ? std::stod(argv[3]) : 2000.0;

    relaytest::RelayProcess relay("", "127.0.0.1", {"--self-signed", "--stun-port", "0", "--threads", "2"});
    const relaytest::RelayAddress legit{"127.0.0.1", relay.port(), "127.0.0.1", true, kClientIp};
    const relaytest::RelayAddress attacker{"127.0.0.1", relay.port(), "127.0.0.1", true, kAttackerIp};

    const auto report = [&](const char* name) {
        const auto ping = measure(tries, [&] { return relaytest::RelayTestClient(legit).http_get("/ping") == 204; });
        const auto login =
            measure(tries, [&] { return relaytest::RelayTestClient(legit).connect_and_login(legit_key()); });
        fmt::print("{:<7} ping:  {}\n", name, ping.text());
        fmt::print("{:<7} login: {}\n", name, login.text());
    };

    report("quiet");
    {
        relaytest::IdleConnections idle(kAttackerIp, "127.0.0.1", relay.port(), 1100);
        report("idle");
        fmt::print("        the relay closed {} of the attacker's {} connections\n", idle.closed_by_relay(), idle.opened());
    }
    for (const bool hold : {true, false}) {
        std::atomic<bool> attacking{true};
        std::atomic<std::size_t> logged_in{0}, refused{0};
        std::thread attack([&] {
            std::vector<std::unique_ptr<relaytest::RelayTestClient>> held;
            for (std::size_t key = 0; attacking && key < 4096; ++key) {
                auto one = relaytest::mass_login(attacker, 1, hold, (hold ? 0 : 1u << 16) + key);
                logged_in += one.logged_in;
                refused += one.refused;
                for (auto& c : one.held) held.push_back(std::move(c));
            }
        });
        std::this_thread::sleep_for(1s);  // the attack is under way
        report(hold ? "logins" : "churn");
        attacking = false;
        attack.join();
        fmt::print("        the attacker got {} logins in, {} refused\n", logged_in.load(), refused.load());
    }

    // STUN: requests at a steady pace from one address; what comes back to it.
    const auto count = static_cast<std::size_t>(stun_seconds * stun_rate);
    const auto start = Clock::now();
    const auto total = relaytest::stun_flood(kAttackerIp, "127.0.0.1", *relay.stun_port(), count, 300ms, stun_rate);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count() - 0.3;
    fmt::print("stun    {} requests ({} bytes) in {:.1f} s from one address: {} answers ({} bytes)\n", total.sent,
               total.sent_bytes, elapsed, total.answers, total.answer_bytes);
    fmt::print("        per answered request {:.2f}x (UDP payload), {:.2f}x (with IPv4 and UDP headers)\n",
               total.answers ? static_cast<double>(total.answer_bytes) / total.answers / 20.0 : 0.0,
               total.answers ? (static_cast<double>(total.answer_bytes) / total.answers + 28) / 48.0 : 0.0);
    fmt::print("        overall {:.4f}x; {:.0f} answers/s, {:.0f} bytes/s of STUN ({:.0f} with headers) at the source\n",
               static_cast<double>(total.answer_bytes) / static_cast<double>(total.sent_bytes),
               total.answers / elapsed, total.answer_bytes / elapsed, (total.answer_bytes + 28.0 * total.answers) / elapsed);
    relay.process().stop();
    return 0;
}
