// Which window owners the sharing code may show a client: processes of this user other than this
// one and other than those running this program's executable (the Dock proxies, whatever path they
// were started by). A window of this process would hand the client the host's own panel (its PIN,
// its device code), a proxy's window another host's screen, and another user's window is not this
// user's to share; a window without a known owner is left out as well.
#pragma once

#include "app/platform/ProcessTable.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace quorvi::app::sharing {

class WindowOwnerFilter {
public:
    // `processes` must outlive the filter. `selfPID` is this process; its user and executable are
    // read from the table once.
    WindowOwnerFilter(platform::ProcessTable& processes, std::int32_t selfPID);

    // The owner may be shared. An answer is kept for the process: within one window list it is
    // given again as it is; in a later list only once the process id still names the same process
    // (its start time), else the process is looked at anew.
    bool admits(const std::optional<std::int32_t>& pid);
    // A new window list begins: answers not asked for in the last one are dropped, the others are
    // checked again on their next use.
    void forget();

private:
    struct Answer {
        std::uint64_t startTicks = 0;
        bool admitted = false;
        bool checked = false;  // in the current list
        bool used = false;  // in the last list
    };
    std::optional<Answer> decide(std::int32_t pid);

    platform::ProcessTable& processes_;
    std::int32_t selfPID_;
    std::optional<std::uint32_t> selfUID_;
    std::optional<platform::ExecutableFile> selfExecutable_;
    std::map<std::int32_t, Answer> answers_;
};

}  // namespace quorvi::app::sharing
