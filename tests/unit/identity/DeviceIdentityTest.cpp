#include "TestSupport.hpp"

#include "core/identity/Certificate.hpp"
#include "core/identity/ConfigDir.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "tests/support/WaitDeadline.hpp"
#include "tests/support/WarningCapture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvi::identity {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets or unsets an environment variable for the lifetime of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

Json read_json(const fs::path& p) { return Json::parse(test::read_file(p)); }

void write_json(const fs::path& p, const Json& j) { test::write_file(p, j.dump(2)); }

class DeviceIdentityTest : public ::testing::Test {
protected:
    fs::path file() const { return dir_ / "identity.json"; }
    fs::path corrupt() const { return dir_ / "identity.json.corrupt"; }

    DeviceIdentity load(std::optional<std::string> name = std::nullopt) {
        auto id = DeviceIdentity::load_or_create(dir_.path(), name);
        EXPECT_TRUE(id) << id.error().to_string();
        return std::move(*id);
    }

    // A valid file to change before loading it.
    Json valid_file() {
        load("seed");
        return read_json(file());
    }

    TempDir dir_;
};

TEST_F(DeviceIdentityTest, NewIdentityIsWrittenWithEveryMemberInOrder) {
    const DeviceIdentity id = load("Office Mac");
    EXPECT_EQ(id.device_name, "Office Mac");
    EXPECT_EQ(id.identity_path, file());
    EXPECT_EQ(id.device_id.size(), 36u);
    EXPECT_EQ(id.device_id[14], '4');  // UUID version 4
    EXPECT_EQ(id.cert_fingerprint, sha256_hex(id.cert_der));
    EXPECT_EQ(id.device_code, derive_device_code(id.p2p_secret.public_key()));
    EXPECT_EQ(id.wan_config, WanConfig{});
    EXPECT_TRUE(id.trusted_peers.empty());

    const std::string text = test::read_file(file());
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_NE(text.find("\n  \"trusted_peers\": {}\n}"), std::string::npos) << text;
    const Json j = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "device_name", "cert_pem", "key_pem",
                                              "p2p_secret_hex", "device_code", "wan_config",
                                              "trusted_peers"}));
    EXPECT_EQ(j["cert_pem"], der_to_pem("CERTIFICATE", id.cert_der));
    EXPECT_EQ(j["key_pem"], der_to_pem("PRIVATE KEY", id.key_der));
    EXPECT_EQ(j["p2p_secret_hex"], to_hex(id.p2p_secret.secret_bytes()));
    EXPECT_EQ(j["device_code"], id.device_code);
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(DeviceIdentityTest, CreatedConfigDirectoryIsPrivate) {
    const fs::path nested = dir_ / "x" / "quorvi";
    auto id = DeviceIdentity::load_or_create(nested, "n");
    ASSERT_TRUE(id);
    EXPECT_EQ(mode_of(dir_ / "x"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(nested / "identity.json"), 0600u);
}

// A configuration directory or identity file that others can reach is made owner-only when the
// identity is loaded, even though nothing needs rewriting, with one warning; a private one is
// left alone, and so is an owner-only file that is merely read-only.
TEST_F(DeviceIdentityTest, FileAndDirectoryOthersCanReachAreMadePrivateOnLoad) {
    struct Case {
        unsigned dir_mode, file_mode;
        unsigned dir_after, file_after;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {0755, 0644, 0700, 0600, 1}, {0700, 0640, 0700, 0600, 1}, {0750, 0600, 0700, 0600, 1},
        {0711, 0604, 0700, 0600, 1}, {0700, 0602, 0700, 0600, 1}, {0700, 0600, 0700, 0600, 0},
        {0700, 0400, 0700, 0400, 0},
    };
    // Settings of its own, so that loading has nothing to repair and does not rewrite the file.
    Json j = valid_file();
    j["wan_config"]["relay_url"] = "relay.test:3478";
    const std::string content = j.dump(2);
    for (const auto& c : cases) {
        const std::string name = fmt::format("{:o}/{:o}", c.dir_mode, c.file_mode);
        test::write_file(file(), content);
        fs::permissions(file(), static_cast<fs::perms>(c.file_mode));
        fs::permissions(dir_.path(), static_cast<fs::perms>(c.dir_mode));
        const std::string before = test::read_file(file());
        quorvi::test::WarningCapture log;
        const DeviceIdentity id = load();
        EXPECT_EQ(mode_of(dir_.path()), c.dir_after) << name;
        EXPECT_EQ(mode_of(file()), c.file_after) << name;
        EXPECT_EQ(test::read_file(file()), before) << name;  // narrowed in place, not rewritten
        const auto warnings = log.warnings();
        ASSERT_EQ(warnings.size(), c.warnings) << name;
        if (c.warnings == 1) {
            EXPECT_NE(warnings[0].find("restricted to its owner"), std::string::npos) << warnings[0];
        }
        load();  // nothing left to narrow: no second warning
        EXPECT_EQ(log.warnings().size(), c.warnings) << name;
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(DeviceIdentityTest, SecondLoadReturnsTheSameIdentityAndIgnoresTheName) {
    const DeviceIdentity first = load("first");
    const DeviceIdentity second = load("second");
    EXPECT_EQ(second.device_id, first.device_id);
    EXPECT_EQ(second.device_name, "first");
    EXPECT_EQ(second.cert_der, first.cert_der);
    EXPECT_EQ(second.key_der, first.key_der);
    EXPECT_EQ(second.cert_fingerprint, first.cert_fingerprint);
    EXPECT_EQ(second.p2p_secret, first.p2p_secret);
    EXPECT_EQ(second.device_code, first.device_code);
    EXPECT_FALSE(fs::exists(corrupt()));
}

TEST_F(DeviceIdentityTest, MissingSecretIsGeneratedAndWritten) {
    Json j = valid_file();
    const std::string code = j["device_code"];
    j.erase("p2p_secret_hex");
    write_json(file(), j);
    const DeviceIdentity id = load();
    const Json after = read_json(file());
    EXPECT_EQ(after["p2p_secret_hex"], to_hex(id.p2p_secret.secret_bytes()));
    EXPECT_EQ(id.device_code, code);  // a valid stored code stays
}

TEST_F(DeviceIdentityTest, RepairThatCannotBeWrittenStillLoads) {
    Json j = valid_file();
    j.erase("p2p_secret_hex");
    write_json(file(), j);
    const std::string before = test::read_file(file());
    // A directory in place of the temporary file makes every write of the file fail.
    fs::create_directory(dir_ / ("identity.json.tmp." + std::to_string(::getpid())));
    const DeviceIdentity id = load();
    EXPECT_EQ(id.device_id, j["device_id"]);
    EXPECT_EQ(id.device_code, j["device_code"]);
    EXPECT_EQ(test::read_file(file()), before);
}

TEST_F(DeviceIdentityTest, NewIdentityThatCannotBeWrittenIsAnIoError) {
    fs::create_directory(dir_ / ("identity.json.tmp." + std::to_string(::getpid())));
    auto r = DeviceIdentity::load_or_create(dir_.path(), "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DeviceIdentityTest, StoredCodeWithSeparatorsIsUsedAndKeptAsWritten) {
    Json j = valid_file();
    j["device_code"] = "123-456 789";
    write_json(file(), j);
    EXPECT_EQ(load().device_code, "123456789");
    EXPECT_EQ(read_json(file())["device_code"], "123-456 789");
}

TEST_F(DeviceIdentityTest, InvalidStoredCodeIsReplacedByTheDerivedOne) {
    for (const char* bad : {"12345", "", "12345678a", "1234567890"}) {
        Json j = valid_file();
        j["device_code"] = bad;
        write_json(file(), j);
        const DeviceIdentity id = load();
        const std::string derived = derive_device_code(id.p2p_secret.public_key());
        EXPECT_EQ(id.device_code, derived) << bad;
        EXPECT_EQ(read_json(file())["device_code"], derived) << bad;
    }
}

// Loading an identity that needs no repair leaves its file alone: every runtime of the C
// interface loads it, and a write each time would cost a flush to disk.
TEST_F(DeviceIdentityTest, LoadingASoundFileDoesNotWriteIt) {
    load();  // creates it
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    load();
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(DeviceIdentityTest, WanSettingsDefaultsAndRepairs) {
    Json j = valid_file();
    j["wan_config"] = Json::object();
    write_json(file(), j);
    EXPECT_EQ(load().wan_config, WanConfig{});

    j["wan_config"] = Json{{"coord_url", "   "}, {"relay_url", " \t"}, {"relay_auth_token", nullptr}};
    write_json(file(), j);
    const DeviceIdentity id = load();
    EXPECT_EQ(id.wan_config.coord_url, default_coord_url());
    EXPECT_EQ(id.wan_config.relay_url, "");
    EXPECT_EQ(id.wan_config.relay_auth_token, "");
    EXPECT_EQ(read_json(file())["wan_config"]["coord_url"], default_coord_url());

    // A custom coordination address keeps a blank relay text as written.
    j["wan_config"] = Json{{"coord_url", "https://coord.test"}, {"relay_url", "  "}};
    write_json(file(), j);
    EXPECT_EQ(load().wan_config.relay_url, "  ");
}

TEST_F(DeviceIdentityTest, UnknownMemberIsDroppedAtTheNextWrite) {
    Json j = valid_file();
    j["future_feature"] = 42;
    write_json(file(), j);
    DeviceIdentity id = load();
    EXPECT_FALSE(fs::exists(corrupt()));
    ASSERT_TRUE(id.persist_to_disk());
    EXPECT_FALSE(read_json(file()).contains("future_feature"));
}

TEST_F(DeviceIdentityTest, UnreadableFilesAreSetAsideAndReplaced) {
    struct Case {
        std::string name;
        std::function<std::string(Json)> make;
    };
    const std::vector<Case> cases = {
        {"empty file", [](Json) { return std::string(); }},
        {"not JSON", [](Json) { return std::string("not json at all"); }},
        {"invalid UTF-8", [](Json j) { return j.dump(2) + "\xC3"; }},
        {"binary", [](Json) { return std::string("\xFF\xFE\x00\x01", 4); }},
        {"cert without body",
         [](Json j) {
             j["cert_pem"] = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
             return j.dump(2);
         }},
        {"key not base64",
         [](Json j) {
             j["key_pem"] = "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n";
             return j.dump(2);
         }},
        {"cert padding removed",
         [](Json j) {
             std::string pem = j["cert_pem"];
             pem.erase(pem.find('='), 1);
             j["cert_pem"] = pem;
             return j.dump(2);
         }},
        {"blank device id",
         [](Json j) {
             j["device_id"] = " \t ";
             return j.dump(2);
         }},
        {"missing device name",
         [](Json j) {
             j.erase("device_name");
             return j.dump(2);
         }},
        {"null member",
         [](Json j) {
             j["device_code"] = nullptr;
             return j.dump(2);
         }},
        {"number beyond double range",
         [](Json j) {
             std::string text = j.dump(2);
             return text.insert(1, "\n  \"extra\": 1e400,");
         }},
        {"device_id twice",
         [](Json j) {
             std::string text = j.dump(2);
             return text.insert(1, "\n  \"device_id\": \"other\",");
         }},
    };
    for (const auto& c : cases) {
        // Only the cert_pem of a file with padding can lose an "=".
        Json base = valid_file();
        if (c.name == "cert padding removed" &&
            std::string(base["cert_pem"]).find('=') == std::string::npos) {
            continue;
        }
        const DeviceIdentity before = load();
        const std::string broken = c.make(base);
        test::write_file(file(), broken);
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
        const DeviceIdentity after = load("new");
        EXPECT_NE(after.device_id, before.device_id) << c.name;
        EXPECT_EQ(after.device_name, "new") << c.name;
        EXPECT_EQ(test::read_file(corrupt()), broken) << c.name;  // an older one is replaced
        EXPECT_EQ(mode_of(corrupt()), 0600u) << c.name;           // it may hold the keys
        EXPECT_TRUE(read_json(file()).is_object()) << c.name;
    }
}

TEST_F(DeviceIdentityTest, IoFailureFailsTheLoadAndLeavesTheFileAlone) {
    // A directory in place of the file.
    fs::create_directory(file());
    test::write_file(file() / "inside", "x");
    auto r = DeviceIdentity::load_or_create(dir_.path(), "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_FALSE(fs::exists(corrupt()));
    fs::remove_all(file());

    // A name that cannot be resolved.
    fs::create_symlink("identity.json", file());
    r = DeviceIdentity::load_or_create(dir_.path(), "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_FALSE(fs::exists(corrupt()));
}

TEST_F(DeviceIdentityTest, TooManyOpenFilesFailsTheLoadAndLeavesTheFileAlone) {
    const std::string original = valid_file().dump(2);
    test::write_file(file(), original);
    // In a child process: exhaust the descriptor table, then load.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit small{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &small);
        while (::dup(0) >= 0) {
        }
        auto r = DeviceIdentity::load_or_create(dir_.path(), "n");
        _exit(!r && r.error().kind() == QuorviError::Kind::Io ? 0 : 1);
    }
    const int status = testsupport::wait_child_within(pid, "the loading child to end");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file(file()), original);
    EXPECT_FALSE(fs::exists(corrupt()));
}

TEST_F(DeviceIdentityTest, DirectoryThatCannotBeCreatedIsAnIoError) {
    test::write_file(dir_ / "plain", "x");
    auto r = DeviceIdentity::load_or_create(dir_ / "plain" / "quorvi", "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
}

TEST_F(DeviceIdentityTest, PersistMergesWithWhatAnotherWriterAdded) {
    DeviceIdentity a = load();
    DeviceIdentity b = load();
    ASSERT_TRUE(a.trust_peer({.device_id = "p1", .device_name = "one", .cert_fingerprint = "",
                              .endpoint_id = "e1", .device_code = "", .last_relay_url = "",
                              .last_ticket = "", .last_connected_ms = 100,
                              .allow_inbound = false}));
    ASSERT_TRUE(b.trust_peer({.device_id = "p2", .device_name = "two", .cert_fingerprint = "",
                              .endpoint_id = "e2", .device_code = "", .last_relay_url = "",
                              .last_ticket = "", .last_connected_ms = 100,
                              .allow_inbound = false}));
    // b's write kept a's peer and took it into memory.
    EXPECT_EQ(b.trusted_peers.count("p1"), 1u);
    const Json j = read_json(file());
    EXPECT_TRUE(j["trusted_peers"].contains("p1"));
    EXPECT_TRUE(j["trusted_peers"].contains("p2"));
}

TEST_F(DeviceIdentityTest, PersistKeepsTheNewerCopyOfAPeer) {
    DeviceIdentity a = load();
    DeviceIdentity b = load();
    TrustedPeer p{.device_id = "p", .device_name = "newer", .cert_fingerprint = "",
                  .endpoint_id = "", .device_code = "", .last_relay_url = "",
                  .last_ticket = "", .last_connected_ms = 200, .allow_inbound = false};
    ASSERT_TRUE(a.trust_peer(p));
    b.trusted_peers["p"] = TrustedPeer{.device_id = "p", .device_name = "older",
                                       .cert_fingerprint = "", .endpoint_id = "",
                                       .device_code = "", .last_relay_url = "",
                                       .last_ticket = "", .last_connected_ms = 100,
                                       .allow_inbound = false};
    ASSERT_TRUE(b.persist_to_disk());
    EXPECT_EQ(b.trusted_peers.at("p").device_name, "newer");
    EXPECT_EQ(read_json(file())["trusted_peers"]["p"]["device_name"], "newer");

    // On equal times memory wins.
    b.trusted_peers["p"].device_name = "same time";
    b.trusted_peers["p"].last_connected_ms = 200;
    ASSERT_TRUE(b.persist_to_disk());
    EXPECT_EQ(read_json(file())["trusted_peers"]["p"]["device_name"], "same time");
}

TEST_F(DeviceIdentityTest, PersistKeepsTheFilesIdentityButWritesMemorysSettings) {
    DeviceIdentity id = load();
    Json j = read_json(file());
    j["device_name"] = "renamed in file";
    write_json(file(), j);
    id.device_name = "renamed in memory";
    id.wan_config.relay_url = "https://relay.test";
    id.wan_config.relay_auth_token = "token";
    id.device_code = "111222333";
    id.p2p_secret = generate_p2p_secret();
    id.cert_der = generate_self_signed(id.device_id).value().cert_der;
    ASSERT_TRUE(id.persist_to_disk());
    const Json after = read_json(file());
    EXPECT_EQ(after["device_name"], "renamed in file");
    EXPECT_EQ(after["cert_pem"], j["cert_pem"]);
    EXPECT_EQ(after["p2p_secret_hex"], to_hex(id.p2p_secret.secret_bytes()));
    EXPECT_EQ(after["device_code"], "111222333");
    EXPECT_EQ(after["wan_config"]["relay_url"], "https://relay.test");
    EXPECT_EQ(after["wan_config"]["relay_auth_token"], "token");
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(DeviceIdentityTest, PersistFallsBackToMemoryWhenTheFileIsGoneOrBroken) {
    DeviceIdentity id = load();
    id.trusted_peers["p"] = TrustedPeer{.device_id = "p", .device_name = "q",
                                        .cert_fingerprint = "", .endpoint_id = "",
                                        .device_code = "", .last_relay_url = "",
                                        .last_ticket = "", .last_connected_ms = 5,
                                        .allow_inbound = true};
    test::write_file(file(), "garbage");
    ASSERT_TRUE(id.persist_to_disk());
    DeviceIdentity again = load();
    EXPECT_EQ(again.device_id, id.device_id);
    EXPECT_EQ(again.trusted_peers, id.trusted_peers);

    fs::remove(file());
    ASSERT_TRUE(id.persist_to_disk());
    EXPECT_EQ(load().device_id, id.device_id);
}

TEST_F(DeviceIdentityTest, InMemoryIdentityIsNeverWritten) {
    auto id = DeviceIdentity::generate("mem");
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->identity_path.empty());
    ASSERT_TRUE(id->persist_to_disk());
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(DeviceIdentityTest, TlsCertAndKeyAreTheStoredDer) {
    const DeviceIdentity id = load();
    const TlsCertAndKey tls = id.tls_cert_and_key();
    ASSERT_EQ(tls.cert_chain_der.size(), 1u);
    EXPECT_EQ(tls.cert_chain_der[0], id.cert_der);
    EXPECT_EQ(tls.key_pkcs8_der, id.key_der);
}

TEST_F(DeviceIdentityTest, RebuiltImageRoundTripsThroughLoad) {
    DeviceIdentity id = load();
    const DeviceConfig image = id.rebuild_device_config();
    EXPECT_EQ(image.device_id, id.device_id);
    EXPECT_EQ(pem_to_der(image.cert_pem).value(), id.cert_der);
    EXPECT_EQ(pem_to_der(image.key_pem).value(), id.key_der);
    EXPECT_EQ(image.p2p_secret_hex, to_hex(id.p2p_secret.secret_bytes()));

    // Written to another directory and loaded from there, it gives the same identity.
    id.device_code = "222333444";
    id.wan_config.relay_url = "https://relay.test";
    id.trusted_peers["p"] = TrustedPeer{.device_id = "p", .device_name = "q",
                                        .cert_fingerprint = "f", .endpoint_id = "e",
                                        .device_code = "", .last_relay_url = "",
                                        .last_ticket = "t", .last_connected_ms = 9,
                                        .allow_inbound = true};
    TempDir other;
    test::write_file(other / "identity.json",
                     serialize_device_config(id.rebuild_device_config()).value());
    auto loaded = DeviceIdentity::load_or_create(other.path(), "ignored");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->device_id, id.device_id);
    EXPECT_EQ(loaded->device_name, id.device_name);
    EXPECT_EQ(loaded->cert_der, id.cert_der);
    EXPECT_EQ(loaded->key_der, id.key_der);
    EXPECT_EQ(loaded->cert_fingerprint, id.cert_fingerprint);
    EXPECT_EQ(loaded->device_code, id.device_code);
    EXPECT_EQ(loaded->wan_config, id.wan_config);
    EXPECT_EQ(loaded->trusted_peers, id.trusted_peers);
    EXPECT_EQ(loaded->p2p_secret, id.p2p_secret);
    EXPECT_FALSE(fs::exists(other / "identity.json.corrupt"));
}

// ---- Configuration directory and device name --------------------------------------------

TEST(ConfigDirTest, EnvironmentOverride) {
    {
        EnvGuard g("QUORVI_CONFIG_DIR", " /tmp/with blanks ");
        EXPECT_EQ(DeviceIdentity::default_config_dir(), fs::path(" /tmp/with blanks "));
    }
    {
        EnvGuard g("QUORVI_CONFIG_DIR", "  \t ");
        EnvGuard x("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(DeviceIdentity::default_config_dir(), fs::path("/xdg/quorvi"));
    }
    {
        EnvGuard g("QUORVI_CONFIG_DIR", nullptr);
        EnvGuard x("XDG_CONFIG_HOME", nullptr);
        EnvGuard h("HOME", "/home/someone");
        EXPECT_EQ(DeviceIdentity::default_config_dir(), fs::path("/home/someone/.config/quorvi"));
    }
    {
        EnvGuard g("QUORVI_CONFIG_DIR", "");
        EnvGuard x("XDG_CONFIG_HOME", "relative/ignored");
        EnvGuard h("HOME", "/h");
        EXPECT_EQ(DeviceIdentity::default_config_dir(), fs::path("/h/.config/quorvi"));
    }
}

TEST(ConfigDirTest, LoadWithoutDirectoryUsesTheOverride) {
    TempDir dir;
    EnvGuard g("QUORVI_CONFIG_DIR", (dir / "cfg").c_str());
    auto id = DeviceIdentity::load_or_create(std::nullopt, "n");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->identity_path, dir / "cfg" / "identity.json");
    EXPECT_TRUE(fs::exists(dir / "cfg" / "identity.json"));
}

TEST(ConfigDirTest, CacheDirIsTheTemporaryDirectory) {
    EnvGuard t("TMPDIR", "/var/tmp");
    EXPECT_EQ(default_cache_dir(), fs::path("/var/tmp"));
}

TEST(DeviceNameTest, OrderOfSources) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string system_name = host[0] != '\0' ? host : "Quorvi-Mac";
    struct Case {
        const char* hostname;
        const char* computername;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" box ", "other", " box "},          // used untrimmed
        {nullptr, "win-box", "win-box"},       // only when HOSTNAME is unset
        {"\xFF\xFE", "win-box", "win-box"},    // or not valid UTF-8
        {"   ", "win-box", system_name},       // blank: not COMPUTERNAME
        {nullptr, nullptr, system_name},
        {nullptr, " ", system_name},
    };
    for (const auto& c : cases) {
        EnvGuard h("HOSTNAME", c.hostname);
        EnvGuard w("COMPUTERNAME", c.computername);
        EXPECT_EQ(default_device_name(), c.expected)
            << (c.hostname ? c.hostname : "(unset)") << " / "
            << (c.computername ? c.computername : "(unset)");
    }
}

TEST(DeviceNameTest, GivenNameIsUsedEvenWhenEmpty) {
    TempDir dir;
    EnvGuard h("HOSTNAME", "from-env");
    auto id = DeviceIdentity::load_or_create(dir.path(), std::string());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->device_name, "");
    TempDir other;
    auto named = DeviceIdentity::load_or_create(other.path(), std::nullopt);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->device_name, "from-env");
}

// ---- Several processes ---------------------------------------------------------------------

// Two processes add different peers to one file at the same time; none is lost.
TEST(IdentityProcessesTest, ConcurrentPersistsLoseNoPeer) {
    TempDir dir;
    ASSERT_TRUE(DeviceIdentity::load_or_create(dir.path(), "host"));
    constexpr int kPeersEach = 30;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int proc = 0; proc < 2; ++proc) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) _exit(3);  // wait for the start (pipe closed)
            auto id = DeviceIdentity::load_or_create(dir.path(), std::nullopt);
            if (!id) _exit(2);
            for (int i = 0; i < kPeersEach; ++i) {
                const std::string pid_id = "proc" + std::to_string(proc) + "-" + std::to_string(i);
                TrustedPeer p;
                p.device_id = pid_id;
                p.device_name = pid_id;
                if (!id->trust_peer(p)) _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // both start now
    for (pid_t pid : children) {
        const int status = testsupport::wait_child_within(pid, "a trusting child to end");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    auto final_id = DeviceIdentity::load_or_create(dir.path(), std::nullopt);
    ASSERT_TRUE(final_id);
    EXPECT_EQ(final_id->trusted_peers.size(), 2u * kPeersEach);
}

// Two processes that start on an empty directory end up with one identity.
TEST(IdentityProcessesTest, ConcurrentCreationYieldsOneIdentity) {
    TempDir dir;
    int go[2];
    int out[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::vector<pid_t> children;
    for (int proc = 0; proc < 2; ++proc) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            ::close(out[0]);
            char c;
            if (::read(go[0], &c, 1) != 0) _exit(3);
            auto id = DeviceIdentity::load_or_create(dir.path(), std::nullopt);
            if (!id) _exit(2);
            const std::string line = id->device_id + "\n";
            if (::write(out[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(out[1]);
    ::close(go[1]);
    for (pid_t pid : children) {
        const int status = testsupport::wait_child_within(pid, "a creating child to end");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string ids;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) ids.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ASSERT_EQ(ids.size(), 74u) << ids;
    EXPECT_EQ(ids.substr(0, 37), ids.substr(37)) << ids;
}

}  // namespace
}  // namespace quorvi::identity
