// Opens a web address in the desktop's default handler.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::app::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the address to the default handler; false when it is no web address or the handler
    // could not be started.
    virtual bool open(const std::string& url) = 0;
};

// An address the opener takes: http or https, a host, no white space or control characters
// anywhere (nothing a handler could read as a second argument or an option).
bool isWebUrl(std::string_view url);

}  // namespace quorvi::app::platform
