// A clipboard in memory: what was put on it, and how often.
#pragma once

#include "app/platform/Pasteboard.hpp"

#include <cstdint>
#include <optional>
#include <vector>
#include <string>

namespace quorvi::app::platform {

// Keeps the clipboard as a list of type and bytes pairs in current, which each setter replaces
// whole while raising both counters. The text member mirrors the plain text for tests; the getters
// read current alone.
class FakePasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override {
        ++writes;
        ++changes;
        this->text = text;
        current = PasteboardContents{{{"text/plain", text}}};
    }
    void setFileURLs(const std::vector<std::string>& paths) override {
        ++writes;
        ++changes;
        text.reset();
        std::string list;
        for (const std::string& path : paths) list += "file://" + path + "\r\n";
        current = PasteboardContents{{{"text/uri-list", list}}};
    }
    PasteboardContents contents() const override { return current; }
    void setContents(const PasteboardContents& contents) override {
        ++writes;
        ++changes;
        // Cleared first, so contents without a "text/plain" item leave no text behind from an
        // earlier write.
        text.reset();
        current = contents;
        for (const auto& [type, bytes] : contents.items)
            if (type == "text/plain") text = bytes;
    }

    std::uint64_t changeCount() const override { return changes; }
    std::vector<std::string> types() const override {
        std::vector<std::string> list;
        for (const auto& item : current.items) list.push_back(item.first);
        return list;
    }
    std::optional<std::string> data(const std::string& type) const override {
        // The first item with the name answers; an item with empty bytes still counts as present.
        for (const auto& [name, bytes] : current.items)
            if (name == type) return bytes;
        return std::nullopt;
    }
    std::optional<std::string> plainText() const override { return data("text/plain"); }

    std::optional<std::string> text;
    PasteboardContents current;
    int writes = 0;
    std::uint64_t changes = 0;
};

}  // namespace quorvi::app::platform
