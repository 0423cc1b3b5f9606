#pragma once

// What the runtime asks of the directory's shared peer-to-peer endpoint: warm it up, close it
// when nobody uses it, and tell the NAT label of its last STUN probe. The endpoint does not
// exist yet, so the installed hooks do nothing and report nothing cached; the endpoint replaces
// them, and tests install their own to see the calls.

#include "core/ffi/SharedIdentity.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorvi::ffi {

class SharedP2pHooks {
public:
    virtual ~SharedP2pHooks() = default;

    // Binds the endpoint in the background so that a later connection finds it ready.
    virtual void spawn_prewarm(const std::shared_ptr<SharedP2pState>& state,
                               const std::shared_ptr<SharedIdentity>& identity);
    // Closes the endpoint unless a lease holds it. Runs as a detached task on the shared runtime.
    virtual void close_if_idle(const std::shared_ptr<SharedP2pState>& state);
    // The NAT label of the cached STUN outcome; nothing when no outcome is cached.
    virtual std::optional<std::string> cached_nat_label(const SharedP2pState& state);
};

// The hooks in force.
SharedP2pHooks& shared_p2p_hooks() noexcept;

// Installs other hooks (null: the built-in ones); the caller keeps them alive while installed.
void install_shared_p2p_hooks(SharedP2pHooks* hooks) noexcept;

// Runs close_if_idle of the hooks in force as a detached task on the shared runtime.
void spawn_close_shared_p2p_if_idle(const std::shared_ptr<SharedP2pState>& state) noexcept;

}  // namespace quorvi::ffi
