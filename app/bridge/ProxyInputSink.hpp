// What a remote window's input goes to: each call names the window first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvi::app {

// Carries mouse, scroll, key, text, resize, file and keyframe requests for a remote window through
// pure virtual calls, so the sender need not know what is behind them. It keeps no state, which is
// why each call carries its window ID; QuorviBridge implements it by passing the calls to its core
// runtime.
class ProxyInputSink {
public:
    virtual ~ProxyInputSink() = default;

    // type: 0 move, 1 down, 2 up, 3 drag.
    virtual void sendMouse(std::uint32_t windowID, float x, float y, std::uint8_t type, std::uint32_t button,
                           std::uint32_t clickCount, std::uint32_t modifiers) = 0;
    virtual void sendScroll(std::uint32_t windowID, float x, float y, float deltaX, float deltaY,
                            bool isContinuous, std::uint32_t modifiers) = 0;
    virtual void sendKey(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                         std::uint32_t modifiers) = 0;
    virtual void sendTextCommit(std::uint32_t windowID, const std::string& text) = 0;
    virtual void sendResizeWindow(std::uint32_t windowID, float width, float height) = 0;
    virtual void sendFileBlob(std::uint32_t windowID, float x, float y, const std::filesystem::path& file) = 0;
    virtual void requestKeyframe(std::uint32_t windowID) = 0;
};

}  // namespace quorvi::app
