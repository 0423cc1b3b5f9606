// What every successful smart-connect path records about the host, and the text it connects
// with.

#include "core/ffi/SmartConnect.hpp"

#include "core/identity/DeviceCode.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvi::ffi {
namespace {

// The two keys share no character, so an expected value shows which source it was taken from: the
// handshake reports kHostKey, the ticket claims kOtherKey.
const std::string kHostKey(64, 'a');
const std::string kOtherKey(64, 'b');

// Host id and name are fixed; only the two optionals vary. An empty optional stands for a
// connection that did not report that value, which is how the cases below make completion_record
// fall back to the ticket or leave a field empty.
transport::ClientHandshakeResult handshaken(std::optional<std::string> fingerprint, std::optional<std::string> key) {
    transport::ClientHandshakeResult r;
    r.host_ack.device_id = "host-1";
    r.host_ack.device_name = "Desk";
    r.host_cert_fingerprint = std::move(fingerprint);
    r.host_key = std::move(key);
    return r;
}

// Gives each test a fresh attempt whose ticket names the same device id, host-1, as handshaken()
// does. Dereferencing generate() relies on an identity having been created.
SmartConnect attempt_with_ticket() {
    SmartConnect a(*identity::DeviceIdentity::generate("client"));
    wan::QuorviTicket t;
    t.endpoint_id = kOtherKey;  // a ticket's claim, never recorded as the host's key
    t.device_id = "host-1";
    t.device_code = "123456789";
    t.relay_urls = {"https://relay-1.test/", "https://relay-2.test/"};
    t.lan_quic_port = 39481;
    t.cert_fingerprint = "ticket-fp";
    a.ticket = t;
    a.display_code = "123456789";
    return a;
}

// One attempt, ticket included, serves each case. The empty relay expected for the LAN shortcut
// and the host address therefore shows that the row decides what is taken from the ticket, not
// whether a ticket is there.
TEST(SmartConnectCompletionTest, RecordsByRow) {
    auto a = attempt_with_ticket();
    // The expected string comes from the ticket itself, so the cases don't depend on how a ticket
    // is encoded.
    const auto encoded = *a.ticket->encode();
    struct Case {
        const char* name;
        CompletionFacts facts;
        transport::ClientHandshakeResult connected;
        std::string fingerprint;
        std::string endpoint_id;
        std::string code;
        std::string relay;
        std::string last_ticket;
    };
    std::vector<Case> cases;
    // The advertised 987654321 differs from the ticket's 123456789, so a record filled from the
    // wrong source would fail. With no key from the handshake, endpoint_id stays empty although
    // the ticket claims one.
    cases.push_back({"LAN shortcut: the advertised code, never an advertised key",
                     CompletionFacts{.row = CompletionRow::LanShortcut, .shortcut_code = "987654321"},
                     handshaken("dial-fp", std::nullopt), "dial-fp", "", "987654321", "", ""});
    // The brackets keep the port apart from the address's own colons: fe80::1 and 5000 become
    // [fe80::1]:5000, stored in last_ticket in place of a ticket.
    cases.push_back({"host address: the typed address, IPv6 in brackets",
                     CompletionFacts{.row = CompletionRow::HostAddress, .typed = HostAndPort{"fe80::1", 5000}},
                     handshaken("dial-fp", kHostKey), "dial-fp", kHostKey, "", "", "[fe80::1]:5000"});
    // Both certificates are available here, and dial-fp is expected over ticket-fp.
    cases.push_back({"race, LAN direct: the dial's certificate, the ticket's relay and string",
                     CompletionFacts{.row = CompletionRow::RaceLanDirect}, handshaken("dial-fp", kHostKey), "dial-fp",
                     kHostKey, "123456789", "https://relay-1.test/", encoded});
    cases.push_back({"race, public direct without the dial's certificate: the ticket's",
                     CompletionFacts{.row = CompletionRow::RacePublicDirect}, handshaken(std::nullopt, std::nullopt),
                     "ticket-fp", "", "123456789", "https://relay-1.test/", encoded});
    cases.push_back({"peer to peer: the ticket's certificate, the dialled key",
                     CompletionFacts{.row = CompletionRow::PeerToPeer}, handshaken(std::nullopt, kHostKey), "ticket-fp",
                     kHostKey, "123456789", "https://relay-1.test/", encoded});
    for (const auto& c : cases) {
        const auto r = completion_record(a, c.connected, c.facts);
        EXPECT_EQ(r.device_id, "host-1") << c.name;
        EXPECT_EQ(r.device_name, "Desk") << c.name;
        EXPECT_EQ(r.cert_fingerprint, c.fingerprint) << c.name;
        EXPECT_EQ(r.endpoint_id, c.endpoint_id) << c.name;
        EXPECT_EQ(r.device_code, c.code) << c.name;
        EXPECT_EQ(r.last_relay_url, c.relay) << c.name;
        EXPECT_EQ(r.last_ticket, c.last_ticket) << c.name;
        EXPECT_FALSE(r.allow_inbound) << c.name;
        // No case supplies a time, so the check is only that one was set.
        EXPECT_NE(r.last_connected_ms, 0u) << c.name;
    }
}

// A ticket's certificate never replaces the one a record of the same key holds: the LAN pin of
// a known host stays where it was.
TEST(SmartConnectCompletionTest, TicketCertificateNeverMovesAKnownPin) {
    auto a = attempt_with_ticket();
    identity::TrustedPeer known;
    known.device_id = "host-1";
    known.endpoint_id = kHostKey;
    known.cert_fingerprint = "known-fp";
    // Stored under the id the handshake reports. The id matches in both calls below, which leaves
    // the key alone to decide whether known-fp is kept.
    a.snapshot.trusted_peers["host-1"] = known;
    const CompletionFacts p2p{.row = CompletionRow::PeerToPeer};
    EXPECT_EQ(completion_record(a, handshaken(std::nullopt, kHostKey), p2p).cert_fingerprint, "known-fp");
    // Another key: that record is not this host's (the trust store keeps it anyway).
    EXPECT_EQ(completion_record(a, handshaken(std::nullopt, kOtherKey), p2p).cert_fingerprint, "ticket-fp");
}

// The row decides whether a path is named and whether the round trip is shown; for PeerToPeer the
// link mode then picks the wording. With Lan, RaceLanDirect gives no latency while PeerToPeer adds
// 7ms.
TEST(SmartConnectCompletionTest, ConnectedTexts) {
    // The round trip is 7 in each link, so a text without "7ms" shows that the row left it out,
    // not that it was unknown.
    const auto link = [](transport::LinkMode mode) {
        transport::LinkTelemetry t;
        t.rtt_ms = 7;
        t.mode = mode;
        return t;
    };
    struct Case {
        CompletionRow row;
        transport::LinkMode mode;
        std::string text;
    };
    const std::vector<Case> cases = {
        {CompletionRow::LanShortcut, transport::LinkMode::Lan, "connected to host: Desk (局域网直连)"},
        {CompletionRow::HostAddress, transport::LinkMode::Lan, "connected to host: Desk"},
        {CompletionRow::HistoricalAddress, transport::LinkMode::WanDirect, "connected to host: Desk"},
        {CompletionRow::RaceLanDirect, transport::LinkMode::Lan, "connected to host: Desk (局域网直连)"},
        {CompletionRow::RacePublicDirect, transport::LinkMode::WanDirect, "connected to host: Desk (P2P 直连 7ms)"},
        {CompletionRow::PeerToPeer, transport::LinkMode::Lan, "connected to host: Desk (局域网直连 7ms)"},
        {CompletionRow::PeerToPeer, transport::LinkMode::WanDirect, "connected to host: Desk (P2P 直连 7ms)"},
        {CompletionRow::PeerToPeer, transport::LinkMode::WanRelay, "connected to host: Desk (中继保底 7ms)"},
    };
    for (const auto& c : cases) EXPECT_EQ(connected_text(c.row, "Desk", link(c.mode)), c.text);
}

// The core's records while it lives, one per line as the sink writes them.
class CoreLogCapture {
public:
    // The logger is registered under a name, and spdlog throws if that name is already taken, so
    // two captures can't be alive at once.
    CoreLogCapture() {
        auto logger = std::make_shared<spdlog::logger>("quorvi", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
        // Message text only, with no time or level in front, so a test can compare a line from its
        // first character.
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(std::move(logger));
    }
    // Frees the name for the next capture. This body runs before out_ is destroyed, so the
    // registry never holds a logger whose sink refers to a dead stream.
    ~CoreLogCapture() { spdlog::drop("quorvi"); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

TEST(SmartConnectCompletionTest, FirstContactLineNamesTheKeyAndCannotBeForgedByTheHost) {
    // A host named so as to print a line of its own that shows another key.
    const std::string forged = "Desk\n[12:00:00.000] core info: first contact with host Desk (host-1) by device code "
                               "123 456 789, as the coordination service named it: key fingerprint " + kOtherKey;
    protocol::HelloAck host;
    // Carriage return and escape are adjacent and collapse into one space, so the id is expected
    // as "host-1 [2K".
    host.device_id = "host-1\r\x1b[2K";
    // The cut falls after "by device", so the other key at the end of the forged name never
    // reaches the line.
    host.device_name = forged;
    // Name and id as one line each, the name cut at 80 characters.
    const std::string expected_start = "first contact with host Desk [12:00:00.000] core info: first contact with host "
                                       "Desk (host-1) by device\u2026 (host-1 [2K)";
    // A device code typed with dashes, then an address with a port: only the first should add the
    // "by device code" wording.
    for (const char* target : {"123-456-789", "desk.example:5000"}) {
        SCOPED_TRACE(target);
        SmartConnect a(*identity::DeviceIdentity::generate("client"));
        a.target = target;
        a.code = identity::normalize_device_code(a.target);
        std::string line;
        {
            // The inner scope drops the logger before the next target registers the same name; the
            // text is copied out while the capture still lives.
            CoreLogCapture capture;
            a.log_first_contact(host, kHostKey);
            line = capture.text();
        }
        // An ASSERT, because pop_back() on an empty string is undefined. Once the record's own
        // line end is removed, a line break still present would have come from the host's name or
        // id.
        ASSERT_TRUE(line.ends_with("\n")) << line;
        line.pop_back();
        EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
        EXPECT_TRUE(line.starts_with(expected_start)) << line;
        // The host's own key ends the line, whatever the name carried.
        EXPECT_TRUE(line.ends_with(": key fingerprint " + kHostKey)) << line;
        const bool by_code = a.code.size() == 9;
        // Compares presence with by_code, so the wording must appear for the code and be absent
        // for the address. The search includes kHostKey, so similar words inside the forged name
        // can't satisfy it.
        EXPECT_EQ(line.find(") by device code 123 456 789, as the coordination service named it: key fingerprint " +
                            kHostKey) != std::string::npos,
                  by_code)
            << line;
    }
}

}  // namespace
}  // namespace quorvi::ffi
