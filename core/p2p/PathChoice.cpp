/*
 * Scans the candidates once for the best usable one, then weighs that winner against the path in
 * use. Ranking by address class comes before round trip in both comparisons, but the second
 * demands a clear gain, so the scan alone never causes a switch between near equals.
 */
#include "core/p2p/PathChoice.hpp"

#include "core/wan/IpAddressClass.hpp"

namespace quorvi::p2p {
namespace {

int rank(const DirectCandidate& c) { return wan::is_lan_or_private_ip(c.address.address()) ? 0 : 1; }

// Whether `a` is better than `b` at all.
bool better(const DirectCandidate& a, const DirectCandidate& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    // An unknown round trip wins against nothing of its rank, so among unmeasured candidates the
    // earliest in the list stays.
    if (a.rtt.count() == 0) return false;
    return b.rtt.count() == 0 || a.rtt < b.rtt;
}

// Whether `a` is enough better than the selected `b` to switch.
bool clearly_better(const DirectCandidate& a, const DirectCandidate& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (a.rtt.count() == 0 || b.rtt.count() == 0) return false;
    // Both limits must hold. Against 20000 us the factor decides: the new path must be under
    // 16000. Against 5000 us the margin decides: it must be under 3000, although the factor alone
    // would accept 3900.
    return a.rtt.count() < b.rtt.count() * kSwitchRttFactor && a.rtt + kSwitchRttMargin < b.rtt;
}

}  // namespace

std::optional<std::size_t> choose_direct_path(const std::vector<DirectCandidate>& candidates,
                                              std::optional<std::size_t> current) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!candidates[i].usable) continue;
        if (!best || better(candidates[i], candidates[*best])) best = i;
    }
    if (!best) return std::nullopt;
    // The current index gets no protection once it is out of range or its candidate is unusable;
    // the best one then takes over without any margin.
    if (current && *current < candidates.size() && candidates[*current].usable && *current != *best &&
        !clearly_better(candidates[*best], candidates[*current])) {
        return current;
    }
    return best;
}

}  // namespace quorvi::p2p
