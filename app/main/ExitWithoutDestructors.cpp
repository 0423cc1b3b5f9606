#include "app/main/ExitWithoutDestructors.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvi::app {
namespace {

void endNow(int status, void*) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void endExitsWithoutDestructors() {
    // Exit handlers run latest first: this one ends the process before any registered earlier.
    ::on_exit(&endNow, nullptr);
}

}  // namespace quorvi::app
