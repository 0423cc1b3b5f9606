// What the central store asks of the device book.
#pragma once

#include <optional>
#include <string>

namespace quorvi::app {

// The fields of a saved device the store reads.
struct SavedDeviceMatch {
    std::string id;
    std::string savedPassword;
};

class DeviceBookStoreApi {
public:
    virtual ~DeviceBookStoreApi() = default;
    // The first saved device whose sanitized target equals the target's, or whose device code is
    // the target's nine-digit code; none for an empty target.
    virtual std::optional<SavedDeviceMatch> findMatchingDevice(const std::string& target) = 0;
};

}  // namespace quorvi::app
