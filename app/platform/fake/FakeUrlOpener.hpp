// An opener that records the addresses it was asked to open.
#pragma once

#include "app/platform/UrlOpener.hpp"

#include <string>
#include <vector>

namespace quorvi::app::platform {

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return isWebUrl(url);
    }

    std::vector<std::string> opened;
};

}  // namespace quorvi::app::platform
