/*
 * Runs a program in folders of its own and turns its output into lines a test can wait for. Each
 * reader takes lines from the one process in order and keeps them: raw text in `text_`, and what
 * parses as JSON also in `lines_`, except that waitForText() keeps raw text only. A line is read
 * once, so a later wait does not see it again and a test must search lines() for it.
 */
#include "tests/app/e2e/PeerProcess.hpp"

#include <csignal>

#include <gtest/gtest.h>

namespace quorvi::app::testing {

PeerProcess::PeerProcess(const std::filesystem::path& folder, std::vector<std::string> argv)
    : runDir_(folder / "run") {
    for (const char* sub : {"config", "home", "run"}) {
        std::filesystem::create_directories(folder / sub);
        std::filesystem::permissions(folder / sub, std::filesystem::perms::owner_all);
    }
    // env sets the variables and the shell joins standard error to the output. `exec` then
    // replaces the shell, so signals and the exit status are the program's own. The last "sh"
    // becomes $0; the arguments after it reach "$@" unsplit.
    std::vector<std::string> command{"/usr/bin/env",
                                     "QUORVI_CONFIG_DIR=" + (folder / "config").string(),
                                     "HOME=" + (folder / "home").string(),
                                     "XDG_RUNTIME_DIR=" + runDir_.string(),
                                     "/bin/sh",
                                     "-c",
                                     "exec \"$@\" 2>&1",
                                     "sh"};
    command.insert(command.end(), argv.begin(), argv.end());
    process_.emplace(command);
}

nlohmann::json PeerProcess::waitFor(const std::string& what, const std::function<bool(const nlohmann::json&)>& match,
                                    std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is worked out anew for each line, so a program that keeps printing other
        // lines cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "waited " << limit.count() << " s for " << what << " in vain";
            return nullptr;
        }
        const std::optional<std::string> line = process_->read_line(left);
        if (!line) {
            ADD_FAILURE() << "the output ended or stayed silent while waiting for " << what;
            return nullptr;
        }
        text_.push_back(*line);
        // With exceptions off, a line that is not JSON, such as a log message, comes back as
        // discarded and is passed over.
        nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) {
            continue;
        }
        lines_.push_back(parsed);
        if (match(parsed)) {
            return parsed;
        }
    }
}

std::string PeerProcess::waitForText(const std::string& what, const std::string& prefix, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::optional<std::string> line =
            left.count() > 0 ? process_->read_line(left) : std::optional<std::string>();
        if (!line) {
            ADD_FAILURE() << "waited " << limit.count() << " s for " << what << " in vain";
            return {};
        }
        text_.push_back(*line);
        // `prefix` may stand anywhere in the line, so a key in the middle of a JSON report is
        // found too.
        if (line->find(prefix) != std::string::npos) {
            return *line;
        }
    }
}

void PeerProcess::readAvailable() {
    // Ends at the first 20 ms without a line, or when the output ends.
    while (const std::optional<std::string> line = process_->read_line(std::chrono::milliseconds(20))) {
        text_.push_back(*line);
        nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, false);
        if (!parsed.is_discarded()) {
            lines_.push_back(parsed);
        }
    }
}

int PeerProcess::finish(std::chrono::seconds limit) {
    readAvailable();
    return process_->finish(limit);
}

int PeerProcess::stop(std::chrono::seconds limit) {
    readAvailable();
    process_->signal(SIGTERM);
    return process_->finish(limit);
}

}  // namespace quorvi::app::testing
