// The application role of the executable: its services, the central store, the main panel and
// its coordinator, the single-instance listener and the orderly end on quit or SIGTERM/SIGINT.
#pragma once

#include <QApplication>

#include <memory>

namespace quorvi::app {

struct CommandLine;

class QuorviApp {
public:
    // Runs the application until it quits; the process's exit status. Without an X display it
    // says so and answers 1.
    static int run(int argc, char** argv, const CommandLine& line);
};

}  // namespace quorvi::app
