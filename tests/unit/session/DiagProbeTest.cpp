/*
 * Checks the diagnostic probe from request to answer. A session sends a request with an id and a
 * wanted echo size; the host answers with its current snapshot and a prefix of one shared pattern,
 * and the id leads the answer back to the caller that waits for it. Pattern and answer building
 * are tested on their own first, then over connections with a late answer, a stalled writer and
 * many concurrent callers. A probe that was answered or ran out of time must leave no pending
 * entry, and the host bounds the answers it keeps waiting.
 */
#include "core/session/ControlLoops.hpp"
#include "core/session/DiagProbeAnswer.hpp"
#include "core/session/PeerSession.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using Bytes = std::vector<std::uint8_t>;

TEST(DiagEchoPatternTest, StartsWithTheDocumentedWords) {
    const auto pattern = diag_echo_pattern_512k();
    ASSERT_EQ(pattern.size(), 524288u);
    const Bytes first(pattern.begin(), pattern.begin() + 24);
    // Each 64-bit word is laid out low byte first, so 0xDC1B77AE0BF34DAD begins with ad 4d. Both
    // ends must agree on this order, whatever the machine's own.
    EXPECT_EQ(first, (Bytes{0xad, 0x4d, 0xf3, 0x0b, 0xae, 0x77, 0x1b, 0xdc,    // 0xDC1B77AE0BF34DAD
                            0x76, 0x60, 0x6e, 0x02, 0xb9, 0xee, 0xf0, 0x64,    // 0x64F0EEB9026E6076
                            0x36, 0x61, 0x90, 0xe5, 0x91, 0xce, 0x07, 0x7b}));  // 0x7B07CE91E5906136
    EXPECT_EQ(diag_echo_pattern_512k().data(), pattern.data()) << "built once and shared";
}

TEST(DiagProbeAnswerTest, EchoIsCappedAtThePatternAndCarriesTheRequestAndFacts) {
    HostDiagSnapshot facts;
    facts.host_name = "studio";
    facts.nat_type = "cone";
    facts.active_streams = 3;
    const struct {
        std::uint32_t asked;
        std::size_t echoed;
    } cases[] = {{0, 0}, {131072, 131072}, {1'000'000, 524288}};
    for (const auto& c : cases) {
        // The envelope's seq (9) and the probe id (77) differ so that a mix-up would show. The
        // request's own 10 payload bytes must not affect the size of the echo.
        protocol::DiagProbeRequest request{77, 123456, c.asked, Bytes(10, 1)};
        const auto answer = build_probe_answer(9, request, facts);
        EXPECT_EQ(answer.seq, 9u);
        const auto& r = std::get<protocol::DiagProbeResponse>(answer.payload);
        EXPECT_EQ(r.probe_id, 77u);
        EXPECT_EQ(r.client_send_us, 123456u);
        EXPECT_EQ(r.host_name, "studio");
        EXPECT_EQ(r.host_nat_type, "cone");
        EXPECT_EQ(r.active_streams, 3u);
        // The size has to be asserted before the comparison below: std::equal takes its length
        // from the first range and would read past the pattern if the echo were longer than 524288
        // bytes.
        ASSERT_EQ(r.downlink_payload.size(), c.echoed);
        EXPECT_TRUE(std::equal(r.downlink_payload.begin(), r.downlink_payload.end(), diag_echo_pattern_512k().begin()));
    }
}

class DiagProbeTest : public SessionFixture {};

