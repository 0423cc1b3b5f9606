// Connection strings: encoding plus decoding of a host's ticket (one relay, four direct
// addresses), per second; and each half alone.
#include "core/wan/QuorviTicket.hpp"

#include <benchmark/benchmark.h>

namespace {

using quorvi::wan::QuorviTicket;

// Times turning a ticket into text and parsing it back, on the fixed ticket from host_ticket:
// first the round trip, then each direction alone. What a benchmark starts from is made before its
// loop, so only the encode and decode calls are timed. The results go through DoNotOptimize,
// without which the compiler could drop the work.
QuorviTicket host_ticket() {
    namespace ip = boost::asio::ip;
    QuorviTicket t;
    t.endpoint_id = std::string(64, 'e');
    t.device_id = "3f2c1d9e-7a51-4b7e-9c43-0d3f1f0c2a11";
    t.device_name = "Studio Mac mini";
    t.device_code = "123456789";
    t.relay_urls = {"https://relay.quorvi.test/"};
    t.direct_addrs = {{ip::make_address("2606:4700:10::6816:1"), 39482},
                      {ip::make_address("100.70.1.2"), 39482},
                      {ip::make_address("192.168.1.20"), 39482},
                      {ip::make_address("10.8.0.3"), 39482}};
    t.lan_quic_port = 39481;
    t.cert_fingerprint = std::string(64, 'f');
    return t;
}

void BM_TicketEncodeDecode(benchmark::State& state) {
    const auto ticket = host_ticket();
    for (auto _ : state) {
        auto text = ticket.encode();
        // Dereferencing relies on encode succeeding, so a change to host_ticket must keep the
        // ticket encodable.
        auto back = QuorviTicket::decode(*text);
        benchmark::DoNotOptimize(back);
    }
    // One item is one round trip.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TicketEncodeDecode);

// The two halves, to see which one a change moves.
void BM_TicketEncode(benchmark::State& state) {
    const auto ticket = host_ticket();
    for (auto _ : state) {
        auto text = ticket.encode();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TicketEncode);

void BM_TicketDecode(benchmark::State& state) {
    // A value of its own, which outlives the temporary ticket it was encoded from.
    const auto text = *host_ticket().encode();
    for (auto _ : state) {
        auto ticket = QuorviTicket::decode(text);
        benchmark::DoNotOptimize(ticket);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TicketDecode);

}  // namespace

BENCHMARK_MAIN();
