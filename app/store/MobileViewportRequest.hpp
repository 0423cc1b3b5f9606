// A phone, tablet or browser client's "mobile_viewport" request as the host acts on it: the
// event's fields with the defaults of absent ones. Read on the core's thread, before the hop.
#pragma once

#include "app/bridge/models/ControlEventMessage.hpp"

#include <cstdint>
#include <string>

namespace quorvi::app {

struct MobileViewportRequest {
    bool enabled = false;
    float canvasWidthPt = 540;
    float canvasHeightPt = 960;
    float devicePixelRatio = 2.0f;
    std::uint32_t preferredBaseWidth = 0;
    std::string deviceKind = "phone";
    std::uint32_t targetWindowID = 0;
    std::int32_t fontZoomDelta = 0;
    bool hasDefaultZoomOverride = false;
    std::int32_t defaultZoomSteps = 2;
    std::uint32_t heightOverflowPolicy = 0;
    bool deferRestoreUntilDisconnect = false;
    bool hasDisconnectGraceOverride = false;
    std::uint32_t disconnectGraceSecs = 15;
    bool forceRestoreAll = false;

    static MobileViewportRequest fromEvent(const ControlEventMessage& event);
};

}  // namespace quorvi::app
