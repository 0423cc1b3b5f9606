#pragma once

// The relay program's server: the listening socket, one io_context per I/O thread (connections
// are spread over them), the STUN responder, and the end on SIGTERM or SIGINT.

#include "relay/RelayOptions.hpp"

namespace quorvi::relay {

// Runs until SIGTERM or SIGINT; the program's exit status (0 after a signal, 1 when it cannot
// start). Prints "listening on https://ADDR:PORT" (and "stun on udp ADDR:PORT") on standard
// output once ready; start errors go to standard error.
int run_relay_server(const RelayOptions& options);

}  // namespace quorvi::relay
