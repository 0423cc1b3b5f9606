// The icons of the notifications shown for a host's applications: PNG files in a folder of our
// own, which no other user can read, swap or plant files in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app::notifications {

class NotificationIconFolder {
public:
    // "notif-icons" in the private temporary folder.
    NotificationIconFolder();
    // A folder of that name inside `parent` (which must be private itself).
    explicit NotificationIconFolder(std::filesystem::path parent);

    // Writes the icon of the notification of `key` ("<session>::<bundle>") as a new file, 0600,
    // named after the key with "/" as "_"; nothing when the folder is not ours or the write fails.
    std::optional<std::filesystem::path> write(std::string_view key, std::string_view png) const;
    // Removes an icon this folder wrote; any other path is left alone.
    void remove(const std::filesystem::path& icon) const;

private:
    std::optional<std::filesystem::path> folder() const;

    std::optional<std::filesystem::path> parent_;
};

}  // namespace quorvi::app::notifications
