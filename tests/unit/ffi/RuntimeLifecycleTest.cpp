// Runtimes of one configuration directory: what they share, how they are created and destroyed,
// and how a new attempt supersedes the previous one.

#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/identity/ConfigDir.hpp"
#include "tests/support/LeakCheck.hpp"
#include "tests/support/WaitDeadline.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

namespace quorvi::ffi {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using LifecycleTest = RuntimeTest;

// Only the id, a name derived from it ("dev-1" becomes "Peer dev-1") and the time are set; the
// other fields keep their defaults. The name is built from p.device_id, because id has been moved
// from by then.
identity::TrustedPeer peer(std::string id, std::uint64_t last_connected_ms) {
    identity::TrustedPeer p;
    p.device_id = std::move(id);
    p.device_name = "Peer " + p.device_id;
    p.last_connected_ms = last_connected_ms;
    return p;
}

// The string is copied and released by take_string before it is parsed. A null result arrives here
// as "<null>", which is not JSON, so the parse throws and the test fails at that point. The
// ordered type keeps the keys as they were written.
nlohmann::ordered_json identity_json(QuorviRuntime* runtime) {
    return nlohmann::ordered_json::parse(take_string(quorvi_get_identity_json(runtime)));
}

TEST_F(LifecycleTest, RuntimesOfOneDirectoryShareIdentityDiscoveryAndEndpointState) {
    RuntimeHandle a("A");
    RuntimeHandle b("B");
    ASSERT_TRUE(a.get() && b.get());
    EXPECT_EQ(a->identity, b->identity);
    EXPECT_EQ(a->discovery_slot, b->discovery_slot);
    EXPECT_EQ(a->shared_p2p, b->shared_p2p);
    // Both handles are alive and belong to the same directory, so the one shared state counts two
    // users.
    EXPECT_EQ(a->shared_p2p->runtime_users.load(), 2u);
    // Each has its own session slot and callbacks.
    EXPECT_NE(a->session, b->session);
    EXPECT_NE(a->audio_callback, b->audio_callback);

    // A trust change made through one is seen through the other, and the file has it too.
    {
        // The identity is shared by both runtimes, so it is changed under its mutex. The block
        // releases the lock before the calls below work on the same identity.
        std::lock_guard lock(a->identity->mutex);
        ASSERT_TRUE(a->identity->identity.trust_peer(peer("dev-1", 100)));
    }
    EXPECT_EQ(identity_json(b.get())["trusted_peers"][0]["device_id"], "dev-1");
    // The first removal finds the peer and gives QUORVI_OK. The second, through the other runtime,
    // gives QUORVI_NOTICE because nothing is left to remove, which shows that a already sees what
    // b did.
    EXPECT_EQ(quorvi_remove_trusted_peer(b.get(), "dev-1"), QUORVI_OK);
    EXPECT_EQ(quorvi_remove_trusted_peer(a.get(), "dev-1"), QUORVI_NOTICE);
    EXPECT_TRUE(identity_json(a.get())["trusted_peers"].empty());

    // Another directory has parts of its own.
    use_config_dir("other");
    // The directory must be switched before this runtime is created; a and b keep the parts they
    // got from the first one.
    RuntimeHandle c;
    ASSERT_TRUE(c.get());
    EXPECT_NE(c->identity, a->identity);
    EXPECT_NE(c->shared_p2p, a->shared_p2p);
    EXPECT_EQ(c->shared_p2p->runtime_users.load(), 1u);
}

// Raw pointers are used instead of RuntimeHandle because the test decides when each runtime ends
// and checks the shared state in between.
TEST_F(LifecycleTest, OnlyTheLastRuntimeOfADirectoryClosesTheIdleSharedEndpoint) {
    QuorviRuntime* a = quorvi_runtime_create(nullptr);
    QuorviRuntime* b = quorvi_runtime_create(nullptr);
    ASSERT_TRUE(a && b);
    // A copy of the shared pointer, needed because the state is still examined after both runtimes
    // are gone.
    auto state = a->shared_p2p;
    // The acquisition is a temporary, so its client lease is dropped at the end of this statement.
    // The endpoint stays bound but idle, and only the remaining runtime stands between it and a
    // close.
    auto endpoint = std::dynamic_pointer_cast<FakeP2pEndpoint>(acquire_client(a).endpoint);
    ASSERT_TRUE(endpoint);
    quorvi_runtime_destroy(a);
    // Lets work that the destroy may have posted run first; without it the next check could pass
    // merely because a close had not happened yet.
    flush_shared_runtime();
    EXPECT_FALSE(endpoint->is_closed());
    EXPECT_EQ(state->runtime_users.load(), 1u);
    quorvi_runtime_destroy(b);
    // The close runs on the shared task runtime, not inside the destroy call, so the test has to
    // wait for it.
    ASSERT_TRUE(endpoint->wait_until_closed());
    EXPECT_FALSE(state->has_live_endpoint());
    EXPECT_EQ(state->cached_stun_outcome(), std::nullopt);
    EXPECT_EQ(state->runtime_users.load(), 0u);

    // The entry stays registered: the next runtime of the directory finds the same state.
    RuntimeHandle again;
    // The user count had reached 0 before this runtime was created, yet the same object comes back
    // and counts from 0 to 1.
    EXPECT_EQ(again->shared_p2p, state);
    EXPECT_EQ(state->runtime_users.load(), 1u);
}

// Destroy drops the host's lease before it counts the runtime out, so the last runtime's close
// finds the endpoint idle.
TEST_F(LifecycleTest, DestroyReleasesTheHostLease) {
    QuorviRuntime* host = quorvi_runtime_create(nullptr);
    ASSERT_TRUE(host);
    auto state = host->shared_p2p;
    // The client lease ends with this statement, which leaves the host lease placed below as the
    // only one.
    auto endpoint = std::dynamic_pointer_cast<FakeP2pEndpoint>(acquire_client(host).endpoint);
    {
        std::lock_guard lock(host->host_lease.mutex);
        // Puts a lease where a hosting runtime keeps it, without starting a host, so that destroy
        // has something to drop.
        host->host_lease.lease.emplace(state);
    }
    EXPECT_EQ(state->host_leases.load(), 1u);
    quorvi_runtime_destroy(host);
    // Checked without waiting: the lease is gone by the time destroy returns, while the close that
    // follows is waited for.
    EXPECT_EQ(state->host_leases.load(), 0u);
    EXPECT_TRUE(endpoint->wait_until_closed());
}

// A session of the directory that outlives its runtime keeps the endpoint open.
TEST_F(LifecycleTest, ALeaseOutlivingTheLastRuntimeKeepsTheEndpoint) {
    QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
    ASSERT_TRUE(runtime);
    auto state = runtime->shared_p2p;
    // Unlike in the tests above, the whole acquisition is kept, so its client lease lives until
    // the end of the test.
    auto session = acquire_client(runtime);
    quorvi_runtime_destroy(runtime);
    flush_shared_runtime();
    // Whenever the close task runs, it finds the lease.
    RuntimeHandle probe;
    // The first runtime can no longer be used to reach the state. The probe belongs to the same
    // directory and so shares it, and through it the idle check runs once more for certain.
    close_if_idle(probe.get());
    EXPECT_FALSE(std::dynamic_pointer_cast<FakeP2pEndpoint>(session.endpoint)->is_closed());
    EXPECT_TRUE(state->has_live_endpoint());
}

// The child leaves through std::exit, which runs exit handlers, and without destroying its
// runtime. Since save_later does not write by itself, the record can reach the file only during
// that exit. The early way out uses std::_Exit, which skips the handlers and gives a code the test
// does not accept.
TEST_F(LifecycleTest, AnExitWithoutDestroySavesWhatOnlyMemoryHeld) {
    const auto dir = use_config_dir("exit");
    // In a child process, which exits with a trust record that only its memory holds.
    EXPECT_EXIT(
        {
            QuorviRuntime* runtime = quorvi_runtime_create("exiting");
            if (runtime == nullptr) std::_Exit(2);
            quorvi::test::skip_leak_check_at_exit();
            {
                std::lock_guard lock(runtime->identity->mutex);
                runtime->identity->identity.store_peer(peer("remembered", 4242));
            }
            runtime->identity->save_later();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(dir / "identity.json");
    // With exceptions turned off, a missing or cut-off file gives a discarded value, which the
    // next line reports as a plain test failure.
    const auto file = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(file.is_discarded());
    // In the file the trusted peers are an object keyed by device id, unlike the array that
    // quorvi_get_identity_json returns.
    ASSERT_TRUE(file["trusted_peers"].contains("remembered")) << file["trusted_peers"].dump();
    EXPECT_EQ(file["trusted_peers"]["remembered"]["last_connected_ms"], 4242);
}

// Creation can return null, and RuntimeHandle passes whatever it got to destroy, so null has to be
// accepted.
TEST_F(LifecycleTest, DestroyOfNullDoesNothing) { quorvi_runtime_destroy(nullptr); }

// The name is only for a new identity; one that is null, empty or not UTF-8 counts as none.
TEST_F(LifecycleTest, NameOfANewIdentity) {
    const std::string fallback = identity::default_device_name();
    // The bytes 0xff and 0xfe never occur in UTF-8, and the overlong case spends two bytes on a
    // character that fits in one, which UTF-8 forbids. The last case shows that a valid name is
    // kept as given, with its outer blanks and its non-ASCII letter.
    const struct {
        const char* dir;
        const char* name;
        std::string expected;
    } cases[] = {
        {"null", nullptr, fallback},
        {"empty", "", fallback},
        {"not-utf8", "Bad\xff\xfe", fallback},
        {"overlong", "\xc0\xaf", fallback},
        {"given", "  Büro 1 ", "  Büro 1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // Each case needs a directory of its own, because a name counts only when the identity is
        // first made.
        use_config_dir(c.dir);
        RuntimeHandle runtime(c.name);
        ASSERT_TRUE(runtime.get());
        EXPECT_EQ(identity_json(runtime.get())["device_name"], c.expected);
    }
    // A name given for a directory whose identity exists changes nothing, also after the
    // directory's registry entry was made by an earlier runtime.
    use_config_dir("given");
    RuntimeHandle renamed("Other");
    EXPECT_EQ(identity_json(renamed.get())["device_name"], "  Büro 1 ");
}

TEST_F(LifecycleTest, AnUnusableConfigurationDirectoryGivesNoRuntime) {
    const auto dir = use_config_dir("blocked");
    // Only the parent is made, so that a plain file can take the path itself. The stream closes at
    // the end of its block, before the runtime tries to use the path.
    std::filesystem::create_directories(dir.parent_path());
    { std::ofstream(dir) << "a file where the directory should be"; }
    EXPECT_EQ(quorvi_runtime_create("X"), nullptr);
}

TEST_F(LifecycleTest, IdentityJsonHasItsKeysInOrderAndPeersMostRecentFirst) {
    RuntimeHandle runtime("Desk");
    {
        std::lock_guard lock(runtime->identity->mutex);
        // The times 100, 200, 150 are out of order on purpose. The expected result b, c, a matches
        // neither the order of insertion nor that of the ids in either direction, so only sorting
        // by time produces it.
        for (auto p : {peer("a-old", 100), peer("b-new", 200), peer("c-mid", 150)}) {
            ASSERT_TRUE(runtime->identity->identity.trust_peer(p));
        }
    }
    const std::string text = take_string(quorvi_get_identity_json(runtime.get()));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos) << "compact";
    const auto json = nlohmann::ordered_json::parse(text);
    // Comparing the full list makes the test fail on a key that is added, missing, renamed or
    // moved. The default nlohmann::json would sort the keys and hide their order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "device_name", "device_code", "formatted_code", "endpoint_id",
                                              "host_ticket", "coord_status", "wan_config", "trusted_peers"}));
    const std::string code = json["device_code"];
    // Must stop the test on a wrong length, since substr(6, 3) throws on a string shorter than six
    // characters. For a code 123456789 the formatted form is "123 456 789".
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(json["formatted_code"], code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6, 3));
    EXPECT_EQ(json["device_name"], "Desk");
    EXPECT_EQ(json["host_ticket"], "");
    EXPECT_EQ(json["coord_status"], "未启动");
    const std::string endpoint = json["endpoint_id"];
    // 64 lowercase hex digits, which is 32 bytes; the next line finds no character outside that
    // set.
    EXPECT_EQ(endpoint.size(), 64u);
    EXPECT_EQ(endpoint.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::vector<std::string> wan_keys;
    for (const auto& [k, v] : json["wan_config"].items()) wan_keys.push_back(k);
    EXPECT_EQ(wan_keys, (std::vector<std::string>{"coord_url", "relay_url", "relay_auth_token", "enable_public_fallback",
                                                  "allow_insecure_tls"}));
    std::vector<std::string> order;
    for (const auto& p : json["trusted_peers"]) order.push_back(p["device_id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"b-new", "c-mid", "a-old"}));
    std::vector<std::string> peer_keys;
    for (const auto& [k, v] : json["trusted_peers"][0].items()) peer_keys.push_back(k);
    EXPECT_EQ(peer_keys, (std::vector<std::string>{"device_id", "device_name", "cert_fingerprint", "endpoint_id",
                                                   "device_code", "last_relay_url", "last_ticket", "last_connected_ms",
                                                   "allow_inbound"}));
    // A null runtime gives a null pointer, not an empty string or an empty object.
    EXPECT_EQ(quorvi_get_identity_json(nullptr), nullptr);
}

// A task that waits until it is aborted, and reports how it ended.
boost::asio::awaitable<void> wait_for_abort(std::shared_ptr<std::promise<bool>> aborted) {
    // The 60 seconds are far longer than the 5 seconds the tests wait, so the timer does not run
    // out on its own while a test is still looking.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60s);
    try {
        co_await timer.async_wait(boost::asio::use_awaitable);
        aborted->set_value(false);
    } catch (const boost::system::system_error&) {
        // An abort cancels the wait, which co_await reports as a system_error. True therefore
        // means aborted, false that the timer ran its full time.
        aborted->set_value(true);
    }
}

TEST_F(LifecycleTest, ANewAttemptSupersedesAndAbortsThePreviousOne) {
    RuntimeHandle runtime;
    const Attempt first = runtime->begin_connect_attempt();
    auto first_aborted = std::make_shared<std::promise<bool>>();
    // The task must be registered under the first attempt, so that beginning the second one finds
    // a handle to abort.
    runtime->register_connect_abort(spawn_abortable(runtime->async_runtime, wait_for_abort(first_aborted)));
    EXPECT_TRUE(first.is_current());

    const Attempt second = runtime->begin_connect_attempt();
    EXPECT_EQ(second.generation, first.generation + 1);
    EXPECT_FALSE(first.is_current());
    EXPECT_TRUE(second.is_current());
    auto future = first_aborted->get_future();
    // The abort takes effect on the runtime's own threads, so the result is waited for with a
    // limit. A future that is ready but false would mean the task ended without being aborted.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());

    // A task registered after a cancel is stale at once, and the diagnosis counter is separate.
    runtime->cancel_in_flight_connect();
    EXPECT_FALSE(second.is_current());
    const Attempt diag = runtime->begin_diag_attempt();
    // Two connect attempts and a cancel came before, yet the first diagnosis attempt gets 1.
    EXPECT_EQ(diag.generation, 1u);
    runtime->cancel_in_flight_diag();
    EXPECT_FALSE(diag.is_current());
}

TEST_F(LifecycleTest, RegisteringDropsTheOldHandleWithoutAbortingAndDestroyAbortsBothKinds) {
    QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
    ASSERT_TRUE(runtime);
    auto replaced = std::make_shared<std::promise<bool>>();
    // The handle is kept here as well, because after the next registration replaces it the test
    // needs its own way to end this task.
    const AbortHandle replaced_handle = spawn_abortable(runtime->async_runtime, wait_for_abort(replaced));
    auto connect = std::make_shared<std::promise<bool>>();
    auto diag = std::make_shared<std::promise<bool>>();
    runtime->register_connect_abort(replaced_handle);
    runtime->register_connect_abort(spawn_abortable(runtime->async_runtime, wait_for_abort(connect)));
    runtime->register_diag_abort(spawn_abortable(runtime->async_runtime, wait_for_abort(diag)));
    // Copies of the shared counters, since the runtime that holds them is destroyed before they
    // are read.
    const auto connect_counter = runtime->connect_generation;
    const auto diag_counter = runtime->diag_generation;
    quorvi_runtime_destroy(runtime);
    EXPECT_EQ(connect_counter->load(), 2u) << "destroy advances the generation (and disconnects)";
    EXPECT_EQ(diag_counter->load(), 1u);
    for (const auto& p : {connect, diag}) {
        auto f = p->get_future();
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(f.get());
    }
    auto still_running = replaced->get_future();
    // Shows that something does not happen, so it waits a short fixed time: neither the
    // replacement nor the destroy aborted this task.
    EXPECT_EQ(still_running.wait_for(100ms), std::future_status::timeout);
    // Without this the task would stay on the shared runtime until its 60 seconds were over,
    // beyond the end of this test.
    replaced_handle.abort();
    ASSERT_EQ(still_running.wait_for(5s), std::future_status::ready);
}

TEST(SharedAsyncRuntimeTest, OneRuntimeWithAtLeastTwoWorkers) {
    boost::asio::io_context* io = shared_async_runtime();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(shared_async_runtime(), io);
    // Two tasks that each wait for the other can only both finish on two threads at once.
    std::promise<void> first, second;
    auto first_done = first.get_future().share();
    auto second_done = second.get_future().share();
    std::promise<bool> a_saw_b, b_saw_a;
    // With a single worker this task would block its thread for 5 seconds while the second task
    // could not start, and would then store false. With two, the second sees first set, sets
    // second, and both store true.
    boost::asio::post(*io, [&] {
        first.set_value();
        a_saw_b.set_value(second_done.wait_for(5s) == std::future_status::ready);
    });
    boost::asio::post(*io, [&] {
        b_saw_a.set_value(first_done.wait_for(5s) == std::future_status::ready);
        second.set_value();
    });
    // The tasks hold references to the locals of this test, so it collects both answers before it
    // returns.
    EXPECT_TRUE(testsupport::get_within(a_saw_b.get_future(), "the first task's look at the second"));
    EXPECT_TRUE(testsupport::get_within(b_saw_a.get_future(), "the second task's look at the first"));
}

}  // namespace
}  // namespace quorvi::ffi
