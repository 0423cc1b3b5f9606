#pragma once

// A fresh configuration directory per test (QUORVI_CONFIG_DIR), and shared-endpoint hooks that
// record what the runtime asks of them.

#include "core/ffi/SharedP2pHooks.hpp"
#include "core/include/quorvi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::ffi::testing {

class RecordingHooks : public SharedP2pHooks {
public:
    void spawn_prewarm(const std::shared_ptr<SharedP2pState>&, const std::shared_ptr<SharedIdentity>&) override;
    void close_if_idle(const std::shared_ptr<SharedP2pState>& state) override;
    std::optional<std::string> cached_nat_label(const SharedP2pState&) override;

    void reset(std::optional<std::string> nat_label = std::nullopt);
    std::size_t prewarms() const;
    std::size_t closes() const;
    // Waits until at least `count` close requests arrived.
    bool wait_for_closes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t prewarms_ = 0;
    std::size_t closes_ = 0;
    std::optional<std::string> nat_label_;
};

// The hooks every runtime test installs; they live for the whole process, since a close task may
// still run after a test ended.
RecordingHooks& recording_hooks();

// Runs everything posted to the shared task runtime before this call.
void flush_shared_runtime();

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A directory of its own below the test's one, set as QUORVI_CONFIG_DIR.
    std::filesystem::path use_config_dir(const std::string& name);

    std::filesystem::path root_;
    std::filesystem::path config_dir_;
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
