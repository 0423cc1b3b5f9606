// Keeping the display awake: one hold at a time per holder, released by its token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvi::app::platform {

class DisplaySleep {
public:
    // What a held inhibition is released by.
    struct Hold {
        enum class Kind { screenSaverService, xScreenSaver } kind = Kind::screenSaverService;
        std::uint32_t cookie = 0;
    };
    virtual ~DisplaySleep() = default;
    // Keeps the display awake, giving `reason` to whoever asks why; nothing when that failed.
    virtual std::optional<Hold> inhibit(const std::string& reason) = 0;
    virtual void release(const Hold& hold) = 0;
};

}  // namespace quorvi::app::platform
