// quorvi_probe_devices_online against the coordination fixture on loopback: its result codes,
// one callback per probe with the answer, one batch request whatever the number of devices, and
// the silent service, which turns every asked device offline and must not call a destroyed
// runtime's callback.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/wan/CoordClient.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quorvi::ffi::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The answers of one probe callback's context.
struct ProbeAnswers {
    // Guards texts, which on_answer appends to while the test's own thread may be waiting in
    // first() or reading count().
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;

    // Static, so that it converts to the plain function pointer the C call takes. The context must
    // be the ProbeAnswers given with the probe, and that object has to outlive a callback that may
    // still come. The text is copied into a string, so the pointer isn't needed after the return.
    static void on_answer(void* context, const char* text) {
        auto* self = static_cast<ProbeAnswers*>(context);
        std::lock_guard lock(self->mutex);
        self->texts.emplace_back(text);
        self->arrived.notify_all();
    }
    // The first answer, once it came within `limit`; fails naming what it waited for otherwise.
    Json first(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        // The predicate lets an answer that came before the wait return at once, and a spurious
        // wake-up go back to waiting.
        if (!arrived.wait_for(lock, limit, [&] { return !texts.empty(); })) {
            ADD_FAILURE() << "no probe answer within " << limit.count() << " ms";
            // A null value instead of front() on an empty vector; it equals no expected array, so
            // the caller's comparison fails too.
            return Json();
        }
        return Json::parse(texts.front());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

// The online flag follows from the road: "wan" gives true and "offline" gives false, so an
// expectation can't contradict itself.
Json result(const std::string& id, const std::string& via, const std::string& name) {
    return {{"id", id}, {"online", via != "offline"}, {"via", via}, {"remote_name", name}};
}

// Pads to 64 characters with the number at the end: 12 gives 62 times 'a' and then "12". Digits
// never equal the padding, so different numbers give different ids.
std::string endpoint_of(int n) {
    auto text = std::to_string(n);
    return std::string(64 - text.size(), 'a') + text;
}

class OnlineProbeTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1);
        ::setenv("SSL_CERT_FILE", certs_.ca_file().c_str(), 1);
        // Created only after both variables are set, so whatever the runtime reads from the
        // environment as it starts already names the test's CA file.
        runtime_.emplace("probe");
        ASSERT_NE(runtime(), nullptr);
    }
    void TearDown() override {
        // The runtime goes first, while the coordination server and the certificates, which are
        // members, still exist.
        runtime_.reset();
        RuntimeTest::TearDown();
    }

    nettest::CoordServer& coord() {
        if (!coord_) coord_.emplace("", "127.0.0.1", certs_.server("coord", {}, {"127.0.0.1"}, false));
        return *coord_;
    }
    void use_coord() {
        // The blanks around the URL are on purpose: a padded setting must still lead to the
        // service. With no relay and no public fallback, the loopback service is the one
        // configured.
        const Json wan = {{"coord_url", " " + coord().base_url() + " "}, {"relay_url", ""}, {"relay_auth_token", ""},
                          {"enable_public_fallback", false}, {"allow_insecure_tls", false}};
        ASSERT_EQ(quorvi_set_wan_config_json(runtime(), wan.dump().c_str()), 0);
    }
    Json probe(const Json& queries) {
        ProbeAnswers answers;
        EXPECT_EQ(quorvi_probe_devices_online(runtime(), queries.dump().c_str(), ProbeAnswers::on_answer, &answers), 0);
        auto answer = answers.first();
        // Lets work that is still queued run before the count, so a second callback would be seen
        // here and not after answers has left its scope.
        flush_shared_runtime();
        EXPECT_EQ(answers.count(), 1U) << "one callback per probe";
        return answer;
    }

    // Valid only between SetUp and TearDown, since it dereferences the optional without a check.
    QuorviRuntime* runtime() const { return runtime_->get(); }

    nettest::TestCertificates certs_;
    std::optional<RuntimeHandle> runtime_;
    std::optional<nettest::CoordServer> coord_;
};

TEST_F(OnlineProbeTest, BadArgumentsAreAnsweredByCodeAndStartNothing) {
    ProbeAnswers answers;
    // The codes tell the stages apart: -1 for a null argument, -2 for bytes that aren't UTF-8, -3
    // for text that isn't the expected JSON. The repeated key needs its own case because
    // nlohmann's parser by default accepts it and keeps the last value.
    const struct {
        const char* what;
        QuorviRuntime* runtime;
        const char* queries;
        int32_t expected;
    } cases[] = {
        {"null runtime", nullptr, "[]", -1},
        {"null queries", runtime(), nullptr, -1},
        {"not UTF-8", runtime(), "[{\"id\":\"\xff\"}]", -2},
        {"not an array", runtime(), "{}", -3},
        {"PIN of another type", runtime(), R"([{"id":"a","pin":5}])", -3},
        {"a key twice", runtime(), R"([{"id":"a","id":"b"}])", -3},
        {"not JSON", runtime(), "[", -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quorvi_probe_devices_online(c.runtime, c.queries, ProbeAnswers::on_answer, &answers), c.expected)
            << c.what;
    }
    // A probe started by mistake would answer later, so the queue is run before counting.
    flush_shared_runtime();
    EXPECT_EQ(answers.count(), 0U);
}

TEST_F(OnlineProbeTest, EmptyListAnswersEmptyArray) {
    // No service is configured here; the callback must still come, exactly once, as probe()
    // checks.
    EXPECT_EQ(probe(Json::array()), Json::array());
}

