/*
 * Returns a stateless callback that looks up the shared logger anew on each call.
 */
#include "app/sidechannels/audio/AudioLog.hpp"

#include "app/services/QuorviLogger.hpp"

namespace quorvi::app {

AudioLog applicationAudioLog() {
    return [](QuorviLogLevel level, std::string_view message) { QuorviLogger::shared().log(level, "AUDIO", message); };
}

}  // namespace quorvi::app
