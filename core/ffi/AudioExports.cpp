// quorvi_set_audio_callback: the receiver of every session's audio.

#include "core/ffi/QuorviRuntime.hpp"

extern "C" int32_t quorvi_set_audio_callback(QuorviRuntime* runtime, AudioCallback callback, void* context) noexcept {
    if (runtime == nullptr) return QUORVI_E_NULL;
    runtime->audio_callback->set(callback, context);
    return QUORVI_OK;
}
