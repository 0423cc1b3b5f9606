// What a drag in progress carries (the drag pasteboard of the design): a count that moves each
// time a new drag takes it over, the types offered, the files it names and its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {

class DragPasteboard {
public:
    virtual ~DragPasteboard() = default;
    // How many times a drag source has taken the drag over so far.
    virtual std::uint64_t changeCount() = 0;
    // The offered types (MIME names).
    virtual std::vector<std::string> types() = 0;
    // The URIs of its URI list ("text/uri-list"), as given.
    virtual std::vector<std::string> uris() = 0;
    // Its image as PNG (another image type is converted); absent without one, or when the offered
    // data exceeds `maxBytes`.
    virtual std::optional<std::vector<std::uint8_t>> imagePng(std::size_t maxBytes) = 0;
};

}  // namespace quorvi::app::platform
