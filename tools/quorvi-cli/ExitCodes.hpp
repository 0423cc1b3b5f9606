#pragma once

// Exit statuses of quorvi-cli, as `help` lists them.

namespace quorvi::cli {

inline constexpr int kExitOk = 0;            // done, or ended by Ctrl-C, or the session closed normally
inline constexpr int kExitFailed = 1;        // could not start or connect, or the session was lost
inline constexpr int kExitUsage = 2;         // bad command line
inline constexpr int kExitAuthRejected = 3;  // the host refused the access password
inline constexpr int kExitRateLimited = 4;   // the host refused: too many attempts

}  // namespace quorvi::cli
