/*
 * Carries the records written to the spdlog logger "quorvi" into the command's own log, by
 * registering a logger under that name whose one sink passes each record on.
 */
#include "tools/quorvi-cli/CoreLog.hpp"

#include "tools/quorvi-cli/CliLog.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace quorvi::cli {

namespace {

// Writes each record through log_line, as "core <level>: <text>".
class CoreLogSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = spdlog::level::to_string_view(msg.level);
        cli::log("core {}: {}", std::string_view(level.data(), level.size()),
            std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

}  // namespace

void show_core_log(spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>("quorvi", std::make_shared<CoreLogSink>());
    logger->set_level(level);
    // spdlog throws when a logger of this name is already registered, so a second call fails
    // unless the first logger was dropped.
    spdlog::register_logger(std::move(logger));
}

}  // namespace quorvi::cli
