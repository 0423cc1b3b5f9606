// Where work is handed to a thread's event loop: the main thread's in the application.
#pragma once

#include <functional>

namespace quorvi::app {

class Executor {
public:
    virtual ~Executor() = default;
    // Runs `fn` later on the executor's thread, in the order posted; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace quorvi::app
