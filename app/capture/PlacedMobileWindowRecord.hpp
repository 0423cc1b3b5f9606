// A window taken over for a phone or tablet client, with what is needed to give it back, and the
// ledger file that keeps these records while any window is placed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct PlacedMobileWindowRecord {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;
    std::string bundleID;  // the owner's application id, empty when it has none
    std::string title{};
    // The window's frame before it was fitted (global points, top-left origin).
    double originalX = 0;
    double originalY = 0;
    double originalWidth = 0;
    double originalHeight = 0;
    bool wasFullScreen = false;
    bool wasMinimized = false;
    // Net font zoom steps sent for this window; reverted on restore.
    std::int32_t appliedZoomSteps = 0;
    // The size read back after the last layout (the original size until then).
    double placedWidth = 0;
    double placedHeight = 0;
    std::optional<bool> hasPlacedGeometry{};
    // The host user resized the placed window by hand: its geometry is theirs again.
    std::optional<bool> userOverridden{};
    std::int64_t updatedAtEpochSec = 0;

    bool operator==(const PlacedMobileWindowRecord&) const = default;
};

// The records as the ledger's text: an array of objects, the optional Booleans left out when unset.
std::string encodePlacedMobileWindows(const std::vector<PlacedMobileWindowRecord>& records);
// The records from that text: every key but the two optional Booleans present with its type; one
// bad element and nothing decodes.
std::optional<std::vector<PlacedMobileWindowRecord>> decodePlacedMobileWindows(std::string_view text);

// placed-mobile-windows.json: present exactly while a window is placed.
class PlacedMobileWindowLedger {
public:
    explicit PlacedMobileWindowLedger(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }
    // Writes the records (0600, atomically) or, when there are none, deletes the file; false when
    // the records could not be written.
    bool save(const std::vector<PlacedMobileWindowRecord>& records) const;
    // The records in the file; nothing when it is missing, unreadable, not a ledger, or empty.
    std::optional<std::vector<PlacedMobileWindowRecord>> load() const;
    void remove() const;

private:
    std::filesystem::path file_;
};

}  // namespace quorvi::app