TEST_F(DiagProbeTest, ProbesGetAnswersWithTheirIdsAndTheHostsSnapshot) {
    auto client = spawn_client();
    auto host = spawn_host();

    // Never set: the default facts.
    auto first = run_within(rt, client.session->send_single_diag_probe(0, 2000ms));
    // The outer optional is empty if the test's own wait runs out, the inner one if the probe got
    // no answer within its 2000 ms. Both must hold a value before the response is read.
    ASSERT_TRUE(first && *first);
    const auto& d = (*first)->response;
    EXPECT_EQ(d.probe_id, 1u);
    EXPECT_EQ(d.host_os, "macos");
    EXPECT_EQ(d.host_nat_type, "unknown");
    EXPECT_EQ(d.target_fps, 45u);
    EXPECT_EQ(d.active_streams, 0u);
    EXPECT_TRUE(d.dynamic_res_enabled && d.has_screen_permission && d.has_input_permission);
    EXPECT_TRUE(d.downlink_payload.empty());
    EXPECT_GT((*first)->rtt.count(), 0);
    EXPECT_NE(d.client_send_us, 0u);
    EXPECT_EQ(d.client_send_us % 1000, 0u) << "whole milliseconds times 1000";

    HostDiagSnapshot facts;
    facts.host_name = "studio";
    facts.host_os = "linux";
    facts.target_fps = 60;
    facts.has_input_permission = false;
    // Set while the session is running. The second answer must carry these facts, so the host has
    // to consult the snapshot for each probe and not keep what it had at the start.
    host.session->set_host_diag_snapshot(facts);
    auto second = run_within(rt, client.session->send_single_diag_probe(131072, 2000ms));
    ASSERT_TRUE(second && *second);
    const auto& r = (*second)->response;
    EXPECT_EQ(r.probe_id, 2u) << "consecutive ids";
    EXPECT_EQ(r.host_name, "studio");
    EXPECT_EQ(r.host_os, "linux");
    EXPECT_EQ(r.target_fps, 60u);
    EXPECT_FALSE(r.has_input_permission);
    ASSERT_EQ(r.downlink_payload.size(), 131072u);
    EXPECT_TRUE(std::equal(r.downlink_payload.begin(), r.downlink_payload.end(), diag_echo_pattern_512k().begin()));
    EXPECT_EQ(client.session->pending_probe_count(), 0u);
    client.session->close();
}

// The host below is a hand-made peer that reads the probe and never answers, then answers late.
TEST_F(DiagProbeTest, UnansweredProbeGivesNothingAndLateAnswersChangeNothing) {
    auto client = spawn_client();
    auto probe = run_within(rt, client.session->send_single_diag_probe(0, 100ms));
    ASSERT_TRUE(probe);
    EXPECT_FALSE(*probe);
    EXPECT_EQ(client.session->pending_probe_count(), 0u);

    // The request is read only now, after the caller has given up, so the answer built from it is
    // certain to be late. Its id no longer has an entry to match, and the session must drop it and
    // carry on.
    auto request = expect_ok(rt.run(transport::read_control_frame(host_ctl->recv)), "request");
    EXPECT_EQ(request.seq, 1u) << "the envelope's seq is the probe id";
    const auto& req = std::get<protocol::DiagProbeRequest>(request.payload);
    const auto late = frame_of(build_probe_answer(request.seq, req, HostDiagSnapshot{}));
    require(rt.run(host_ctl->send.write_all(late.span())), "late answer");
    const auto ping = frame_of(ControlEnvelope{3, protocol::Ping{1}});
    require(rt.run(host_ctl->send.write_all(ping.span())), "ping");
    auto got = next_item(rt, client.incoming.control);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ControlEnvelope{3, protocol::Ping{1}})) << "the late answer is not the application's";
    client.session->close();
}


// With the writer stalled, a burst of large probe requests finds at most the bound of answers
// waiting; the others are dropped and the session stays up.
TEST_F(DiagProbeTest, BurstOfProbeRequestsIsBoundedAndTheSessionStaysUp) {
    // Two threads, so that the reader can work through the requests while the writer is held at
    // the gate.
    asio::thread_pool pool(2);
    {
        auto host = spawn_host(false, pool.get_executor());
        auto gate = std::make_shared<GateBridge>();
        host.session->webrtc_bridge()->install(gate);
        ASSERT_TRUE(host.session->try_send_control(mouse_move(1, 1.0f)));
        testsupport::wait_within(gate->entered_.get_future(), "the control writer to stall at the gate");

        for (std::uint64_t i = 1; i <= 100; ++i) {
            // Each request asks for more than the pattern holds and so gets 524288 bytes. If all
            // 100 were answered, 50 MiB would be waiting behind the stalled writer.
            client_writes(frame_of(ControlEnvelope{i, protocol::DiagProbeRequest{i, 5, 1'000'000, {}}}).span());
        }
        const auto marker = frame_of(ControlEnvelope{500, protocol::Ping{9}});
        client_writes(marker.span());
        auto delivered = next_item(rt, host.incoming.control);  // the reader has handled all 100
        ASSERT_TRUE(delivered);
        // The Pong is queued behind the answers as an end mark, so the loop below can count
        // answers without knowing beforehand how many come. Queued any earlier, before the marker
        // Ping had arrived, it could overtake some of them.
        ASSERT_TRUE(host.session->try_send_control(ControlEnvelope{600, protocol::Pong{9}}));
        gate->release_.set_value();

        EXPECT_EQ(expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "held"), mouse_move(1, 1.0f));
        std::size_t answers = 0;
        for (;;) {
            auto env = expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "next");
            if (env.seq == 600) break;
            const auto& r = std::get<protocol::DiagProbeResponse>(env.payload);
            EXPECT_EQ(r.downlink_payload.size(), 524288u);
            ++answers;
        }
        // The count is exact because the gate stayed shut until all 100 requests had been handled:
        // no answer was written meanwhile, so no place came free for a later request.
        EXPECT_EQ(answers, kMaxOutstandingProbeAnswers);

        // Still up: a new request is answered once the earlier answers are written.
        client_writes(frame_of(ControlEnvelope{101, protocol::DiagProbeRequest{101, 5, 0, {}}}).span());
        auto again = expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "answer");
        EXPECT_EQ(std::get<protocol::DiagProbeResponse>(again.payload).probe_id, 101u);
        host.session->close();
        end_connections();  // before the host's pool goes
    }
    pool.join();
}

