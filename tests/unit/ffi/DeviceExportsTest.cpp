// The identity, trust, settings, host-facts and audio exports.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <shared_mutex>

#include <sys/stat.h>

namespace quorvi::ffi {
namespace {

using namespace testing;

using DeviceExportsTest = RuntimeTest;

// Identifies one write of the identity file: writes replace the file through a rename.
struct FileVersion {
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

nlohmann::json wan_of(QuorviRuntime* runtime) {
    return nlohmann::json::parse(take_string(quorvi_get_identity_json(runtime)))["wan_config"];
}

constexpr const char* kWan =
    R"({"coord_url":"https://100.64.1.1","relay_url":"https://100.64.1.2","relay_auth_token":"t0k",)"
    R"("enable_public_fallback":false,"allow_insecure_tls":true})";

TEST_F(DeviceExportsTest, SameWanSettingsTwiceWriteTheIdentityOnce) {
    RuntimeHandle runtime;
    const auto file = config_dir_ / "identity.json";
    const FileVersion before = version_of(file);
    ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(), kWan), QUORVI_OK);
    const FileVersion written = version_of(file);
    EXPECT_NE(written, before);
    ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(), kWan), QUORVI_OK);
    EXPECT_EQ(version_of(file), written);
    EXPECT_EQ(wan_of(runtime.get()), nlohmann::json::parse(kWan));

    // The file holds them for the next process.
    std::ifstream in(file);
    EXPECT_EQ(nlohmann::json::parse(in)["wan_config"], nlohmann::json::parse(kWan));
}

// Only the fields that shape the shared endpoint's bind close an idle endpoint for a rebind.
TEST_F(DeviceExportsTest, OnlyRelayFieldsCloseTheIdleSharedEndpoint) {
    // The settings start at their defaults: a first change of the relay fields would spawn an idle
    // close that could land after the first case's bind.
    RuntimeHandle runtime;
    const auto wan = [](const char* coord, const char* relay, const char* token, bool fallback, bool insecure) {
        return nlohmann::json{{"coord_url", coord}, {"relay_url", relay}, {"relay_auth_token", token},
                              {"enable_public_fallback", fallback}, {"allow_insecure_tls", insecure}}
            .dump();
    };
    const struct {
        std::string json;
        bool closes;
    } cases[] = {
        // Only the coordination address differs from the defaults.
        {wan("https://100.64.9.9", "", "", true, false), false},
        // A blank relay text does not change the bind.
        {wan("https://100.64.9.9", " ", "", true, false), false},
        {wan("https://100.64.9.9", "https://100.64.1.3", "t0k", false, true), true},
        // Blanks around the relay text and token do not change the bind.
        {wan("https://100.64.9.9", " https://100.64.1.3 ", "t0k ", false, true), false},
        {wan("https://100.64.9.9", "https://100.64.1.3", "other", false, true), true},
        {wan("https://100.64.9.9", "https://100.64.1.3", "other", true, true), true},
        {wan("https://100.64.9.9", "https://100.64.1.3", "other", true, false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // An idle endpoint bound with the settings in force (the lease goes with the statement).
        auto endpoint = std::dynamic_pointer_cast<FakeP2pEndpoint>(acquire_client(runtime.get()).endpoint);
        ASSERT_TRUE(endpoint);
        ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(), c.json.c_str()), QUORVI_OK);
        EXPECT_EQ(wan_of(runtime.get()), nlohmann::json::parse(c.json));
        if (c.closes) {
            EXPECT_TRUE(endpoint->wait_until_closed());
            EXPECT_FALSE(runtime->shared_p2p->has_live_endpoint());
        } else {
            flush_shared_runtime();
            EXPECT_FALSE(endpoint->is_closed());
        }
    }
    // A bind for the first settings and one after each close but the last.
    EXPECT_EQ(binder_->binds(), 4u);
}

TEST_F(DeviceExportsTest, WanSettingsFailuresAndDefaults) {
    RuntimeHandle runtime;
    EXPECT_EQ(quorvi_set_wan_config_json(nullptr, "{}"), QUORVI_E_NULL);
    EXPECT_EQ(quorvi_set_wan_config_json(runtime.get(), nullptr), QUORVI_E_NULL);
    EXPECT_EQ(quorvi_set_wan_config_json(runtime.get(), "{\"relay_url\":\"\xff\"}"), QUORVI_E_ARG1);
    for (const char* bad : {"", "[", "[]", "null", R"({"relay_url":1})", R"({"coord_url":null})",
                            R"({"relay_url":"a","relay_url":"b"})", R"({"allow_insecure_tls":"yes"})", "{} {}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(quorvi_set_wan_config_json(runtime.get(), bad), QUORVI_E_ARG2);
    }
    // Missing keys take their defaults, unknown keys are skipped, a null token reads as empty,
    // and a token beside an empty relay text that is only blanks is stored empty.
    ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(),
                                         R"({"relay_url":"","relay_auth_token":"   ","extra":[1],"coord_url":"https://100.64.1.1"})"),
              QUORVI_OK);
    EXPECT_EQ(wan_of(runtime.get()),
              nlohmann::json::parse(R"({"coord_url":"https://100.64.1.1","relay_url":"","relay_auth_token":"",)"
                                    R"("enable_public_fallback":true,"allow_insecure_tls":false})"));
    ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(), R"({"relay_url":"r","relay_auth_token":null})"), QUORVI_OK);
    EXPECT_EQ(wan_of(runtime.get())["relay_auth_token"], "");
    // A blank token is kept when a relay is named.
    ASSERT_EQ(quorvi_set_wan_config_json(runtime.get(), R"({"relay_url":"r","relay_auth_token":"  "})"), QUORVI_OK);
    EXPECT_EQ(wan_of(runtime.get())["relay_auth_token"], "  ");
}