TEST_F(OnlineProbeTest, AsksTheServiceOnceAboutTheDevicesItCanName) {
    use_coord();
    coord().control({{"pins", {{"234567891", "1357"}}},
                     {"devices",
                      {{{"device_code", "234567891"}, {"endpoint_id", endpoint_of(1)}, {"device_name", "Host C"}},
                       {{"device_code", "345678912"}, {"endpoint_id", endpoint_of(2)}, {"device_name", "Host F"}}}}});
    // "d" has neither PIN nor endpoint id, so there is nothing to ask with. "f" has a useless
    // target but an endpoint id, which is enough. The last one also shows that a missing target
    // and an unknown key are accepted.
    const Json queries = {
        {{"id", "c"}, {"target", "234 567 891"}, {"pin", "1357"}, {"endpoint_id", nullptr}},
        {{"id", "d"}, {"target", "987654321"}, {"pin", nullptr}},
        {{"id", "f"}, {"target", "whatever"}, {"endpoint_id", endpoint_of(2)}},
        {{"id", "wrong-pin"}, {"target", "234567891"}, {"pin", "0000"}},
        {{"id", "unregistered"}, {"endpoint_id", endpoint_of(3)}, {"extra", 1}},
    };
    // "d" leads although it was second in the list: it was decided without the service, and the
    // asked devices follow in query order.
    EXPECT_EQ(probe(queries), Json::array({result("d", "offline", ""), result("c", "wan", "Host C"),
                                           result("f", "wan", "Host F"), result("wrong-pin", "offline", ""),
                                           result("unregistered", "offline", "")}));
    const auto requests = coord().take_requests(1);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["path"], "/v1/resolve-batch");
    const auto body = Json::parse(requests[0]["body"].get<std::string>());
    // Five queries less "d". The first one's proof is computed over the code without the spaces
    // its target had.
    ASSERT_EQ(body["queries"].size(), 4U);
    EXPECT_EQ(body["queries"][0]["pin_proof_hex"], wan::compute_pin_proof_hex("234567891", "1357"));
    EXPECT_EQ(requests[0]["body"].get<std::string>().find("1357"), std::string::npos) << "the PIN itself is never sent";
}

TEST_F(OnlineProbeTest, DevicesBeyondTheBatchLimitAreOffline) {
    use_coord();
    Json devices = Json::array();
    Json queries = Json::array();
    for (int n = 0; n < 40; ++n) {
        // Every device is registered, so an "offline" can come only from the limit. Adding to
        // 100000000 keeps each code at nine digits.
        devices.push_back({{"device_code", std::to_string(100000000 + n)}, {"endpoint_id", endpoint_of(n)},
                           {"device_name", "Host " + std::to_string(n)}});
        queries.push_back({{"id", std::to_string(n)}, {"endpoint_id", endpoint_of(n)}});
    }
    coord().control({{"devices", devices}});
    const auto answer = probe(queries);
    ASSERT_EQ(answer.size(), 40U);
    for (int n = 0; n < 40; ++n) {
        // Number 31 is the last one asked and 32 the first one left out. Those left out stay
        // behind the asked ones, unlike a device decided offline for want of an endpoint id or
        // PIN, which comes first.
        EXPECT_EQ(answer[n], n < 32 ? result(std::to_string(n), "wan", "Host " + std::to_string(n))
                                    : result(std::to_string(n), "offline", ""))
            << n;
    }
    const auto requests = coord().take_requests(1);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>())["queries"].size(), 32U);
}

TEST_F(OnlineProbeTest, SilentServiceTurnsAskedDevicesOfflineAndSparesADestroyedRuntime) {
    use_coord();
    coord().control({{"devices", {{{"device_code", "234567891"}, {"endpoint_id", endpoint_of(1)}}}},
                     {"resolve-batch", {{"silent", true}}}});
    const Json queries = {{{"id", "c"}, {"endpoint_id", endpoint_of(1)}}, {{"id", "d"}, {"target", "987654321"}}};

    // Declared outside the block so that it outlives the doomed runtime: a late callback would be
    // counted at the end instead of writing to a dead object.
    ProbeAnswers destroyed_answers;
    {
        RuntimeHandle doomed("probe-doomed");
        // use_coord() configures only the fixture's runtime, so this one needs its own settings.
        const Json wan = {{"coord_url", coord().base_url()}, {"relay_url", ""}, {"relay_auth_token", ""},
                          {"enable_public_fallback", false}, {"allow_insecure_tls", false}};
        ASSERT_EQ(quorvi_set_wan_config_json(doomed.get(), wan.dump().c_str()), 0);
        ASSERT_EQ(quorvi_probe_devices_online(doomed.get(), queries.dump().c_str(), ProbeAnswers::on_answer,
                                              &destroyed_answers),
                  0);
        // Without this the handle could be destroyed before the lookup had begun, and the test
        // would prove nothing about a probe in flight.
        ASSERT_EQ(coord().take_requests(1).size(), 1U) << "the destroyed runtime's probe reached the service";
    }
    // The lookup has to give up by itself within the 10 s that first() waits.
    EXPECT_EQ(probe(queries), Json::array({result("d", "offline", ""), result("c", "offline", "")}));
    // Both lookups gave up and closed their connections; whatever followed has run.
    const auto closed = coord().take_requests(3);
    EXPECT_EQ(std::count_if(closed.begin(), closed.end(), [](const Json& r) { return r["verdict"] == "closed unanswered"; }),
              2);
    flush_shared_runtime();
    EXPECT_EQ(destroyed_answers.count(), 0U);
}

}  // namespace
}  // namespace quorvi::ffi::testing
