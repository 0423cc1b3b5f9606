#pragma once

// A full ICE agent (RFC 8445) for one data stream with one component, starting in the controlled
// role as the answerer. It answers authenticated Binding Requests, learns peer-reflexive
// candidates from them, runs paced connectivity checks of its own (triggered checks first),
// accepts the controlling agent's nomination and keeps consent (RFC 7675) on the selected pair.
// Without consent it still answers the peer's checks and goes on with its consent checks; an
// answered one makes the pair Connected again.
// Role conflicts are settled by tie-breakers (487).
// What a peer can make it send is bounded: until a remote address has answered one of our checks,
// the agent sends it at most twice the bytes it received for it (the candidate's text, the
// address's authenticated checks), and an address it learned from a check alone gets one
// triggered check, sent again only when the address checks us again. All checks count against a
// budget that the agents of one peer share. With the signalling peer's address set, loopback
// remote addresses other than the peer's own are refused. No I/O: the caller feeds STUN datagrams and
// timeouts with instants and polls datagrams to send.

#include "core/webrtc/IceCandidate.hpp"
#include "core/webrtc/IceCheckBudget.hpp"
#include "core/webrtc/RtcTypes.hpp"
#include "core/wan/StunMessage.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::webrtc {

struct IceCredentials {
    std::string ufrag;
    std::string pwd;
};

enum class IceConnectionState { New, Checking, Connected, Disconnected };

std::string_view ice_state_name(IceConnectionState state);

struct IceAgentConfig {
    // Pace of our own checks (RFC 8445's Ta).
    std::chrono::milliseconds check_interval{20};
    // First retransmission of a check; doubled up to 1.6 s, 7 sends in all.
    std::chrono::milliseconds check_rto{100};
    // Consent checks on the selected pair, and the silence after which consent is lost. A consent
    // check's answer counts until consent_timeout after it was sent.
    std::chrono::milliseconds consent_interval{1000};
    std::chrono::milliseconds consent_timeout{10000};
    std::size_t max_remote_candidates = 64;
    // Shared with the other agents of the same peer; none: the agent has a budget of its own.
    std::shared_ptr<IceCheckBudget> check_budget;
    // The address the signalling came from. When set, a loopback remote address (a signalled
    // candidate, or the source of a check) is taken only when this address is loopback too, and
    // only this address (any port): a peer cannot aim our checks at this machine's own services.
    std::optional<boost::asio::ip::address> signalling_peer;
};

class IceAgent {
public:
    IceAgent(IceCredentials local, IceAgentConfig config, std::uint64_t tie_breaker);

    void set_remote_credentials(IceCredentials remote);
    // The offering side of a full-ICE pair starts controlling (RFC 8445 section 6.1.1).
    void set_controlling(bool controlling) { controlling_ = controlling; }
    const IceCredentials& local_credentials() const { return local_; }

    // A local candidate; its base (the address itself for a host candidate) is where checks are
    // sent from. False for a duplicate.
    bool add_local_candidate(const IceCandidate& candidate);
    // A signalled remote candidate; false for a duplicate, past the cap, or a loopback address
    // other than the signalling peer's.
    bool add_remote_candidate(const IceCandidate& candidate, Instant now);

    // Whether a STUN datagram is for this agent: a request naming our ufrag first, or a response
    // to one of our pending checks.
    bool claims(std::span<const std::uint8_t> datagram) const;
    void handle_stun(Instant now, const Endpoint& local, const Endpoint& remote, std::span<const std::uint8_t> datagram);
    void handle_timeout(Instant now);

    std::optional<Transmit> poll_transmit();
    std::optional<IceConnectionState> poll_state_change();
    // The next instant a check, retransmission or consent deadline is due; none when idle.
    std::optional<Instant> next_timeout() const;

    IceConnectionState state() const { return state_; }
    bool controlling() const { return controlling_; }
    // The selected pair as (local base, remote address).
    std::optional<std::pair<Endpoint, Endpoint>> selected_pair() const;
    bool is_known_remote(const Endpoint& remote) const;
    std::size_t remote_candidate_count() const { return remotes_.size(); }

private:
    enum class PairState { Waiting, InProgress, Succeeded, Failed };
    struct Pair {
        std::size_t local = 0;
        std::size_t remote = 0;
        PairState state = PairState::Waiting;
        bool nominate_on_success = false;
        bool nominated = false;
    };
    // What passed between us and one remote address (one per entry of remotes_).
    struct Exchange {
        std::size_t received = 0;  // its candidate's text, its authenticated checks
        std::size_t sent = 0;      // our answers and checks
        bool answered = false;     // it answered one of our checks
        bool signalled = false;    // the peer named it (else we learned it from a check)
        bool triggered = false;    // learned from a check: its one triggered check was made
    };
    enum class Gate { Open, NoCredit, NoBudget };
    struct Check {
        wan::StunTransactionId transaction_id{};
        std::size_t pair = 0;
        bool use_candidate = false;
        bool consent = false;
        // Toward an address that never answered and was never signalled: sent again only when
        // that address checks us again, never by the timer.
        bool paced = false;
        int sends = 0;
        std::chrono::milliseconds rto{};
        Instant next_send{};
        std::vector<std::uint8_t> request;
    };

    std::uint64_t pair_priority(const Pair& pair) const;
    std::optional<std::size_t> find_pair(std::size_t local, std::size_t remote) const;
    std::size_t add_pair(std::size_t local, std::size_t remote, Instant now);
    void pair_with_locals(std::size_t remote, Instant now);
    bool permitted(const Endpoint& remote) const;
    std::optional<std::size_t> find_remote(const Endpoint& remote) const;
    bool add_remote(const IceCandidate& candidate, Instant now, bool signalled);
    // Whether `bytes` of check may go to the remote now; counts them when they may.
    Gate gate(std::size_t remote, std::size_t bytes, Instant now);
    Gate start_check(std::size_t pair, Instant now, bool consent);
    void resend_paced(std::size_t pair, Instant now);
    std::optional<std::size_t> next_waiting_pair();
    void handle_request(Instant now, const Endpoint& local, const Endpoint& remote, std::span<const std::uint8_t> datagram,
                        const wan::StunMessage& message);
    void handle_response(Instant now, const Endpoint& local, const Endpoint& remote, std::span<const std::uint8_t> datagram,
                         const wan::StunMessage& message);
    void respond_error(const Endpoint& local, const Endpoint& remote, const wan::StunMessage& request, unsigned code,
                       std::string_view reason, std::span<const std::uint16_t> unknown = {});
    void nominate(std::size_t pair, Instant now);
    void set_state(IceConnectionState state);

    IceCredentials local_;
    std::optional<IceCredentials> remote_;
    IceAgentConfig config_;
    std::uint64_t tie_breaker_;
    bool controlling_ = false;
    IceConnectionState state_ = IceConnectionState::New;

    std::vector<IceCandidate> locals_;  // one per base: checks go out from bases
    std::vector<IceCandidate> remotes_;
    std::vector<Exchange> exchanges_;
    std::shared_ptr<IceCheckBudget> budget_;
    std::vector<Pair> pairs_;
    std::deque<std::size_t> triggered_;
    std::vector<Check> checks_;
    std::optional<std::size_t> selected_;
    Instant next_check_{};
    Instant next_consent_{};
    Instant last_consent_{};
    std::deque<Transmit> out_;
    std::deque<IceConnectionState> state_changes_;
};

}  // namespace quorvi::webrtc
