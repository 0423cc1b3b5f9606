#include "app/bridge/CoreLogForwarding.hpp"

#include <utility>

namespace quorvi::app {

CoreLogForwarding::CoreLogForwarding(const CoreApi& core, Receiver receiver)
    : core_(core), receiver_(std::move(receiver)) {
    installResult_ = core_.set_log_callback(&CoreLogForwarding::entry, this);
}

CoreLogForwarding::~CoreLogForwarding() {
    if (installResult_ == 0) core_.set_log_callback(nullptr, nullptr);
}

void CoreLogForwarding::entry(void* context, std::int32_t level, const char* text) noexcept {
    if (text == nullptr) return;
    try {
        static_cast<CoreLogForwarding*>(context)->receiver_(level, text);
    } catch (...) {
        // A record that could not be kept (out of memory) is lost; the core goes on.
    }
}

}  // namespace quorvi::app
