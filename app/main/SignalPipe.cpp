/*
 * Carries signals from a handler to an ordinary thread, where any code may run. The handler and
 * the destructor write different bytes into one process-wide pipe, and the watcher thread sorts
 * them into a callback or its own end.
 */
#include "app/main/SignalPipe.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

int pipeFds[2] = {-1, -1};
constexpr char kSignalled = 1;
constexpr char kStop = 0;

extern "C" void onTerminationSignal(int) {
    // write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    [[maybe_unused]] const auto written = write(pipeFds[1], &kSignalled, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::function<void()> onSignal, std::initializer_list<int> signals)
    : onSignal_(std::move(onSignal)), signals_(signals) {
    // Non-blocking, so the handler cannot hang on a full pipe and the watcher's read loop ends
    // once the pipe is empty.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watcher_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signals_) sigaction(signal, &action, nullptr);
}

void SignalPipe::watch() {
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, -1) < 0) {
            if (errno == EINTR) continue;  // a signal came to this thread
            return;
        }
        bool signalled = false;
        bool stop = false;
        char buffer[16];
        ssize_t n = 0;
        // Drains the pipe before acting: three waiting signal bytes give one onSignal_ call.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) (buffer[i] == kStop ? stop : signalled) = true;
        }
        if (signalled) onSignal_();
        if (stop) return;
    }
}

SignalPipe::~SignalPipe() {
    for (int signal : signals_) std::signal(signal, SIG_DFL);
    if (watcher_.joinable()) {
        [[maybe_unused]] const auto written = write(pipeFds[1], &kStop, 1);
        watcher_.join();
    }
    for (int& fd : pipeFds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

}  // namespace quorvi::app
