/*
 * Runs ICE connectivity checks over pairs of local and remote candidates, selects a pair and keeps
 * consent on it fresh, without sockets or a clock of its own. Received STUN enters through
 * handle_stun and time through handle_timeout; messages and state changes leave through queues
 * that the caller polls. Pairs, checks and the triggered queue refer to each other by index, which
 * works because candidates and pairs are only appended. exchanges_ runs parallel to remotes_ and
 * counts bytes per address. No check starts until the remote credentials are set.
 */
#include "core/webrtc/IceAgent.hpp"

#include "core/webrtc/RtcRandom.hpp"

#include <algorithm>

namespace quorvi::webrtc {
namespace {

using namespace wan;
using std::chrono::milliseconds;

// Counts the first transmission too, so a check is repeated at most six times.
constexpr int kMaxCheckSends = 7;
constexpr milliseconds kMaxRto{1600};
// Attributes a request may carry that this agent understands; any other comprehension-required
// attribute (below 0x8000) gets a 420.
constexpr std::uint16_t kKnownRequestAttributes[] = {kStunAttrUsername, kStunAttrMessageIntegrity, kStunAttrPriority,
                                                     kStunAttrUseCandidate};

// The time a check's retransmissions take in all.
milliseconds check_lifetime(milliseconds rto) {
    // The sum follows the same doubling and cap as handle_timeout. From 500 ms the waits are 500,
    // 1000 and then five times 1600, which makes 9500 ms.
    milliseconds total{0};
    for (int send = 0; send < kMaxCheckSends; ++send) {
        total += rto;
        rto = std::min(rto * 2, kMaxRto);
    }
    return total;
}

// Turns an IPv4-mapped IPv6 address into plain IPv4. Without this a mapped loopback address would
// not count as loopback, since the IPv6 test knows only the IPv6 loopback address.
boost::asio::ip::address unmapped(const boost::asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

// Pairs addresses of the same family only, and loopback only with loopback, since other
// combinations could not reach each other.
bool compatible(const Endpoint& local, const Endpoint& remote) {
    return local.address().is_v4() == remote.address().is_v4() &&
           local.address().is_loopback() == remote.address().is_loopback();
}

}  // namespace

std::string_view ice_state_name(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::New: return "new";
    case IceConnectionState::Checking: return "checking";
    case IceConnectionState::Connected: return "connected";
    case IceConnectionState::Disconnected: return "disconnected";
    }
    return "new";
}

// Without a configured budget the agent gets one of its own; a configured one can be shared
// between agents, which then draw on a single limit. budget_ is initialised from config_, so
// config_ must be declared before it in the class.
IceAgent::IceAgent(IceCredentials local, IceAgentConfig config, std::uint64_t tie_breaker)
    : local_(std::move(local)),
      config_(config),
      tie_breaker_(tie_breaker),
      budget_(config_.check_budget ? config_.check_budget : std::make_shared<IceCheckBudget>()) {}

void IceAgent::set_remote_credentials(IceCredentials remote) { remote_ = std::move(remote); }

// Returns false for a repeated host address or for a server-reflexive candidate whose host address
// is absent or unusable.
bool IceAgent::add_local_candidate(const IceCandidate& candidate) {
    // Checks leave from the base: a server-reflexive candidate shares its host's base.
    IceCandidate base = candidate;
    if (candidate.type == CandidateType::ServerReflexive) {
        if (!candidate.related) return false;
        auto host = make_host_candidate(*candidate.related);
        if (!host) return false;
        base = *std::move(host);
    }
    const auto same = [&](const IceCandidate& c) { return c.address == base.address; };
    // A server-reflexive candidate of a host candidate already here adds no base of its own.
    if (std::any_of(locals_.begin(), locals_.end(), same)) return candidate.type == CandidateType::ServerReflexive;
    // Only the base is stored, so the address seen from outside never serves as the source of a
    // check.
    locals_.push_back(base);
    // Remotes may have arrived before this local candidate, so the pairing is done from both sides
    // and the order of the two does not matter.
    for (std::size_t r = 0; r < remotes_.size(); ++r) {
        if (compatible(base.address, remotes_[r].address)) add_pair(locals_.size() - 1, r, Instant{});
    }
    return true;
}

bool IceAgent::add_remote_candidate(const IceCandidate& candidate, Instant now) { return add_remote(candidate, now, true); }

// Without a configured signalling peer every address is allowed. Otherwise a loopback address
// passes only if the signalling peer has that same address, so a peer elsewhere cannot steer
// checks to ports on this machine.
bool IceAgent::permitted(const Endpoint& remote) const {
    if (!config_.signalling_peer) return true;
    const auto ip = unmapped(remote.address());
    if (!ip.is_loopback()) return true;
    const auto peer = unmapped(*config_.signalling_peer);
    return peer.is_loopback() && ip == peer;
}

std::optional<std::size_t> IceAgent::find_remote(const Endpoint& remote) const {
    for (std::size_t r = 0; r < remotes_.size(); ++r) {
        if (remotes_[r].address == remote) return r;
    }
    return std::nullopt;
}

// Returns true only when a new address was stored. A known one yields false even when its credit
// has just been raised.
bool IceAgent::add_remote(const IceCandidate& candidate, Instant now, bool signalled) {
    if (!permitted(candidate.address)) return false;
    if (const auto known = find_remote(candidate.address)) {
        // Signalled after we learned it from its checks: it now has the credit of its text too.
        auto& exchange = exchanges_[*known];
        if (signalled && !exchange.signalled) {
            exchange.signalled = true;
            exchange.received += format_ice_candidate(candidate).size();
        }
        return false;
    }
    // The limit bounds how many addresses a peer can make us keep and check, whether signalled or
    // learned from requests.
    if (remotes_.size() >= config_.max_remote_candidates || state_ == IceConnectionState::Disconnected) return false;
    // remotes_ and exchanges_ share one index, so both must grow together, and before the pairing
    // that refers to them.
    remotes_.push_back(candidate);
    Exchange exchange;
    exchange.signalled = signalled;
    // The shortest text that names this candidate: what the peer sent for it was no shorter.
    if (signalled) exchange.received = format_ice_candidate(candidate).size();
    exchanges_.push_back(exchange);
    pair_with_locals(remotes_.size() - 1, now);
    return true;
}

void IceAgent::pair_with_locals(std::size_t remote, Instant now) {
    for (std::size_t l = 0; l < locals_.size(); ++l) {
        if (compatible(locals_[l].address, remotes_[remote].address)) add_pair(l, remote, now);
    }
}

// Returns the index of the new or the existing pair, so a repeated request leaves the state of its
// pair as it was. The first pair moves the agent from New to Checking.
std::size_t IceAgent::add_pair(std::size_t local, std::size_t remote, Instant) {
    if (auto existing = find_pair(local, remote)) return *existing;
    pairs_.push_back(Pair{local, remote});
    if (state_ == IceConnectionState::New) set_state(IceConnectionState::Checking);
    return pairs_.size() - 1;
}

std::optional<std::size_t> IceAgent::find_pair(std::size_t local, std::size_t remote) const {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
    }
    return std::nullopt;
}

