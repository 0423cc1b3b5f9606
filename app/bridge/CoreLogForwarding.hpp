// Hands the core's diagnostic records to a receiver of the application's while it lives: reached
// through its C interface, the core logs nowhere else. Records of every runtime of the process
// come here, on the core's threads, one at a time.
#pragma once

#include "app/bridge/CoreApi.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvi::app {

class CoreLogForwarding {
public:
    // level: 1 info, 2 warning, 3 error. The receiver must not call into the core.
    using Receiver = std::function<void(std::int32_t level, std::string_view text)>;

    CoreLogForwarding(const CoreApi& core, Receiver receiver);
    // Once it has returned, the receiver is not running and is not called again.
    ~CoreLogForwarding();
    CoreLogForwarding(const CoreLogForwarding&) = delete;
    CoreLogForwarding& operator=(const CoreLogForwarding&) = delete;

    // The core's answer to the install: 0, or the code of quorvi_set_log_callback's failure
    // (another logger of the process has the core's records).
    std::int32_t installResult() const { return installResult_; }

private:
    static void entry(void* context, std::int32_t level, const char* text) noexcept;

    const CoreApi& core_;
    Receiver receiver_;
    std::int32_t installResult_ = 0;
};

}  // namespace quorvi::app
