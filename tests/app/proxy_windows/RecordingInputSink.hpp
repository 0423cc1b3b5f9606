// An input sink that records every call, for the proxy window tests.
#pragma once

#include "app/bridge/ProxyInputSink.hpp"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {

// Equality is member by member and exact for the floats, so an expected position must be the very
// value the sender computes.
struct Mouse {
    std::uint32_t windowID;
    float x, y;
    std::uint8_t type;
    std::uint32_t button, clickCount, modifiers;
    bool operator==(const Mouse&) const = default;
};
// Lives in the namespace of its type so that GoogleTest finds it by argument-dependent lookup and
// prints a readable call when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Mouse& m) {
    // The type is cast because a std::uint8_t would be streamed as a character.
    return out << "{win " << m.windowID << " (" << m.x << ", " << m.y << ") type " << int(m.type) << " button "
               << m.button << " clicks " << m.clickCount << " mods " << m.modifiers << "}";
}
struct Scroll {
    std::uint32_t windowID;
    float x, y, deltaX, deltaY;
    bool isContinuous;
    std::uint32_t modifiers;
    bool operator==(const Scroll&) const = default;
};

struct Key {
    std::uint32_t windowID, keyCode;
    bool isDown, isRepeat;
    std::uint32_t modifiers;
    bool operator==(const Key&) const = default;
};

// Repeat is printed only when set, so a plain press and an auto-repeated one can be told apart in
// a failure message.
inline std::ostream& operator<<(std::ostream& out, const Key& k) {
    return out << "{win " << k.windowID << " key " << k.keyCode << (k.isDown ? " down" : " up")
               << (k.isRepeat ? " repeat" : "") << " mods " << k.modifiers << "}";
}

struct Resize {
    std::uint32_t windowID;
    float width, height;
    bool operator==(const Resize&) const = default;
};

// Holds the path alone; the file is not opened, so two records are equal when their paths are,
// whatever the contents.
struct FileBlob {
    std::uint32_t windowID;
    float x, y;
    std::filesystem::path file;
    bool operator==(const FileBlob&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const FileBlob& b) {
    return out << "{win " << b.windowID << " (" << b.x << ", " << b.y << ") " << b.file << "}";
}

// Appends each recorded call to the list of its kind. Order is kept within a list but not between
// lists, so a test cannot tell from it whether a key came before a click. There is no lock: calls
// and checks belong on one thread.
class RecordingSink final : public ProxyInputSink {
public:
    std::vector<Mouse> mice;
    std::vector<Scroll> scrolls;
    std::vector<Key> keys;
    std::vector<Resize> resizes;
    std::vector<FileBlob> fileBlobs;
    void sendMouse(std::uint32_t w, float x, float y, std::uint8_t type, std::uint32_t button, std::uint32_t clicks,
                   std::uint32_t modifiers) override {
        // The braces fill the members by position, so the order here must follow the struct's
        // declaration. Swapping neighbours of the same type would still compile.
        mice.push_back({w, x, y, type, button, clicks, modifiers});
    }
    void sendScroll(std::uint32_t w, float x, float y, float dx, float dy, bool continuous,
                    std::uint32_t modifiers) override {
        scrolls.push_back({w, x, y, dx, dy, continuous, modifiers});
    }
    void sendKey(std::uint32_t w, std::uint32_t code, bool down, bool repeat, std::uint32_t modifiers) override {
        keys.push_back({w, code, down, repeat, modifiers});
    }
    std::vector<std::pair<std::uint32_t, std::string>> texts;
    void sendTextCommit(std::uint32_t w, const std::string& text) override { texts.emplace_back(w, text); }
    void sendResizeWindow(std::uint32_t w, float width, float height) override { resizes.push_back({w, width, height}); }
    void sendFileBlob(std::uint32_t w, float x, float y, const std::filesystem::path& file) override {
        fileBlobs.push_back({w, x, y, file});
    }
    // Accepted without a record, so a keyframe request leaves all the lists as they were.
    void requestKeyframe(std::uint32_t) override {}
};

}  // namespace quorvi::app
