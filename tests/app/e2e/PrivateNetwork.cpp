#include "tests/app/e2e/PrivateNetwork.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quorvi::app::testing {
namespace {

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// Runs while the program loads, on its only thread, so every thread and child inherits it.
const bool ready = ::unshare(CLONE_NEWNET) == 0 && loopbackUp();

}  // namespace

bool privateNetworkReady() { return ready; }

}  // namespace quorvi::app::testing
