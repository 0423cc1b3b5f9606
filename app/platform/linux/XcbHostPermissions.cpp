/*
 * Answers each permission question by asking the probe anew, so a change shows at the next call.
 * Both capture questions read the same field of the probe's result.
 */
#include "app/platform/linux/XcbHostPermissions.hpp"

#include <utility>

namespace quorvi::app::platform {

XcbHostPermissions::XcbHostPermissions(std::string display) : probe_(std::move(display)) {}

bool XcbHostPermissions::accessibilityTrusted() { return probe_.check().input; }

bool XcbHostPermissions::screenCapturePreflight() { return probe_.check().screenCapture; }

bool XcbHostPermissions::probeCaptureContent() { return probe_.check().screenCapture; }

std::optional<DisplayShortfall> XcbHostPermissions::displayShortfall() { return probe_.shortfall(); }

}  // namespace quorvi::app::platform