// Probes awaited by coroutines that run on a multi-threaded pool without a strand, as a command's
// runtime runs its task: each probe is answered and each caller goes on to its next wait (a
// timer, as the series pauses between probes) with its own cancellation slot intact. (An answer
// and its deadline raced on the caller's executor let the race register in the caller's slot
// after it had ended, over whatever the caller waited for next; the sanitizer builds report it.)
TEST_F(DiagProbeTest, ProbesAwaitedOnAPoolWithoutAStrand) {
    constexpr int kSessions = 3;
    constexpr int kCallers = 4;  // per session: no more than its host answers at once
    constexpr int kProbesEach = 150;
    asio::thread_pool pool(4);
    std::atomic<int> answered{0};
    {
        std::vector<transport::testing::LanPair> pairs;
        std::vector<SessionLoops> clients;
        std::vector<SessionLoops> hosts;
        for (int s = 0; s < kSessions; ++s) {
            // This reference is good only until the next emplace_back, which may move the pairs,
            // so it is used within this turn of the loop alone.
            auto& p = pairs.emplace_back(transport::testing::connect_pair(rt, host_identity));
            auto [client_halves, host_halves] = open_control_stream(rt, p.client, p.host);
            clients.push_back(spawn_session_loops(pool.get_executor(), p.client, std::move(client_halves.send),
                                                  std::move(client_halves.recv), false, "macos", "client"));
            hosts.push_back(spawn_session_loops(pool.get_executor(), p.host, std::move(host_halves.send),
                                                std::move(host_halves.recv), false, "macos", "host"));
        }
        // Cancellable callers, as a command's task is by Ctrl-C: their waits register in a slot.
        std::vector<asio::cancellation_signal> never_emitted(kSessions * kCallers);
        std::vector<std::future<void>> callers;
        for (int c = 0; c < kSessions * kCallers; ++c) {
            // Callers are dealt out in turn: 0, 3, 6 and 9 share session 0, so several probes are
            // pending on one session at the same time and their answers must be told apart by id.
            const auto session = clients[c % kSessions].session;
            callers.push_back(asio::co_spawn(
                pool,
                [&answered, session, c]() -> asio::awaitable<void> {
                    for (int i = 0; i < kProbesEach; ++i) {
                        if (co_await session->send_single_diag_probe(0, 2000ms)) answered.fetch_add(1);
                        // The pauses run through 0, 100 and 200 microseconds, so callers drift
                        // against each other: caller 4 in round 1 waits 5 % 3 * 100 = 200. The
                        // timer's wait uses the same cancellation slot as the probe before it.
                        asio::steady_timer pause(co_await asio::this_coro::executor,
                                                 std::chrono::microseconds((c + i) % 3 * 100));
                        co_await pause.async_wait(asio::use_awaitable);
                    }
                },
                asio::bind_cancellation_slot(never_emitted[c].slot(), asio::use_future)));
        }
        for (auto& caller : callers) {
            // The timed wait turns a stuck caller into a failed assertion, where get() alone would
            // block for good. get() then rethrows whatever the coroutine threw.
            ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "a caller still waits for its probes";
            caller.get();
        }
        // 3 sessions with 4 callers and 150 probes each make 1800; a single probe that timed out
        // leaves the sum short.
        EXPECT_EQ(answered.load(), kSessions * kCallers * kProbesEach);
        for (int s = 0; s < kSessions; ++s) {
            EXPECT_EQ(clients[s].session->pending_probe_count(), 0u);
            clients[s].session->close();
            hosts[s].session->close();
        }
    }
    // join() returns only when the pool has run out of work, so the sessions must be closed first;
    // a loop that outlived its close would keep the test here.
    pool.join();
}

}  // namespace
}  // namespace quorvi::session
