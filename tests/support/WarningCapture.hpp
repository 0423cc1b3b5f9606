#pragma once

// Collects the warnings the core logs while it lives, through the logger an application
// registers as "quorvi" (the core logs nowhere otherwise). One at a time per process.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvi::test {

class WarningCapture {
public:
    WarningCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        spdlog::register_logger(std::make_shared<spdlog::logger>("quorvi", sink_));
    }
    ~WarningCapture() { spdlog::drop("quorvi"); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& m : sink_->last_raw()) {
            if (m.level == spdlog::level::warn) out.emplace_back(m.payload.begin(), m.payload.end());
        }
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace quorvi::test
