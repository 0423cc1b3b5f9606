#pragma once

// A fresh configuration directory per test (QUORVI_CONFIG_DIR), whose shared peer-to-peer
// endpoint is bound by a counting binder.

#include "core/ffi/SharedP2pOperations.hpp"
#include "core/include/quorvi.h"
#include "tests/unit/ffi/FakeP2p.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::ffi::testing {

// Runs everything posted to the shared task runtime before this call.
void flush_shared_runtime();

// The runtime's shared endpoint with a client lease, acquired on the shared task runtime.
SharedP2pClientAcquisition acquire_client(QuorviRuntime* runtime);
// Runs close_shared_p2p_if_idle on the runtime's shared state and waits for it.
void close_if_idle(QuorviRuntime* runtime);

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A directory of its own below the test's one, set as QUORVI_CONFIG_DIR.
    std::filesystem::path use_config_dir(const std::string& name);

    std::filesystem::path root_;
    std::filesystem::path config_dir_;
    // Binds the shared endpoint of every directory registered during the test.
    std::shared_ptr<CountingBinder> binder_;
};

// The runtime, destroyed at the end of the scope.
struct RuntimeHandle {
    explicit RuntimeHandle(const char* name = nullptr) : runtime(quorvi_runtime_create(name)) {}
    ~RuntimeHandle() { quorvi_runtime_destroy(runtime); }
    RuntimeHandle(const RuntimeHandle&) = delete;
    RuntimeHandle& operator=(const RuntimeHandle&) = delete;
    QuorviRuntime* get() const { return runtime; }
    QuorviRuntime* operator->() const { return runtime; }

    QuorviRuntime* runtime;
};

// The string, released with quorvi_free_string; "<null>" for null.
std::string take_string(char* text);

}  // namespace quorvi::ffi::testing