// The smaller priority fills the upper 32 bits, so a pair ranks by its weaker end first. With 5
// for the controlling side and 3 for the other the result is 3 * 2^32 + 10 + 1; with the values
// swapped the final 1 is missing. Both ends thus compute the same number once their roles agree.
std::uint64_t IceAgent::pair_priority(const Pair& pair) const {
    const std::uint64_t ours = locals_[pair.local].priority;
    const std::uint64_t theirs = remotes_[pair.remote].priority;
    const std::uint64_t g = controlling_ ? ours : theirs;
    const std::uint64_t d = controlling_ ? theirs : ours;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// Tells whether a datagram is meant for this agent without changing anything. A request is matched
// by the ufrag before the colon: for "abcd", "abcd:wxyz" matches and "abcde:wxyz" does not. A
// response is matched by the transaction of a check still outstanding. Integrity is not tested
// here but in the handlers.
bool IceAgent::claims(std::span<const std::uint8_t> datagram) const {
    const auto message = decode_stun_message(datagram);
    if (!message) return false;
    if (message->message_class() == 0) {
        const auto username = message->username();
        return username && username->size() > local_.ufrag.size() && username->starts_with(local_.ufrag) &&
               (*username)[local_.ufrag.size()] == ':';
    }
    if (message->message_class() == 2 || message->message_class() == 3) {
        return std::any_of(checks_.begin(), checks_.end(),
                           [&](const Check& c) { return c.transaction_id == message->transaction_id; });
    }
    return false;
}

void IceAgent::handle_stun(Instant now, const Endpoint& local, const Endpoint& remote,
                           std::span<const std::uint8_t> datagram) {
    // Also after consent is lost: the peer's checks are still answered (its consent is its own
    // to keep), and an answer to one of our consent checks restores the pair.
    const auto message = decode_stun_message(datagram);
    // The mask clears the two class bits, 0x0100 and 0x0010, so request, success and error types
    // all compare equal to the Binding request.
    if (!message || (message->type & 0xFEEF) != kStunBindingRequest) return;  // Binding method only
    if (message->fingerprint_offset && !stun_fingerprint_valid(datagram, *message)) return;
    // Class 1, an indication, goes to neither handler and gets no answer.
    if (message->message_class() == 0) handle_request(now, local, remote, datagram, *message);
    else if (message->message_class() >= 2) handle_response(now, local, remote, datagram, *message);
}

void IceAgent::respond_error(const Endpoint& local, const Endpoint& remote, const StunMessage& request, unsigned code,
                             std::string_view reason, std::span<const std::uint16_t> unknown) {
    StunMessageBuilder builder(kStunBindingError, request.transaction_id);
    builder.add_error_code(code, reason);
    if (!unknown.empty()) {
        // The attribute's value is the unknown types back to back, each as two big-endian bytes.
        std::vector<std::uint8_t> list;
        for (auto type : unknown) {
            list.push_back(static_cast<std::uint8_t>(type >> 8));
            list.push_back(static_cast<std::uint8_t>(type));
        }
        builder.add(kStunAttrUnknownAttributes, list);
    }
    // Signed with our own password, the one the requester used for its request and will use to
    // test the answer.
    out_.push_back(Transmit{local, remote, builder.finish(local_.pwd, true)});
}

// Authenticates the request, settles the roles and queues the answer, and only then uses the
// request to learn an address, trigger a check in return or accept a nomination. The answer
// therefore goes out even when one of the later steps stops early.
void IceAgent::handle_request(Instant now, const Endpoint& local, const Endpoint& remote,
                              std::span<const std::uint8_t> datagram, const StunMessage& message) {
    // Only a request that names our ufrag first and carries our password's integrity counts;
    // anything else is dropped without an answer.
    const auto username = message.username();
    if (!username || username->size() <= local_.ufrag.size() || !username->starts_with(local_.ufrag) ||
        (*username)[local_.ufrag.size()] != ':')
        return;
    // A loopback source other than the peer itself is no one we talk to.
    if (!permitted(remote) || !stun_integrity_valid(datagram, message, local_.pwd)) return;

    std::vector<std::uint16_t> unknown;
    // FINGERPRINT and the two role attributes have types from 0x8000 up, so they pass without
    // being in the list.
    for (const auto& attribute : message.attributes) {
        if (attribute.type < 0x8000 && std::find(std::begin(kKnownRequestAttributes), std::end(kKnownRequestAttributes),
                                                 attribute.type) == std::end(kKnownRequestAttributes))
            unknown.push_back(attribute.type);
    }
    if (!unknown.empty()) return respond_error(local, remote, message, 420, "Unknown Attribute", unknown);
    const auto priority = message.priority();
    if (!priority) return respond_error(local, remote, message, 400, "Bad Request");

    // Role conflicts (RFC 8445 section 7.3.1.1): the larger tie-breaker controls.
    if (const auto theirs = message.tie_breaker(kStunAttrIceControlled); theirs && !controlling_) {
        // Both sides think they are controlled. With our tie-breaker 9 against 5 we take control
        // and still answer with success; with 5 against 9 the 487 makes the peer switch.
        if (tie_breaker_ >= *theirs) controlling_ = true;
        else return respond_error(local, remote, message, 487, "Role Conflict");
    } else if (const auto theirs = message.tie_breaker(kStunAttrIceControlling); theirs && controlling_) {
        // Here both sides claim control. With 9 against 5 we keep it and send the 487; with 5
        // against 9 we yield and go on as the controlled side.
        if (tie_breaker_ >= *theirs) return respond_error(local, remote, message, 487, "Role Conflict");
        controlling_ = false;
    }

    auto answer = StunMessageBuilder(kStunBindingSuccess, message.transaction_id).add_xor_mapped_address(remote).finish(local_.pwd, true);
    // The size is taken now because the move on the next line empties the answer.
    const auto answered_bytes = answer.size();
    out_.push_back(Transmit{local, remote, std::move(answer)});
    auto remote_index = find_remote(remote);
    // Books the request as credit and our answer as spent. For an unknown address this has to wait
    // until add_remote has created its entry.
    const auto account = [&](std::size_t r) {
        exchanges_[r].received += datagram.size();
        exchanges_[r].sent += answered_bytes;
    };
    if (remote_index) account(*remote_index);
    // Without consent a request learns nothing and nominates nothing: only our own consent
    // checks can bring the pair back.
    if (state_ == IceConnectionState::Disconnected) return;

    // Pairs are built from our stored bases, so a request that came in on another address is
    // answered but takes part in nothing further.
    const auto local_index = std::find_if(locals_.begin(), locals_.end(), [&](const IceCandidate& c) { return c.address == local; });
    if (local_index == locals_.end()) return;
    if (!remote_index) {
        // A peer-reflexive candidate: the peer checks from an address it never signalled.
        IceCandidate learned{std::to_string(random_u64() % 1000000000), *priority, remote, CandidateType::PeerReflexive,
                             std::nullopt};
        // The address can be refused here, for instance when the limit on remote candidates is
        // reached.
        if (!add_remote(learned, now, false)) return;
        remote_index = remotes_.size() - 1;
        account(*remote_index);
    }
    const auto pair = add_pair(static_cast<std::size_t>(local_index - locals_.begin()), *remote_index, now);
    // These references are taken after the appends above, which may move the elements; nothing may
    // be appended to pairs_ or exchanges_ while they are in use.
    auto& p = pairs_[pair];
    auto& exchange = exchanges_[*remote_index];
    // A pair already in the queue is not added again, so repeated requests do not pile up entries.
    const bool queued = std::find(triggered_.begin(), triggered_.end(), pair) != triggered_.end();
    if (!exchange.answered && !exchange.signalled) {
        // Anyone may put any source on a check: until the address answers, it gets one triggered
        // check, sent again only as the address checks us again.
        if (p.state == PairState::InProgress) {
            resend_paced(pair, now);
        } else if (!exchange.triggered && !queued) {
            exchange.triggered = true;
            p.state = PairState::Waiting;
            triggered_.push_back(pair);
        }
    } else if (p.state != PairState::Succeeded && p.state != PairState::InProgress && !queued) {
        // An address that was signalled or has answered gets a new try even if its pair failed
        // before.
        p.state = PairState::Waiting;
        triggered_.push_back(pair);
    }
    // A nomination may arrive before our own check of the pair has succeeded. It is then
    // remembered, and handle_response completes it.
    if (!controlling_ && message.find(kStunAttrUseCandidate)) {
        if (p.state == PairState::Succeeded) nominate(pair, now);
        else p.nominate_on_success = true;
    }
}

void IceAgent::handle_response(Instant now, const Endpoint& local, const Endpoint& remote,
                               std::span<const std::uint8_t> datagram, const StunMessage& message) {
    const auto it = std::find_if(checks_.begin(), checks_.end(),
                                 [&](const Check& c) { return c.transaction_id == message.transaction_id; });
    // The peer signs its answers with its own password, so that is the one to test with.
    if (it == checks_.end() || !remote_ || !stun_integrity_valid(datagram, message, remote_->pwd)) return;
    // The check is copied and removed before the answer is used, so a duplicate of the answer
    // finds no check and changes nothing.
    const Check check = *it;
    checks_.erase(it);
    auto& pair = pairs_[check.pair];
    // A response must come back over the same addresses the request took.
    if (remote != remotes_[pair.remote].address || local != locals_[pair.local].address) {
        // A consent check never fails its pair; consent ends only when its time runs out.
        if (!check.consent) pair.state = PairState::Failed;
        return;
    }
    // An authenticated answer, even an error, shows that the address really receives what we send,
    // so gate stops limiting it by credit.
    exchanges_[pair.remote].answered = true;
    if (message.message_class() == 3) {
        // The peer has ruled on a role conflict: we switch roles, and the pair is queued to be
        // checked again in the new one.
        if (message.error_code() == 487u && !check.consent) {
            controlling_ = !controlling_;
            pair.state = PairState::Waiting;
            triggered_.push_back(check.pair);
        } else if (!check.consent) {
            pair.state = PairState::Failed;
        }
        return;
    }
    if (check.consent) {
        // Consent counts only for the pair in use; an answer for a pair selected earlier must not
        // prolong it.
        if (selected_ != check.pair) return;
        last_consent_ = now;
        // The path has come back. The next consent check is planned a full interval from now.
        if (state_ == IceConnectionState::Disconnected) {
            next_consent_ = now + config_.consent_interval;
            set_state(IceConnectionState::Connected);
        }
        return;
    }
    pair.state = PairState::Succeeded;
    if (selected_ == check.pair) last_consent_ = now;
    // As the controlling side we nominate with the check itself, as the controlled side on the
    // peer's earlier request. The current role is tested as well because it may have changed since
    // the check was sent.
    if ((controlling_ && check.use_candidate) || (!controlling_ && pair.nominate_on_success)) nominate(check.pair, now);
}

void IceAgent::nominate(std::size_t pair, Instant now) {
    pairs_[pair].nominated = true;
    // A later nomination takes over only with a strictly higher priority, so a worse pair that
    // succeeds late does not displace the selected one.
    if (!selected_ || pair_priority(pairs_[pair]) > pair_priority(pairs_[*selected_])) selected_ = pair;
    if (state_ != IceConnectionState::Connected) {
        last_consent_ = now;
        next_consent_ = now + config_.consent_interval;
        set_state(IceConnectionState::Connected);
    }
}

// Decides whether a check may leave now and, if so, books its bytes. Until an address answers, the
// total sent to it may not exceed twice what it sent: with 100 bytes received and 80 sent, 120
// more pass and 121 do not. Credit is tested first, so a refusal for lack of it takes nothing from
// the budget.
IceAgent::Gate IceAgent::gate(std::size_t remote, std::size_t bytes, Instant now) {
    auto& exchange = exchanges_[remote];
    if (!exchange.answered && exchange.sent + bytes > 2 * exchange.received) return Gate::NoCredit;
    if (!budget_->try_take(now)) return Gate::NoBudget;
    exchange.sent += bytes;
    return Gate::Open;
}

// Builds and queues one check for the pair. remote_ must be set, which handle_timeout ensures
// before it calls. On refusal nothing is queued and no check is recorded.
IceAgent::Gate IceAgent::start_check(std::size_t pair, Instant now, bool consent) {
    const auto& p = pairs_[pair];
    Check check;
    check.transaction_id = random_transaction_id();
    check.pair = pair;
    check.consent = consent;
    check.use_candidate = controlling_ && !consent;
    StunMessageBuilder builder(kStunBindingRequest, check.transaction_id);
    // The receiver's ufrag comes first and ours second, the same order that handle_request demands
    // of incoming requests.
    builder.add_text(kStunAttrUsername, remote_->ufrag + ":" + local_.ufrag);
    // This is the priority the peer should give our address if it learns it from this check. A
    // candidate priority holds its local preference in bits 8 to 23, so the shift and the cast to
    // 16 bits extract it.
    builder.add_u32(kStunAttrPriority, candidate_priority(CandidateType::PeerReflexive, static_cast<std::uint16_t>(
                                                                                           locals_[p.local].priority >> 8)));
    builder.add_u64(controlling_ ? kStunAttrIceControlling : kStunAttrIceControlled, tie_breaker_);
    if (check.use_candidate) builder.add(kStunAttrUseCandidate, {});
    check.request = builder.finish(remote_->pwd, true);
    // The gate needs the exact size, so the request is complete before it is known whether it may
    // be sent.
    const auto verdict = gate(p.remote, check.request.size(), now);
    if (verdict != Gate::Open) {
        // Out of credit the pair fails (a check from the address may bring credit and a new
        // try); out of budget it waits for room.
        if (verdict == Gate::NoCredit && !consent) pairs_[pair].state = PairState::Failed;
        return verdict;
    }
    const auto& exchange = exchanges_[p.remote];
    // A paced check goes to an address that neither was signalled nor has answered. The timer
    // never repeats it; only resend_paced does.
    check.paced = !consent && !exchange.answered && !exchange.signalled;
    check.sends = 1;
    check.rto = config_.check_rto;
    // A consent check is sent once (the next one follows within an interval) and its answer
    // counts for as long as consent could last: under load the answer queues behind channel
    // data on both sides and may take far longer than a connectivity check's round trip. A
    // paced check waits as long as a check's retransmissions would take.
    check.next_send = now + (consent ? config_.consent_timeout : check.paced ? check_lifetime(check.rto) : check.rto);
    out_.push_back(Transmit{locals_[p.local].address, remotes_[p.remote].address, check.request});
    // A consent check leaves the state alone, so the selected pair stays Succeeded while the check
    // is under way.
    if (!consent) pairs_[pair].state = PairState::InProgress;
    checks_.push_back(std::move(check));
    return Gate::Open;
}

// Sends the stored request again with the same transaction, so an answer to any copy matches. The
// deadline is not moved, so repeated requests from the address cannot keep the check alive.
void IceAgent::resend_paced(std::size_t pair, Instant now) {
    const auto it = std::find_if(checks_.begin(), checks_.end(), [&](const Check& c) { return c.pair == pair && c.paced; });
    if (it == checks_.end() || it->sends >= kMaxCheckSends) return;
    const auto& p = pairs_[pair];
    if (gate(p.remote, it->request.size(), now) != Gate::Open) return;
    ++it->sends;
    out_.push_back(Transmit{locals_[p.local].address, remotes_[p.remote].address, it->request});
}

// Takes a triggered pair off its queue but leaves it Waiting. start_check must change that state,
// or the loop in handle_timeout would be given the same pair again.
std::optional<std::size_t> IceAgent::next_waiting_pair() {
    // A triggered one first, else the best waiting pair.
    while (!triggered_.empty()) {
        const auto candidate = triggered_.front();
        triggered_.pop_front();
        // A queued pair may have changed state since it was queued; such an entry is simply
        // dropped.
        if (pairs_[candidate].state == PairState::Waiting) return candidate;
    }
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        // The strict comparison lets the pair added first win between equal priorities.
        if (pairs_[i].state == PairState::Waiting && (!next || pair_priority(pairs_[i]) > pair_priority(pairs_[*next])))
            next = i;
    }
    return next;
}

