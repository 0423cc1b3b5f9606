// The operating system as the diagnostic report names it: the distribution from os-release and
// the kernel from uname, e.g. "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvi::app::platform {

// PRETTY_NAME of the os-release text, else NAME and VERSION, else empty. Values may be quoted
// (double or single quotes, with backslash escapes inside double quotes).
std::string osReleaseName(std::string_view osReleaseText);

// "<distribution>; <kernel name> <release> <machine>"; the distribution from `osRelease` (then
// /usr/lib/os-release), "Linux" when neither names one.
std::string systemVersionText(const std::filesystem::path& osRelease = "/etc/os-release");

}  // namespace quorvi::app::platform
