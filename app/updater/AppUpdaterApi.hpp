// What the central store asks of the software updater.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvi::app {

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
    // Calls `observer` on the main thread after each change of `releaseInfo()` or
    // `showingUpdateSheet()`, for as long as the returned token is kept.
    [[nodiscard]] virtual std::shared_ptr<void> observe(std::function<void()> observer) = 0;
    // Starts the check at launch and the daily timer; once per process.
    virtual void startScheduledChecks() = 0;
};

}  // namespace quorvi::app