// Does whatever is due at the given time: first the outstanding checks, then at most one new
// check, then consent. Calling it early is harmless, as each part compares its own deadline.
void IceAgent::handle_timeout(Instant now) {
    if (!remote_) return;
    // Retransmissions; a consent check is sent once and forgotten when its wait is over.
    for (auto it = checks_.begin(); it != checks_.end();) {
        if (now < it->next_send) {
            ++it;
            continue;
        }
        // The last wait has passed without an answer. After the seventh transmission there is
        // still one full wait before the pair fails.
        if (it->consent || it->paced || it->sends >= kMaxCheckSends) {
            if (!it->consent) pairs_[it->pair].state = PairState::Failed;
            it = checks_.erase(it);
            continue;
        }
        ++it->sends;
        it->rto = std::min(it->rto * 2, kMaxRto);
        it->next_send = now + it->rto;
        // A retransmission without credit or budget is skipped; the check's time runs on.
        const auto& p = pairs_[it->pair];
        if (gate(p.remote, it->request.size(), now) == Gate::Open)
            out_.push_back(Transmit{locals_[p.local].address, remotes_[p.remote].address, it->request});
        ++it;
    }
    // One new check per interval. Pairs without credit fail without using the interval.
    if (now >= next_check_ && state_ != IceConnectionState::Disconnected) {
        // Ends once a check is sent, the budget is empty or no pair waits. A pair without credit
        // becomes Failed in start_check, so the loop cannot meet it again here.
        while (const auto next = next_waiting_pair()) {
            const auto verdict = start_check(*next, now, false);
            if (verdict == Gate::Open) {
                next_check_ = now + config_.check_interval;
                break;
            }
            if (verdict == Gate::NoBudget) {
                // The pair is still Waiting and goes back to the front, so it keeps its turn when
                // the budget has room again.
                triggered_.push_front(*next);
                next_check_ = budget_->next_room(now);
                break;
            }
        }
    }
    if (selected_) {
        if (state_ == IceConnectionState::Connected && now - last_consent_ > config_.consent_timeout) {
            set_state(IceConnectionState::Disconnected);
            // Only consent checks stay, because a late answer to one of them can still restore the
            // connection.
            std::erase_if(checks_, [](const Check& c) { return !c.consent; });
            triggered_.clear();
        }
        // Consent checks go on without consent, so that a path that comes back is used again.
        if (now >= next_consent_) {
            // The result is not needed: even if the gate refuses, the next attempt is planned
            // below, so a refusal does not cause an immediate retry.
            start_check(*selected_, now, true);
            // Spread over 0.8 to 1.2 intervals (RFC 7675 section 5.1).
            const auto spread = static_cast<long>(random_u64() % 401) - 200;
            // The spread is in thousandths of the interval: for 5000 ms, -200 gives 4000 ms and
            // 200 gives 6000 ms.
            next_consent_ = now + config_.consent_interval + config_.consent_interval * spread / 1000;
        }
    }
}

