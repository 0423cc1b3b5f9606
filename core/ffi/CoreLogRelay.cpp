#include "core/ffi/CoreLogRelay.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace quorvi::ffi {

namespace {

constexpr const char* kLoggerName = "quorvi";

std::int32_t level_code(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::warn:
            return 2;
        case spdlog::level::err:
        case spdlog::level::critical:
            return 3;
        default:
            return 1;
    }
}

// Calls the receiver under the sink's own lock, which the replacement takes too: so a removed
// receiver is never running once its removal returned.
class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void set(LogCallback callback, void* context) {
        std::lock_guard lock(mutex_);
        callback_ = callback;
        context_ = context;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (callback_ == nullptr) return;
        const std::string text(msg.payload.data(), msg.payload.size());
        callback_(context_, level_code(msg.level), text.c_str());
    }
    void flush_() override {}

private:
    LogCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace

std::int32_t install_log_callback(LogCallback callback, void* context) noexcept {
    static std::mutex installing;
    // Ours while it is registered; a removal takes it out of the registry again, so that a
    // program may register a logger of its own afterwards.
    static std::shared_ptr<CallbackSink> sink;
    static std::shared_ptr<spdlog::logger> logger;
    try {
        std::lock_guard lock(installing);
        const auto registered = spdlog::get(kLoggerName);
        if (logger && registered != logger) {  // dropped by the program: no longer ours
            sink.reset();
            logger.reset();
        }
        if (callback == nullptr) {
            if (!sink) return QUORVI_OK;
            sink->set(nullptr, nullptr);
            spdlog::drop(kLoggerName);
            sink.reset();
            logger.reset();
            return QUORVI_OK;
        }
        if (!sink) {
            if (registered) return -2;
            auto madeSink = std::make_shared<CallbackSink>();
            auto madeLogger = std::make_shared<spdlog::logger>(kLoggerName, madeSink);
            madeLogger->set_level(spdlog::level::info);
            spdlog::register_logger(madeLogger);
            sink = std::move(madeSink);
            logger = std::move(madeLogger);
        }
        sink->set(callback, context);
        return QUORVI_OK;
    } catch (const spdlog::spdlog_ex&) {
        return -2;  // registered by another thread of the program in between
    } catch (const std::bad_alloc&) {
        return -3;
    }
}

}  // namespace quorvi::ffi

extern "C" int32_t quorvi_set_log_callback(LogCallback callback, void* context) noexcept {
    return quorvi::ffi::install_log_callback(callback, context);
}
