// The table of the real core's functions (libquorvi.so).
#pragma once

#include "app/bridge/CoreApi.hpp"

namespace quorvi::app {

const CoreApi& realCoreApi();

}  // namespace quorvi::app
