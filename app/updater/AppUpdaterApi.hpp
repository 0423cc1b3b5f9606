// What the central store asks of the software updater.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

// When the updater looks for releases by itself.
enum class UpdateCheckPolicy { launchAndDaily, dailyOnly, manualOnly };
inline constexpr UpdateCheckPolicy kAllUpdateCheckPolicies[] = {
    UpdateCheckPolicy::launchAndDaily, UpdateCheckPolicy::dailyOnly, UpdateCheckPolicy::manualOnly};

// Which releases the updater offers.
enum class UpdateChannel { stable, beta };
inline constexpr UpdateChannel kAllUpdateChannels[] = {UpdateChannel::stable, UpdateChannel::beta};

// The stored forms: "launch_and_daily", "daily", "manual"; "stable", "beta".
constexpr std::string_view updateCheckPolicyRaw(UpdateCheckPolicy policy) {
    switch (policy) {
        case UpdateCheckPolicy::launchAndDaily: return "launch_and_daily";
        case UpdateCheckPolicy::dailyOnly: return "daily";
        case UpdateCheckPolicy::manualOnly: return "manual";
    }
    return "launch_and_daily";
}
constexpr std::string_view updateChannelRaw(UpdateChannel channel) {
    return channel == UpdateChannel::beta ? "beta" : "stable";
}

// The last release check's answer.
struct ReleaseUpdateInfo {
    // The release found is newer than the running version.
    bool hasUpdate = false;
    std::string tagName;
};

// The observers of one updater, each kept while the token `add` gave for it lives.
class AppUpdaterObservers {
public:
    [[nodiscard]] std::shared_ptr<void> add(std::function<void()> observer) {
        const std::uint64_t id = next_++;
        table_->emplace(id, std::make_shared<std::function<void()>>(std::move(observer)));
        std::weak_ptr<Table> table = table_;
        return std::shared_ptr<void>(nullptr, [table, id](void*) {
            if (auto held = table.lock()) held->erase(id);
        });
    }
    void notify() const {
        const Table now = *table_;
        for (const auto& [id, observer] : now)
            if (table_->contains(id)) (*observer)();
    }

private:
    using Table = std::map<std::uint64_t, std::shared_ptr<std::function<void()>>>;
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
    std::uint64_t next_ = 0;
};

class AppUpdaterApi {
public:
    virtual ~AppUpdaterApi() = default;
    // Where the updater finds the coordination service (asked at each check).
    virtual void setCoordURLProvider(std::function<std::string()> provider) = 0;
    // Where the updater's status texts go.
    virtual void setOnLog(std::function<void(const std::string& text)> onLog) = 0;
    // Called before the updater installs a release and relaunches.
    virtual void setOnPrepareForRelaunch(std::function<void()> prepare) = 0;
    virtual void setShowingUpdateSheet(bool showing) = 0;
    // The update sheet is asked for (the updater, the settings page or the sidebar's notice).
    virtual bool showingUpdateSheet() const = 0;
    // The last release check's answer; none before one answered, or once it was cleared.
    virtual std::optional<ReleaseUpdateInfo> releaseInfo() const = 0;
    // Calls `observer` on the main thread after each change of `releaseInfo()`,
    // `showingUpdateSheet()`, `policy()`, `channel()`, `isChecking()` or `statusSummary()`, for as
    // long as the returned token is kept.
    [[nodiscard]] virtual std::shared_ptr<void> observe(std::function<void()> observer) = 0;
    // Starts the check at launch and the daily timer; once per process.
    virtual void startScheduledChecks() = 0;

    // The schedule of the checks; setting it stores it, and the scheduled checks follow it.
    virtual UpdateCheckPolicy policy() const = 0;
    virtual void setPolicy(UpdateCheckPolicy policy) = 0;
    // The release channel; a different one stores it, forgets the release found and starts a
    // check on the new channel that opens no sheet. The same one does nothing.
    virtual UpdateChannel channel() const = 0;
    virtual void setChannel(UpdateChannel channel) = 0;
    // A release check is running.
    virtual bool isChecking() const = 0;
    // The updater's one-line status in the current language.
    virtual std::string statusSummary() const = 0;
    // Starts a release check (nothing while one runs). A manual one shows its progress in the
    // status line; a newer release opens the update sheet unless `suppressPopup`.
    virtual void checkForUpdates(bool manual, bool suppressPopup) = 0;
};

}  // namespace quorvi::app
