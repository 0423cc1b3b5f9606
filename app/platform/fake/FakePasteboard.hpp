// A clipboard in memory: what was put on it, and how often.
#pragma once

#include "app/platform/Pasteboard.hpp"

#include <optional>
#include <string>

namespace quorvi::app::platform {

class FakePasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override {
        ++writes;
        this->text = text;
        current = PasteboardContents{{{"text/plain", text}}};
    }
    void setFileURLs(const std::vector<std::string>& paths) override {
        ++writes;
        text.reset();
        std::string list;
        for (const std::string& path : paths) list += "file://" + path + "\r\n";
        current = PasteboardContents{{{"text/uri-list", list}}};
    }
    PasteboardContents contents() const override { return current; }
    void setContents(const PasteboardContents& contents) override {
        ++writes;
        text.reset();
        current = contents;
        for (const auto& [type, bytes] : contents.items)
            if (type == "text/plain") text = bytes;
    }

    std::optional<std::string> text;
    PasteboardContents current;
    int writes = 0;
};

}  // namespace quorvi::app::platform
