#pragma once

// What a test needs before it starts headless Chromium as a WebRTC peer: the browser, and a
// network namespace with only loopback up, so that nothing the browser does reaches past this
// machine.

#include <sched.h>

#include <cstdlib>

namespace quorvi::webrtc::test {

// Moves this process into a new network namespace with only loopback up (once); false when it
// may not (not root).
inline bool enter_loopback_only_namespace() {
    static bool entered = false;
    if (entered) return true;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    entered = std::system("ip link set lo up") == 0;
    return entered;
}

inline bool chromium_available() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

}  // namespace quorvi::webrtc::test
