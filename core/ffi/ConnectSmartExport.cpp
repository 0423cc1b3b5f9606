// quorvi_connect_smart: the client's way to a host. The export checks its arguments and starts
// one connect attempt; the attempt reports through status texts only.

#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SmartConnect.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

// These values are what the C caller sees, so they must stay stable. They are tested in a fixed
// order: a blank target together with a PIN that is not UTF-8 gives -3, not -4.
constexpr std::int32_t kConnectNullArgument = -1;
constexpr std::int32_t kConnectTargetNotUtf8 = -2;
constexpr std::int32_t kConnectPinNotUtf8 = -3;
constexpr std::int32_t kConnectBlankTarget = -4;

}  // namespace

extern "C" int32_t quorvi_connect_smart(QuorviRuntime* runtime, const char* target, uint16_t default_port,
                                        const char* pin, ControlCallback control_callback,
                                        VideoCallback video_callback, StatusCallback status_callback,
                                        void* context) noexcept {
    return guarded<std::int32_t>(kConnectNullArgument, [&]() -> std::int32_t {
        if (runtime == nullptr || target == nullptr || pin == nullptr) return kConnectNullArgument;
        const auto target_text = utf8_text(target);
        if (!target_text) return kConnectTargetNotUtf8;
        const auto pin_text = utf8_text(pin);
        if (!pin_text) return kConnectPinNotUtf8;
        // Only the target is refused when blank; a PIN of white space is trimmed to an empty one
        // and the attempt still starts.
        const auto trimmed = identity::trim_unicode_whitespace(*target_text);
        if (trimmed.empty()) return kConnectBlankTarget;

        // The task runs after this call has returned, so it shares ownership of the attempt, and
        // the texts are copied instead of viewed in the caller's memory.
        auto attempt = std::make_shared<SmartConnect>(runtime->snapshot_identity());
        attempt->point = AttachPoint::of(*runtime);
        attempt->io = &runtime->async_runtime;
        attempt->identity = runtime->identity;
        attempt->discovery_slot = runtime->discovery_slot;
        attempt->shared_p2p = runtime->shared_p2p;
        attempt->callbacks = {control_callback, video_callback, status_callback, context};
        attempt->target = std::string(trimmed);
        attempt->pin = std::string(identity::trim_unicode_whitespace(*pin_text));
        attempt->default_port = default_port == 0 ? protocol::kDefaultLanPort : default_port;
        attempt->timings = runtime->dial_timings;
        // Set before the spawn, like the other fields, because a worker thread may run the task at
        // once. The handle can only be registered afterwards; if the task has already finished by
        // then, aborting it does nothing.
        attempt->attempt = runtime->begin_connect_attempt();
        runtime->register_connect_abort(spawn_abortable(runtime->async_runtime, run_smart_connect(attempt)));
        // Means that the attempt was started, not that it connected.
        return 0;
    });
}
