// Where the audio code's log lines go: the application's logger under "AUDIO", or a test's
// recorder.
#pragma once

#include "app/services/QuorviLogLevel.hpp"

#include <functional>
#include <string_view>

namespace quorvi::app {

using AudioLog = std::function<void(QuorviLogLevel, std::string_view)>;

// The application's logger, category "AUDIO".
AudioLog applicationAudioLog();

}  // namespace quorvi::app
