// End to end: the status texts of a real host and client (quorvi-cli over the core, in the
// program's private network) all reach an English user translated.
#include "app/l10n/CoreTextTranslator.hpp"
#include "tests/app/e2e/PrivateNetwork.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using l10ntest::hasCjk;

// The host is started with kPin, and the client of configuration "a" uses it to get in. kWrongPin
// must differ from it, or the refusals expected from "b" would not happen.
constexpr const char* kPin = "482913";
constexpr const char* kWrongPin = "111111";

// The status texts among a quorvi-cli run's lines: "status: <text>" and "coord status: <text>".
void collectStatuses(nettest::LineProcess& process, std::vector<std::string>& statuses) {
    // Stops at the first read that yields no line. The closing bracket in each marker keeps the
    // two apart: "] coord status: x" does not contain "] status: ", so such a line adds its text
    // once.
    while (const auto line = process.read_line(30s)) {
        for (const std::string marker : {"] status: ", "] coord status: "}) {
            if (const auto at = line->find(marker); at != std::string::npos) statuses.push_back(line->substr(at + marker.size()));
        }
    }
}

int connectOnce(const test::TempDir& folder, const std::string& config, const std::string& port, const char* pin,
                std::vector<std::string>& statuses) {
    // The configuration folder sits under the shared temporary folder, so calls with the same name
    // reuse it: the five runs of "b" count as one client, apart from "a".
    nettest::LineProcess client({QUORVI_CLI, "connect", "127.0.0.1:" + port, "--pin", pin, "--frames", "1",
                                 "--config-dir", (folder / config).string()});
    // The statuses are gathered first and the exit code is waited for afterwards; the caller
    // compares that code.
    collectStatuses(client, statuses);
    return client.wait_exit(60s);
}

TEST(CliStatusTexts, EveryStatusOfAHostAndItsClientsReadsInEnglish) {
    if (!testing::privateNetworkReady()) GTEST_SKIP() << "no private network namespace (needs root)";
    const test::TempDir folder;
    std::vector<std::string> statuses;
    // Port 0 leaves the choice of a free port to the system, so the number the clients need has to
    // be read from the host's own output.
    nettest::LineProcess host({QUORVI_CLI, "host", "--port", "0", "--pin", kPin, "--config-dir", (folder / "host").string()});
    std::string listening;
    while (const auto line = host.read_line(30s)) {
        // 10 is the length of "] status: ", so the substring starts at the text itself.
        if (const auto at = line->find("] status: "); at != std::string::npos) statuses.push_back(line->substr(at + 10));
        // Leaving the loop here lets the clients start while the host runs; its later lines are
        // collected after the SIGINT.
        if (line->find("host listening on port ") != std::string::npos) {
            listening = *line;
            break;
        }
    }
    ASSERT_FALSE(listening.empty()) << "the host did not report its port within 30 s";
    const std::size_t at = listening.find("port ") + 5;
    // Takes the digits only: from "port 39481 | ..." it keeps "39481".
    const std::string port = listening.substr(at, listening.find_first_not_of("0123456789", at) - at);

    // The right password from configuration A; then five wrong ones from B (A is trusted by now
    // and would skip the password): four refused, the fifth refused as too many attempts.
    EXPECT_EQ(connectOnce(folder, "a", port, kPin, statuses), 0);
    // Attempts 1 to 4 must exit with 3 and attempt 5 with 4, so the order of the runs matters and
    // they share one host.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(connectOnce(folder, "b", port, kWrongPin, statuses), attempt < 5 ? 3 : 4) << "attempt " << attempt;
    }
    ::kill(host.pid(), SIGINT);
    // The "accept error" statuses expected below come from the host, so its remaining output is
    // read before the texts are translated.
    collectStatuses(host, statuses);
    EXPECT_EQ(host.wait_exit(60s), 0);

    std::vector<std::string> english;
    for (const std::string& status : statuses) {
        english.push_back(CoreTextTranslator::translate(status, ResolvedLanguage::en));
        EXPECT_FALSE(hasCjk(english.back())) << status << " reads " << english.back();
    }
    const auto shows = [&](const std::string& text) {
        return std::find(english.begin(), english.end(), text) != english.end();
    };
    // Used for texts whose tail changes from run to run, such as the device code; fixed texts are
    // compared whole through shows.
    const auto showsPrefix = [&](const std::string& prefix) {
        return std::any_of(english.begin(), english.end(), [&](const std::string& s) { return s.starts_with(prefix); });
    };
    EXPECT_TRUE(showsPrefix("host listening on port " + port + " | Device code: "));
    EXPECT_TRUE(shows("Not started"));
    EXPECT_TRUE(shows("Resolving target address 127.0.0.1:" + port + "..."));
    EXPECT_TRUE(shows("Initiating QUIC encrypted handshake with 127.0.0.1:" + port + "..."));
    EXPECT_TRUE(showsPrefix("Connected to host: "));
    EXPECT_TRUE(shows("connect failed: Invalid device code or access password"));
    EXPECT_TRUE(shows("connect failed: Too many attempts, please try again later"));
    EXPECT_TRUE(shows("accept error: Invalid device code or access password"));
}

}  // namespace
}  // namespace quorvi::app
