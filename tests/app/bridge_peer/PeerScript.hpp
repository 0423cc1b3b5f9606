// What bridge_peer sends, shared with the end-to-end tests that check what arrives.
#pragma once

#include "app/bridge/QuorviBridge.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quorvi::app::peer_script {

// Has to match the first window in topology() and the editor's first window in appList(), which
// both spell out 42; startSession() in BridgePeer.cpp sends its video frames under this number.
inline constexpr std::uint32_t kFrameWindow = 42;
// Names the editor in appList() and is also what the client's sendAll() starts, so the session
// asked for is one the host lists.
inline constexpr const char* kSessionBundle = "com.example.editor";
inline constexpr const char* kFileName = "report 1.txt";

inline std::vector<RemoteAppSummary> appList() {
    RemoteAppSummary editor;
    editor.bundle_id = kSessionBundle;
    editor.name = "Editor 编辑器";
    editor.pid = 4242;
    editor.window_count = 2;
    editor.icon_png_b64 = "iVBORw0KGgo=";
    editor.mru_rank = 1;
    editor.windows = {{42, "Untitled", false, false, ""}, {43, "Settings", true, false, "left"}};
    editor.english_name = "Editor";
    editor.zoom_steps = -1;
    editor.is_zoomable = true;
    // Sets just three fields, so this entry also carries the defaults of the others, next to an
    // editor entry that fills in many.
    RemoteAppSummary desktop;
    desktop.bundle_id = "__quorvi_full_desktop__";
    desktop.name = "Desktop";
    desktop.cannot_quit = true;
    return {editor, desktop};
}

inline std::vector<WindowTopologyItem> topology() {
    // The second window refers to the first by its number, 42. Its 100.5 and 40.25 are exact in
    // binary floating point, so a check can compare them without a tolerance, and nullopt covers
    // an entry without the last value.
    return {{42, 0, 0, 0, 0, 1280, 800, "Untitled", "iVBORw0KGgo="},
            {43, 42, 2, 100.5f, 40.25f, 320, 240, "Popover 弹出", std::nullopt}};
}

// A frame of 100 KB whose bytes depend on their position.
inline std::vector<std::uint8_t> frame() {
    std::vector<std::uint8_t> bytes(100 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats: index 4
        // gives 531, which is 19 after the mask. A shifted or swapped byte therefore changes the
        // hash the peer prints.
        bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
    }
    // Done after the loop, which would otherwise overwrite it: the frame opens with the four-byte
    // Annex-B start code 0, 0, 0, 1. startSession() also sends the first 1024 bytes alone, so the
    // buffer must stay at least that long.
    bytes[0] = bytes[1] = bytes[2] = 0;
    bytes[3] = 1;
    return bytes;
}

inline std::string fileContent() {
    // Built the same way on every call, so a test can rebuild it to compare with the received
    // file. The numbers 0 to 1999 with their commas take 8890 bytes, after a first line that has
    // non-ASCII text.
    std::string content = "Quorvi file transfer 文件\n";
    for (int i = 0; i < 2000; ++i) {
        content += std::to_string(i) + ",";
    }
    return content;
}

// sends() holds the base64 of these ten bytes as a literal, so a change here needs the same change
// there. The 0x00 and 0xFF show whether the bytes pass as binary rather than as text.
inline const std::vector<std::uint8_t>& clipboardImage() {
    static const std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF};
    return bytes;
}

// One sender call and the fields the peer's event must carry (a JSON object; a subset of the
// event's keys).
struct Send {
    std::function<void(QuorviBridge&)> call;
    std::string expected;
};

inline std::vector<Send> sends() {
    // sendAll() makes these calls from top to bottom. Numbers in the JSON are decimal, so
    // modifiers 0x108 is expected as 264. A value may be left out of the expected fields, as the
    // notification's 1700000000000 is.
    return {
        {[](QuorviBridge& b) { b.sendMouse(7, 10.5f, 20.25f, 1, 0, 1, 0x108); },
         R"({"type":"mouse","window_id":7,"x":10.5,"y":20.25,"event_type":1,"button":0,"click_count":1,"modifiers":264})"},
        {[](QuorviBridge& b) { b.sendScroll(7, 1, 2, -3.5f, 12, true, 4); },
         R"({"type":"scroll","window_id":7,"x":1,"y":2,"delta_x":-3.5,"delta_y":12,"is_continuous":true,"modifiers":4})"},
        {[](QuorviBridge& b) { b.sendKey(7, 13, true, false, 8); },
         R"({"type":"key","window_id":7,"key_code":13,"is_down":true,"is_repeat":false,"modifiers":8})"},
        {[](QuorviBridge& b) { b.sendTextCommit(7, "你好，世界 😀🎉"); },
         R"({"type":"text_commit","window_id":7,"text":"你好，世界 😀🎉"})"},
        {[](QuorviBridge& b) { b.sendResizeWindow(7, 800, 600.5f); },
         R"({"type":"resize_window","window_id":7,"width":800,"height":600.5})"},
        {[](QuorviBridge& b) { b.requestKeyframe(7); }, R"({"type":"request_keyframe","window_id":7})"},
        {[](QuorviBridge& b) { b.sendClipboardText("hash-text", "剪贴板 📋"); },
         R"({"type":"clipboard_sync","content_hash":"hash-text","clip_kind":0,"text":"剪贴板 📋"})"},
        {[](QuorviBridge& b) { b.sendClipboardImage("hash-image", "image/png", clipboardImage()); },
         R"({"type":"clipboard_sync","content_hash":"hash-image","clip_kind":1,"mime_type":"image/png","image_b64":"iVBORw0KGgoA/w=="})"},
        {[](QuorviBridge& b) { b.sendNotification("com.example.mail", "New mail", "From A", "正文", 1700000000000); },
         R"({"type":"notification","app_bundle_id":"com.example.mail","title":"New mail","subtitle":"From A","body":"正文"})"},
        {[](QuorviBridge& b) { b.sendBadgeUpdate("com.example.mail", "3"); },
         R"({"type":"badge_update","app_bundle_id":"com.example.mail","badge_text":"3"})"},
        {[](QuorviBridge& b) { b.sendCursorUpdate("ibeam"); },
         R"({"type":"cursor","kind":"ibeam","hotspot_x":0,"hotspot_y":0})"},
    };
}

// The file the client sends twice: written below its home folder.
inline std::filesystem::path writeOutgoingFile() {
    const char* home = std::getenv("HOME");
    const std::filesystem::path folder = std::filesystem::path(home != nullptr ? home : "/tmp") / "outbox" / "deep";
    // Creates both missing levels and accepts folders left by an earlier run.
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / kFileName;
    // The temporary stream is closed at the end of this statement, so the content is flushed
    // before the path is returned. Opening it truncates an older file, and binary mode keeps the
    // bytes as they are.
    std::ofstream(file, std::ios::binary) << fileContent();
    return file;
}

}  // namespace quorvi::app::peer_script