TEST_F(DeviceExportsTest, AFailedSaveKeepsTheSettingsInMemory) {
    RuntimeHandle runtime;
    auto endpoint = std::dynamic_pointer_cast<FakeP2pEndpoint>(acquire_client(runtime.get()).endpoint);
    // A directory in place of the identity file makes every write fail.
    const auto file = config_dir_ / "identity.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    std::filesystem::create_directory(file / "keep");
    EXPECT_EQ(quorvi_set_wan_config_json(runtime.get(), kWan), QUORVI_E_ARG3);
    EXPECT_EQ(wan_of(runtime.get()), nlohmann::json::parse(kWan));
    flush_shared_runtime();
    EXPECT_FALSE(endpoint->is_closed()) << "no close for settings that were not saved";
}

TEST_F(DeviceExportsTest, RemovingATrustedPeer) {
    RuntimeHandle runtime;
    {
        std::lock_guard lock(runtime->identity->mutex);
        identity::TrustedPeer p;
        p.device_id = "dev-9";
        p.device_name = "Nine";
        ASSERT_TRUE(runtime->identity->identity.trust_peer(p));
    }
    EXPECT_EQ(quorvi_remove_trusted_peer(nullptr, "dev-9"), QUORVI_E_NULL);
    EXPECT_EQ(quorvi_remove_trusted_peer(runtime.get(), nullptr), QUORVI_E_NULL);
    EXPECT_EQ(quorvi_remove_trusted_peer(runtime.get(), "dev-\xff"), QUORVI_E_ARG1);
    EXPECT_EQ(quorvi_remove_trusted_peer(runtime.get(), "dev-9"), QUORVI_OK);
    EXPECT_EQ(quorvi_remove_trusted_peer(runtime.get(), "dev-9"), QUORVI_NOTICE);
    std::ifstream in(config_dir_ / "identity.json");
    EXPECT_TRUE(nlohmann::json::parse(in)["trusted_peers"].empty());
}

TEST(AccessCodeExportTest, PinAndStrongCode) {
    for (int i = 0; i < 50; ++i) {
        const std::string pin = take_string(quorvi_generate_access_code(false));
        ASSERT_EQ(pin.size(), 6u);
        EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
        const std::string strong = take_string(quorvi_generate_access_code(true));
        ASSERT_EQ(strong.size(), 8u);
        EXPECT_EQ(strong.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
    }
    quorvi_free_string(nullptr);
}

TEST_F(DeviceExportsTest, HostFactsForDiagnosingClients) {
    RuntimeHandle runtime("Studio");
    EXPECT_EQ(quorvi_update_host_diag_state(nullptr, 1, 30, true, true, true), QUORVI_E_NULL);
    const auto facts = [&] {
        std::shared_lock lock(runtime->host_diag->mutex);
        return runtime->host_diag->snapshot;
    };
    EXPECT_EQ(facts().target_fps, 45u);
    EXPECT_EQ(facts().nat_type, "unknown");

    ASSERT_EQ(quorvi_update_host_diag_state(runtime.get(), 3, 0, false, true, false), QUORVI_OK);
    auto f = facts();
    EXPECT_EQ(f.target_fps, 45u) << "0 is answered as 45";
    EXPECT_EQ(f.active_streams, 3u);
    EXPECT_EQ(f.host_name, "Studio");
    EXPECT_EQ(f.host_os, "macos");
    EXPECT_FALSE(f.dynamic_res_enabled);
    EXPECT_TRUE(f.has_screen_permission);
    EXPECT_FALSE(f.has_input_permission);
    EXPECT_EQ(f.nat_type, "unknown");

    // The NAT label of the shared endpoint's bind is taken; without a bind a known label stays.
    binder_->set_stun(cone_outcome());
    (void)acquire_client(runtime.get());
    ASSERT_EQ(quorvi_update_host_diag_state(runtime.get(), 0, 60, true, true, true), QUORVI_OK);
    EXPECT_EQ(facts().nat_type, "cone");
    EXPECT_EQ(facts().target_fps, 60u);
    close_if_idle(runtime.get());
    ASSERT_EQ(runtime->shared_p2p->cached_stun_outcome(), std::nullopt);
    ASSERT_EQ(quorvi_update_host_diag_state(runtime.get(), 0, 60, true, true, true), QUORVI_OK);
    EXPECT_EQ(facts().nat_type, "cone");
}

void on_audio(void*, uint8_t, uint8_t, uint8_t, uint32_t, uint64_t, const uint8_t*, size_t) {}

TEST_F(DeviceExportsTest, AudioCallbackSlot) {
    RuntimeHandle runtime;
    int context = 0;
    EXPECT_EQ(quorvi_set_audio_callback(nullptr, on_audio, &context), QUORVI_E_NULL);
    EXPECT_EQ(quorvi_set_audio_callback(runtime.get(), on_audio, &context), QUORVI_OK);
    auto pair = runtime->audio_callback->get();
    EXPECT_EQ(pair.callback, &on_audio);
    EXPECT_EQ(pair.context, &context);
    EXPECT_EQ(quorvi_set_audio_callback(runtime.get(), nullptr, &context), QUORVI_OK);
    EXPECT_FALSE(runtime->audio_callback->get());
}

TEST_F(DeviceExportsTest, PeerListIsEmptyBeforeDiscovery) {
    RuntimeHandle runtime;
    EXPECT_EQ(take_string(quorvi_list_peers_json(runtime.get())), "[]");
    EXPECT_EQ(quorvi_list_peers_json(nullptr), nullptr);
    EXPECT_EQ(quorvi_start_discovery(nullptr), QUORVI_E_NULL);
}

}  // namespace
}  // namespace quorvi::ffi
