// Localisation's costs, each beside its goal (a plain program: build/bench/app/bench_l10n):
// - building every text table at first use;
// - L10n::t hits per second on one core, and the allocations they make (none);
// - L10n::translateCoreMessage of a text that a rule matches: p50 and p99 of one call.
#include "app/l10n/L10n.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/l10n/L10nTables.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Raised by the replaced operator new; lookupRate takes the difference of two readings. Atomic, as
// any thread of the program may allocate.
std::atomic<std::size_t> allocations{0};

}  // namespace

// Replaces the global operator new, so that what std::string and the containers allocate by
// default is counted too. malloc(0) may return null, which would look like exhausted memory here,
// so a size of 0 asks for 1 byte.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The memory came from malloc, so both forms of delete must hand it to free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.2f %-8s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

constexpr std::array<std::string_view, 8> kKeys{"menu.zoom", "log.host_stopped", "status.ready", "tier.lan",
                                                "host.card_title", "diag.pill_rtt", "btn.cancel", "online.offline"};

void lookupRate(ResolvedLanguage language, const char* what) {
    // The cast needs AppLanguage to list the languages in ResolvedLanguage's order, one place
    // later; reordering either enum would select another language without a compile error.
    L10nLockStore::shared().setSelection(static_cast<AppLanguage>(static_cast<int>(language) + 1));
    constexpr std::size_t kLookups = 10'000'000;
    std::size_t total = 0;
    const std::size_t before = allocations.load();
    const auto start = Clock::now();
    // Summing the sizes, and testing the sum below, keeps the compiler from dropping lookups whose
    // result nobody uses.
    for (std::size_t i = 0; i < kLookups; ++i) total += L10n::t(kKeys[i % kKeys.size()]).size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t made = allocations.load() - before;
    // 10,000,000 lookups in 0.5 s give 20e6 a second, printed as 20.00 M/s.
    const double rate = static_cast<double>(kLookups) / seconds;
    report(what, rate / 1e6, "M/s", ">= 5 M/s", rate >= 5e6);
    report("  allocations during those lookups", static_cast<double>(made), "", "0", made == 0);
    if (total == 0) std::puts("(no text)");
}

void coreTextLatency(ResolvedLanguage language, const char* what) {
    L10nLockStore::shared().setSelection(static_cast<AppLanguage>(static_cast<int>(language) + 1));
    constexpr int kCalls = 200'000;
    std::vector<double> samples;
    samples.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto before = Clock::now();
        const std::string shown = L10n::translateCoreMessage("正在向 192.168.1.20:39481 发起 QUIC 加密握手与身份验证...");
        // The clock is read before push_back stores the sample, so the vector's work stays out of
        // the figure.
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        if (shown.empty()) std::puts("(empty)");
    }
    std::sort(samples.begin(), samples.end());
    // Of 200,000 sorted samples this is index 100,000; p99 is index 198,000.
    const double p50 = samples[samples.size() / 2];
    report(what, p50, "us", "<= 3 us", p50 <= 3.0);
    report("  p99", samples[samples.size() * 99 / 100], "us", "-", true);
}

}  // namespace

int main() {
    const auto start = Clock::now();
    // Must come before the first lookup, which would otherwise build tables outside this timing.
    l10n_tables::buildAll();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    report("building every text table (first use)", ms, "ms", "<= 20 ms", ms <= 20.0);
    lookupRate(ResolvedLanguage::en, "L10n::t hits, English, one core");
    lookupRate(ResolvedLanguage::de, "L10n::t hits, German, one core");
    coreTextLatency(ResolvedLanguage::en, "translateCoreMessage, rule match, English, p50");
    coreTextLatency(ResolvedLanguage::fr, "translateCoreMessage, rule match, French, p50");
    return 0;
}
