// The pointer's current cursor as the display server shows it: its name (when its maker gave it
// one) and its image's size and hot spot.
#pragma once

#include <optional>
#include <string>

namespace quorvi::app::platform {

struct CursorImage {
    std::string name;  // empty: unnamed
    double width = 0, height = 0;
    double hotX = 0, hotY = 0;
    bool operator==(const CursorImage&) const = default;
};

class CursorShape {
public:
    virtual ~CursorShape() = default;
    // Absent when the server cannot tell.
    virtual std::optional<CursorImage> current() = 0;
};

}  // namespace quorvi::app::platform
