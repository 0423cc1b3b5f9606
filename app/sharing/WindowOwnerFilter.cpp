#include "app/sharing/WindowOwnerFilter.hpp"

namespace quorvi::app::sharing {

WindowOwnerFilter::WindowOwnerFilter(platform::ProcessTable& processes, std::int32_t selfPID)
    : processes_(processes), selfPID_(selfPID) {
    if (const auto self = processes_.process(selfPID)) {
        selfUID_ = self->uid;
        selfExecutable_ = self->executable;
    }
}

bool WindowOwnerFilter::admits(const std::optional<std::int32_t>& pid) {
    if (!pid || *pid <= 1 || *pid == selfPID_) return false;
    if (const auto it = answers_.find(*pid); it != answers_.end()) return it->second;
    const bool answer = decide(*pid);
    answers_.emplace(*pid, answer);
    return answer;
}

bool WindowOwnerFilter::decide(std::int32_t pid) {
    // Without our own user nothing can be told to be ours: share nothing rather than guess.
    if (!selfUID_) return false;
    const auto entry = processes_.process(pid);
    if (!entry || !entry->uid || *entry->uid != *selfUID_) return false;
    // A process of ours whose executable cannot be read may be a proxy: left out as well.
    if (selfExecutable_ && (!entry->executable || entry->executable->sameFile(*selfExecutable_))) return false;
    return true;
}

}  // namespace quorvi::app::sharing
