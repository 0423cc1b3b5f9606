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
    // Starts and stops watching the local clipboard and exchanging it with the peers.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Puts a peer's clipboard on the local one (text, or an image given as base64).
    virtual void applyRemoteClipboard(const std::optional<std::string>& hash, std::int32_t clipKind,
                                      const std::optional<std::string>& text, const std::optional<std::string>& mimeType,
                                      const std::optional<std::string>& imageBase64) = 0;
    // Sends the local clipboard at once when it changed since it was last looked at.
    virtual void checkLocalPasteboardIfChanged() = 0;
    // The clipboard's current content is the application's own write (with `files`, those files'):
    // it is not sent to peers.
    virtual void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) = 0;
};

}  // namespace quorvi::app
