// The virtual display as a RandR 1.5 monitor without outputs, named "Quorvi Virtual Display",
// 1920 x 1200 right of the physical monitors; the root grows to hold it and shrinks back to the
// physical monitors' bounding box when it goes. Its id is its name's atom. One thread.
#pragma once

#include "app/platform/VirtualDisplay.hpp"

#include <memory>
#include <string>

namespace quorvi::app::platform {

class XConnection;

class RandrVirtualDisplay final : public VirtualDisplay {
public:
    static constexpr double kWidth = 1920;
    static constexpr double kHeight = 1200;

    // Over a connection of its own to `display` ($DISPLAY when empty); nothing without a server
    // that has RandR 1.5.
    static std::unique_ptr<RandrVirtualDisplay> open(const std::string& display = {});
    ~RandrVirtualDisplay() override;

    std::optional<std::uint32_t> create() override;
    std::uint32_t id() const override { return nameAtom_; }
    bool ready() override;
    std::optional<Rect> bounds() override;
    bool destroy() override;

private:
    RandrVirtualDisplay(std::unique_ptr<XConnection> conn, std::uint32_t nameAtom);
    struct Layout;
    Layout layout();
    bool setRootSize(double width, double height);

    std::unique_ptr<XConnection> conn_;
    std::uint32_t nameAtom_ = 0;
};

}  // namespace quorvi::app::platform
