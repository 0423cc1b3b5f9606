// The direct save's channel on X: the window Qt's running drag speaks from (the owner of
// XdndSelection once the drag has started), its "XdndDirectSave0" property read and written over
// Qt's own connection. Main thread.
#pragma once

#include "app/presentation/DragOutMimeData.hpp"

#include <memory>

namespace quorvi::app {

class XdndDirectSaveChannel final : public DirectSaveChannel {
public:
    // None when the application does not run on X.
    static std::shared_ptr<XdndDirectSaveChannel> forApplication();

    bool publishName(const std::string& name) override;
    std::optional<std::string> targetURI() override;

private:
    explicit XdndDirectSaveChannel(void* connection) : connection_(connection) {}
    std::uint32_t sourceWindow() const;

    void* connection_;  // xcb_connection_t, Qt's
};

}  // namespace quorvi::app
