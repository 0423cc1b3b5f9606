#pragma once

// The independent multicast DNS peer of the discovery tests: tests/net/discovery/zeroconf_peer.py,
// run with Debian's /usr/bin/python3 (which has python3-zeroconf) inside a test's namespace.

#include <string>

namespace quorvi::nettest {

inline std::string zeroconf_peer_script() {
    return std::string(QUORVI_SOURCE_DIR) + "/tests/net/discovery/zeroconf_peer.py";
}

}  // namespace quorvi::nettest
