// A proxy's remote-window input as messages to the application, one per call, through its client.
#pragma once

#include "app/bridge/ProxyInputSink.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"

namespace quorvi::app {

class IPCProxyInputSink final : public ProxyInputSink {
public:
    // `client` must outlive the sink.
    explicit IPCProxyInputSink(DockProxyIPCClient& client) : client_(client) {}

    void sendMouse(std::uint32_t windowID, float x, float y, std::uint8_t type, std::uint32_t button,
                   std::uint32_t clickCount, std::uint32_t modifiers) override;
    void sendScroll(std::uint32_t windowID, float x, float y, float deltaX, float deltaY, bool isContinuous,
                    std::uint32_t modifiers) override;
    void sendKey(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                 std::uint32_t modifiers) override;
    void sendTextCommit(std::uint32_t windowID, const std::string& text) override;
    void sendResizeWindow(std::uint32_t windowID, float width, float height) override;
    // The file's own path, byte for byte.
    void sendFileBlob(std::uint32_t windowID, float x, float y, const std::filesystem::path& file) override;
    // Nothing for window 0.
    void requestKeyframe(std::uint32_t windowID) override;

private:
    DockProxyIPCClient& client_;
};

}  // namespace quorvi::app
