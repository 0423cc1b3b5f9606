/*
 * Turns each input call of a proxy window into one control message and hands it to the client at
 * once. Every message starts in messageOf with its kind and window, and the calling method adds
 * the fields that belong to that kind. Nothing is stored or merged here, so the messages reach the
 * client in the order of the calls.
 */
#include "app/proxy/ipc/IPCProxyInputSink.hpp"

namespace quorvi::app {
namespace {

// Fields a sender does not set keep the defaults of ProxyToParentControl, so a receiver should
// read only those that go with the kind.
ProxyToParentControl messageOf(ProxyToParentControl::Kind kind, std::uint32_t windowID) {
    ProxyToParentControl message;
    message.kind = kind;
    message.windowID = windowID;
    return message;
}

}  // namespace

using Kind = ProxyToParentControl::Kind;

void IPCProxyInputSink::sendMouse(std::uint32_t windowID, float x, float y, std::uint8_t type, std::uint32_t button,
                                  std::uint32_t clickCount, std::uint32_t modifiers) {
    auto message = messageOf(Kind::mouse, windowID);
    message.x = x;
    message.y = y;
    message.mouseType = type;
    message.button = button;
    message.clickCount = clickCount;
    message.modifiers = modifiers;
    client_.sendControl(message);
}

void IPCProxyInputSink::sendScroll(std::uint32_t windowID, float x, float y, float deltaX, float deltaY,
                                   bool isContinuous, std::uint32_t modifiers) {
    auto message = messageOf(Kind::scroll, windowID);
    message.x = x;
    message.y = y;
    message.deltaX = deltaX;
    message.deltaY = deltaY;
    message.isContinuous = isContinuous;
    message.modifiers = modifiers;
    client_.sendControl(message);
}

void IPCProxyInputSink::sendKey(std::uint32_t windowID, std::uint32_t keyCode, bool isDown, bool isRepeat,
                                std::uint32_t modifiers) {
    auto message = messageOf(Kind::key, windowID);
    message.keyCode = keyCode;
    message.isDown = isDown;
    message.isRepeat = isRepeat;
    message.modifiers = modifiers;
    client_.sendControl(message);
}

void IPCProxyInputSink::sendTextCommit(std::uint32_t windowID, const std::string& text) {
    auto message = messageOf(Kind::textCommit, windowID);
    message.text = text;
    client_.sendControl(message);
}

void IPCProxyInputSink::sendResizeWindow(std::uint32_t windowID, float width, float height) {
    auto message = messageOf(Kind::resizeWindow, windowID);
    message.width = width;
    message.height = height;
    client_.sendControl(message);
}

void IPCProxyInputSink::sendFileBlob(std::uint32_t windowID, float x, float y, const std::filesystem::path& file) {
    auto message = messageOf(Kind::fileDrop, windowID);
    message.x = x;
    message.y = y;
    // Only the path travels, as a list of one entry; the file is neither opened nor checked here.
    // The application must therefore be able to reach it under the same path when it handles the
    // message.
    message.filePaths = std::vector<std::string>{file.string()};
    client_.sendControl(message);
}

void IPCProxyInputSink::requestKeyframe(std::uint32_t windowID) {
    // Window 0 is dropped only here; the other methods pass on whatever window they are given.
    if (windowID == 0) return;
    client_.sendControl(messageOf(Kind::requestKeyframe, windowID));
}

}  // namespace quorvi::app
