// The active displays from the X server's RandR monitors (RandR 1.5), over a connection of its own or
// one the caller holds.
#pragma once

#include "app/platform/Screens.hpp"

#include <string>

namespace quorvi::app::platform {

class XConnection;

class RandrScreens final : public Screens {
public:
    // `display`: the X display to ask ($DISPLAY when empty).
    explicit RandrScreens(std::string display = {});
    // Over `conn` (which outlives this object), on the thread that uses it: no connection of its
    // own for each question.
    explicit RandrScreens(XConnection& conn) : conn_(&conn) {}
    // Each monitor, in the server's order; the primary one is main (the first when none is
    // primary). Empty without a reachable X server.
    std::vector<ScreenInfo> activeScreens() const override;

private:
    std::string display_;
    XConnection* conn_ = nullptr;
};

}  // namespace quorvi::app::platform
