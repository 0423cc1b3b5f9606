// CursorShape through XFixes (GetCursorImageAndName) on a connection of the caller's thread.
#pragma once

#include "app/platform/CursorShape.hpp"
#include "app/platform/linux/XConnection.hpp"

namespace quorvi::app::platform {

class XFixesCursorShape final : public CursorShape {
public:
    // `conn` outlives this object.
    explicit XFixesCursorShape(XConnection& conn) : conn_(conn) {}
    std::optional<CursorImage> current() override;

private:
    XConnection& conn_;
};

}  // namespace quorvi::app::platform
