// A bridge_peer (or another line-printing program) started for a test with its own
// configuration, home and runtime folders, its JSON lines read with a deadline.
#pragma once

#include "tests/net/support/LineProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::testing {

class PeerProcess {
public:
    // `folder` receives config/, home/ and run/ (0700); the program runs with
    // QUORVI_CONFIG_DIR, HOME and XDG_RUNTIME_DIR pointing there, its standard error joined to
    // its output.
    PeerProcess(const std::filesystem::path& folder, std::vector<std::string> argv);

    // The next JSON line that satisfies `match`, reading at most `limit`; fails the test naming
    // `what` when none came. Every line read is kept (lines()).
    nlohmann::json waitFor(const std::string& what, const std::function<bool(const nlohmann::json&)>& match,
                           std::chrono::seconds limit = std::chrono::seconds(30));
    // A raw output line that starts with `prefix` (for programs that do not print JSON).
    std::string waitForText(const std::string& what, const std::string& prefix,
                            std::chrono::seconds limit = std::chrono::seconds(30));
    // Keeps every line the program has written by now.
    void readAvailable();
    // Reads what the program has written, closes its standard input and waits for its exit; the
    // exit status (-1 when it had to be killed).
    int finish(std::chrono::seconds limit = std::chrono::seconds(30));
    // The same for a program that never reads its input and stops on SIGTERM (quorvi-cli host):
    // sends it, then waits.
    int stop(std::chrono::seconds limit = std::chrono::seconds(30));

    const std::vector<nlohmann::json>& lines() const { return lines_; }
    std::filesystem::path inbox() const { return runDir_ / "quorvi-inbox"; }

private:
    std::filesystem::path runDir_;
    std::optional<nettest::LineProcess> process_;
    std::vector<nlohmann::json> lines_;
    std::vector<std::string> text_;
};

}  // namespace quorvi::app::testing
