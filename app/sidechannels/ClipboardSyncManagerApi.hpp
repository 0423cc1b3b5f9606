// What the central store asks of clipboard synchronisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

class ClipboardSyncManagerApi {
public:
    virtual ~ClipboardSyncManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // Between start and stop.
    virtual bool isRunning() const = 0;
    // Sends the local clipboard at once when it changed since it was last looked at.
    virtual void checkLocalPasteboardIfChanged() = 0;
    // The clipboard's current content is the application's own write (with `files`, those files'):
    // it is not sent to peers.
    virtual void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) = 0;
    // Watching the clipboard while a peer is connected.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The peer's clipboard content becomes ours.
    virtual void applyRemoteClipboard(const std::string& hash, std::int32_t clipKind,
                                      const std::optional<std::string>& text, const std::optional<std::string>& mimeType,
                                      const std::optional<std::string>& imageBase64) = 0;
};

}  // namespace quorvi::app
