#pragma once

#include <mutex>

namespace quorvi::transport {

// Records that the TLS library's cryptographic provider was installed in this process.
extern std::once_flag CRYPTO_INIT;

// Installs the TLS library's default cryptographic provider (TLS 1.3 suites and groups, Ed25519
// signatures among them) once per process; callers arriving meanwhile wait for it. A provider
// that another component installed first stays; calling again has no effect. Every entry point
// that builds a TLS configuration calls it first.
void init_crypto();

}  // namespace quorvi::transport
