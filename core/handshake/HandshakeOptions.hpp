#pragma once

namespace quorvi::handshake {

// How the client wants its session.
struct HandshakeOptions {
    // The session only serves to diagnose the link. Sent to the host in Hello; changes nothing
    // else on the client.
    bool diagnostic_only = false;
};

}  // namespace quorvi::handshake
