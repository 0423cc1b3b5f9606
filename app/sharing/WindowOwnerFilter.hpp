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

    // The owner may be shared. Answers are kept until `forget` (one window list's worth).
    bool admits(const std::optional<std::int32_t>& pid);
    // Drops the kept answers (a process id may name another process by the next list).
    void forget() { answers_.clear(); }

private:
    bool decide(std::int32_t pid);

    platform::ProcessTable& processes_;
    std::int32_t selfPID_;
    std::optional<std::uint32_t> selfUID_;
    std::optional<platform::ExecutableFile> selfExecutable_;
    std::map<std::int32_t, bool> answers_;
};

}  // namespace quorvi::app::sharing
