// Dials that cannot prove their right across the routers get nowhere and nothing is admitted: a
// dialler without the relay's access token or with a wrong one is never let onto the relay, and a
// dial of another endpoint id with the host's relay and addresses never reaches the host.

#include "tests/e2e/p2p/tests/P2pNatTestBase.hpp"

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quorvi::p2ptest {
namespace {

struct RefusedDial {
    const char* name;
    std::vector<std::string> args;
    const char* relay_state;  // the dialler's "online" or "offline"
};

TEST_F(P2pNatTest, DialsWithoutTheRelayTokenOrOfAnotherKeyAdmitNothing) {
    const std::string token = "relay-token-4b1d";
    const auto token_file =
        std::filesystem::temp_directory_path() / ("quorvi-p2p-token-" + std::to_string(::getpid()));
    std::ofstream(token_file) << token << "\n";
    NatLayout layout;
    layout.relay_args = {"--access-token-file", token_file.string()};
    build(layout);
    std::filesystem::remove(token_file);

    auto host = start_host("b", {"--token", token});
    ASSERT_EQ(host->lines_with("online").size(), 1u) << host->transcript();
    const auto other = identity::public_key_text(identity::generate_p2p_secret().public_key());
    const std::vector<RefusedDial> cases = {
        {"no token", {}, "offline"},
        {"wrong token", {"--token", "relay-token-4b1e"}, "offline"},
        {"another endpoint id", {"--token", token, "--dial-id", other}, "online"},
    };
    std::vector<std::unique_ptr<PeerProcess>> diallers;
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--online-wait", "3000"});
        diallers.push_back(world().dial("a", ticket_, args));
    }
    // All at once: each fails only when the connection's 12 s idle time-out ends the attempt.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto& dialler = *diallers[i];
        EXPECT_TRUE(dialler.wait_for(cases[i].relay_state, 20s)) << dialler.transcript();
        EXPECT_TRUE(dialler.wait_for("dial failed ", 40s)) << dialler.transcript();
        EXPECT_EQ(dialler.quit(), 1);
        EXPECT_TRUE(dialler.lines_with("connected ").empty()) << dialler.transcript();
    }
    host->drain();
    EXPECT_TRUE(host->lines_with("accepted ").empty()) << host->transcript();
    EXPECT_TRUE(host->lines_with("refused ").empty()) << host->transcript();

    // The host admits a dialler that has the token all along.
    auto admitted = connect("a", {"--token", token});
    EXPECT_TRUE(host->wait_for("accepted ", 20s)) << host->transcript();
    EXPECT_EQ(admitted->quit(), 0);
    EXPECT_EQ(host->quit(), 0);
}

}  // namespace
}  // namespace quorvi::p2ptest
