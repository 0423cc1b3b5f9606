/*
 * Shows notifications received from the host on the local desktop and links the server's ids back
 * to the applications behind them. Presenting fills in missing texts, writes the icon file, sends
 * the request and records the returned id. Click and close events look that record up: a click
 * passes the application on or keeps it for later, and a close deletes the record and its icon.
 */
#include "app/sidechannels/notifications/ClientNotificationManager.hpp"

#include "app/l10n/L10n.hpp"

#include <QString>

namespace quorvi::app::notifications {

ClientNotificationManager::ClientNotificationManager(platform::Notifications& server, NotificationIconFolder icons,
                                                     std::function<void()> recordClick)
    : server_(server), icons_(std::move(icons)), recordClick_(std::move(recordClick)) {
    server_.setOnClicked([this](std::uint32_t id) { clicked(id); });
    server_.setOnClosed([this](std::uint32_t id) { closed(id); });
}

void ClientNotificationManager::presentRemoteNotification(const std::string& bundleID, const std::string& appName,
                                                          const std::string& rawAppName, const std::string& title,
                                                          const std::string& subtitle, const std::string& body,
                                                          const std::optional<std::string>& iconPNG) {
    if (!enabled_ || !server_.available()) return;
    const std::string shownTitle = title.empty() ? rawAppName : title;
    std::string shownSubtitle;
    // The application's name stands in as subtitle only if the title does not already show it:
    // with an empty title and the name "Mail", the title becomes "Mail" and the subtitle stays
    // empty.
    if (!subtitle.empty())
        shownSubtitle = subtitle;
    else if (!rawAppName.empty() && rawAppName != shownTitle)
        shownSubtitle = rawAppName;
    std::string shownBody = body.empty() ? std::string(L10n::t("notif.new_message")) : body;
    // The server has no subtitle: it leads the body.
    if (!shownSubtitle.empty()) shownBody = shownSubtitle + "\n" + shownBody;
    // Escaping comes after the subtitle is joined on, so both parts are covered and a less-than
    // sign is not read as the start of a tag.
    if (server_.bodyMarkup()) shownBody = QString::fromStdString(shownBody).toHtmlEscaped().toStdString();
    std::optional<std::filesystem::path> icon;
    // The file has to exist before the request, which carries its path; if the server returns no
    // id, no close event would find it, so it is removed right below.
    if (iconPNG) icon = icons_.write(bundleID, *iconPNG);
    const auto id = server_.notify({shownTitle, shownBody, icon ? icon->string() : std::string()});
    if (!id) {
        if (icon) icons_.remove(*icon);
        return;
    }
    shown_[*id] = Shown{bundleID, appName.empty() ? rawAppName : appName, icon};
}

void ClientNotificationManager::clicked(std::uint32_t id) {
    const auto found = shown_.find(id);
    // Ids this object did not record are ignored, and a notification without a bundle id names no
    // application to bring forward.
    if (found == shown_.end() || found->second.key.empty()) return;
    const Shown& shown = found->second;
    if (recordClick_) recordClick_();
    if (onClicked_)
        onClicked_(shown.key, shown.appName);
    else
        pendingClick_ = PendingClick{shown.key, shown.appName};
}

// The icon lives until here, not just until the click, which leaves the record in place.
void ClientNotificationManager::closed(std::uint32_t id) {
    const auto found = shown_.find(id);
    if (found == shown_.end()) return;
    if (found->second.icon) icons_.remove(*found->second.icon);
    shown_.erase(found);
}

}  // namespace quorvi::app::notifications