// Mirrors the deadlines that handle_timeout acts on, so a new deadline there needs an entry here
// or it will be served late. The result can lie in the past, which means work is due now.
std::optional<Instant> IceAgent::next_timeout() const {
    if (!remote_) return std::nullopt;
    std::optional<Instant> next;
    const auto earliest = [&next](Instant t) {
        if (!next || t < *next) next = t;
    };
    for (const auto& check : checks_) earliest(check.next_send);
    const bool waiting = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Waiting; });
    // next_check_ counts only while a pair can be checked. Otherwise its old value would stay the
    // earliest time and wake the caller over and over.
    if (waiting && state_ != IceConnectionState::Disconnected) earliest(next_check_);
    if (selected_) {
        earliest(next_consent_);
        // handle_timeout waits until the timeout is exceeded, not just reached. The extra
        // millisecond avoids a wake-up exactly at the limit that would find nothing to do.
        if (state_ == IceConnectionState::Connected) earliest(last_consent_ + config_.consent_timeout + milliseconds(1));
    }
    return next;
}

std::optional<Transmit> IceAgent::poll_transmit() {
    if (out_.empty()) return std::nullopt;
    auto transmit = std::move(out_.front());
    out_.pop_front();
    return transmit;
}

// Changes are queued rather than overwritten, so the caller sees short-lived states too, in the
// order they occurred.
std::optional<IceConnectionState> IceAgent::poll_state_change() {
    if (state_changes_.empty()) return std::nullopt;
    const auto state = state_changes_.front();
    state_changes_.pop_front();
    return state;
}

void IceAgent::set_state(IceConnectionState state) {
    // Setting the current state again must not produce a change for the caller.
    if (state == state_) return;
    state_ = state;
    state_changes_.push_back(state);
}

// Gives the local and remote address to use for data. While disconnected it gives none, although
// selected_ is kept so that consent checks can revive the pair.
std::optional<std::pair<Endpoint, Endpoint>> IceAgent::selected_pair() const {
    if (!selected_ || state_ == IceConnectionState::Disconnected) return std::nullopt;
    const auto& p = pairs_[*selected_];
    return std::pair{locals_[p.local].address, remotes_[p.remote].address};
}

// Learned peer-reflexive addresses count as well as signalled ones, whether or not they have
// answered a check.
bool IceAgent::is_known_remote(const Endpoint& remote) const {
    return std::any_of(remotes_.begin(), remotes_.end(), [&](const IceCandidate& c) { return c.address == remote; });
}

}  // namespace quorvi::webrtc
