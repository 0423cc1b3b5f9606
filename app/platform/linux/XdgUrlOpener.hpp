// Web addresses through `xdg-open`, as one argument of its own.
#pragma once

#include "app/platform/UrlOpener.hpp"

namespace quorvi::app::platform {

class XdgUrlOpener final : public UrlOpener {
public:
    // `xdgOpen`: the program that opens an address (looked up on PATH).
    explicit XdgUrlOpener(std::string xdgOpen = "xdg-open") : xdgOpen_(std::move(xdgOpen)) {}
    bool open(const std::string& url) override;

private:
    std::string xdgOpen_;
};

}  // namespace quorvi::app::platform
