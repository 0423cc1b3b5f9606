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
    if (const auto it = answers_.find(*pid); it != answers_.end()) {
        Answer& a = it->second;
        if (!a.checked) a.checked = processes_.startTicks(*pid) == a.startTicks;
        if (a.checked) {
            a.used = true;
            return a.admitted;
        }
        answers_.erase(it);  // the id names another process now
    }
    auto answer = decide(*pid);
    if (!answer) return false;  // no such process: nothing kept
    answers_[*pid] = *answer;
    return answer->admitted;
}

void WindowOwnerFilter::forget() {
    std::erase_if(answers_, [](const auto& entry) { return !entry.second.used; });
    for (auto& [pid, answer] : answers_) answer.checked = answer.used = false;
}

std::optional<WindowOwnerFilter::Answer> WindowOwnerFilter::decide(std::int32_t pid) {
    const auto entry = processes_.process(pid);
    if (!entry) return std::nullopt;
    Answer answer{entry->startTicks, true, true, true};
    // Without our own user nothing can be told to be ours: share nothing rather than guess.
    if (!selfUID_ || !entry->uid || *entry->uid != *selfUID_) answer.admitted = false;
    // A process of ours whose executable cannot be read may be a proxy: left out as well.
    if (selfExecutable_ && (!entry->executable || entry->executable->sameFile(*selfExecutable_)))
        answer.admitted = false;
    return answer;
}

}  // namespace quorvi::app::sharing
