// quorvi_runtime_create and quorvi_runtime_destroy.

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/DirectoryRegistry.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/HostService.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"

#include <optional>
#include <string>

using namespace quorvi::ffi;

extern "C" QuorviRuntime* quorvi_runtime_create(const char* device_name) noexcept {
    return guarded<QuorviRuntime*>(nullptr, [&]() -> QuorviRuntime* {
        std::optional<std::string> name;
        if (auto text = nonempty_utf8_text(device_name)) name.emplace(*text);
        boost::asio::io_context* io = shared_async_runtime();
        if (io == nullptr) return nullptr;
        auto shares = shared_identity_and_discovery(name);
        if (!shares) return nullptr;
        auto p2p = shares->shared_p2p;
        try {
            return new QuorviRuntime(*io, std::move(*shares));
        } catch (...) {
            // The user counted for this runtime goes again.
            p2p->runtime_users.fetch_sub(1);
            return nullptr;
        }
    });
}

extern "C" void quorvi_runtime_destroy(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return;
    runtime->cancel_in_flight_connect();
    runtime->cancel_in_flight_diag();
    // The host's run ends: its listener would otherwise stay bound (its accept loop holds it) and
    // the directory's discovery service, which outlives this runtime, would keep advertising it.
    end_host_run(*runtime);
    runtime->disconnect();
    // No callback of this runtime starts once this returns; those running on other threads are
    // waited for, so the caller may free its contexts right away.
    runtime->silence_callbacks();
    runtime->stop_host_wan_signal_and_release_lease();
    // Trust records and times that only memory holds reach the file before the caller goes on
    // (and perhaps exits).
    runtime->identity->flush();
    // The directory's last runtime closes the shared endpoint unless a lease still holds it.
    const std::uint64_t users_before = runtime->shared_p2p->runtime_users.fetch_sub(1);
    if (users_before < 2) spawn_close_shared_p2p_if_idle(runtime->async_runtime, runtime->shared_p2p);
    delete runtime;
}
