// One remote file offered for dragging out of a remote window: the incoming blob's id as the core
// names it, the file's name and its size (0 while unknown).
#pragma once

#include <cstdint>
#include <string>

namespace quorvi::app {

struct DragOutItemDescriptor {
    std::string blobID;
    std::string filename;
    std::uint64_t totalBytes = 0;

    bool operator==(const DragOutItemDescriptor&) const = default;
};

}  // namespace quorvi::app
