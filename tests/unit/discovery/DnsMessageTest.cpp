/*
 * Exercises DNS names and the message reader and writer. Names are converted to text and back;
 * messages built in the tests are written, parsed again and compared, while stored packets from
 * the fuzz corpus are only parsed. Reading and writing return a result that tests false on
 * failure, so the tests assert it before looking inside.
 */
#include "core/discovery/DnsMessage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvi::discovery::dns {
namespace {

// Reads a whole corpus file as bytes. A file that cannot be opened yields an empty vector and no
// error, so a caller has to check for that itself.
std::vector<std::uint8_t> corpus(const std::string& name) {
    std::ifstream in(std::string(QUORVI_SOURCE_DIR) + "/fuzz/corpus/dns_message/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Only for text known to be a valid name: the result is dereferenced without a check.
Name name(const char* text) { return *Name::from_string(text); }

TEST(DnsNameTest, TextFormEscapesDotsAndComparesWithoutCase) {
    // The first label holds a dot and a backslash of its own. Both get a backslash in the text
    // form, otherwise the dot would split the label in two when read back.
    Name n{{"My.Desk\\1", "_quorvi", "_udp", "local"}};
    EXPECT_EQ(n.to_string(), "My\\.Desk\\\\1._quorvi._udp.local.");
    EXPECT_EQ(Name::from_string(n.to_string()), n);
    EXPECT_EQ(n.key(), "my\\.desk\\\\1._quorvi._udp.local.");
    EXPECT_EQ(name("QUORVI-ab._Quorvi._UDP.local"), name("quorvi-AB._quorvi._udp.local."));
    EXPECT_TRUE(n.ends_with(name("_quorvi._udp.local.")));
    EXPECT_FALSE(Name::from_string("a..b"));
    // A label may hold at most 63 bytes, because the top two bits of its length byte are reserved,
    // so 64 is the first length refused.
    EXPECT_FALSE(Name::from_string(std::string(64, 'x') + ".local."));
    EXPECT_EQ(Name::from_string(".")->labels.size(), 0u);
}

TEST(DnsMessageTest, ReadsAnIndependentImplementationsResponse) {
    // Written by python-zeroconf: a PTR answer, SRV, TXT, A and AAAA additionals, compressed.
    const auto m = parse_message(corpus("zeroconf_response"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->is_response());
    ASSERT_EQ(m->answers.size(), 1u);
    EXPECT_EQ(m->answers[0].name, name("_quorvi._udp.local."));
    // std::get throws if the record was decoded as another type, so these lines check the record
    // type along with its content.
    EXPECT_EQ(std::get<PtrData>(m->answers[0].data).target, name("quorvi-1a2b3c4d._quorvi._udp.local."));
    EXPECT_EQ(m->answers[0].ttl, 4500u);
    ASSERT_EQ(m->additionals.size(), 4u);
    const auto& srv = std::get<SrvData>(m->additionals[0].data);
    EXPECT_EQ(srv.port, 9000);
    EXPECT_EQ(srv.target, name("quorvi-1a2b3c4d.local."));
    // On the wire this is the top bit of the class field; the parser hands it over as a flag of
    // its own.
    EXPECT_TRUE(m->additionals[0].cache_flush);
    const auto& txt = std::get<TxtData>(m->additionals[1].data);
    ASSERT_EQ(txt.strings.size(), 6u);
    EXPECT_EQ(txt.strings[0], "v=1");
    EXPECT_EQ(txt.strings[4], "code=123456789");
    EXPECT_EQ(std::get<AData>(m->additionals[2].data).address, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_EQ(std::get<AaaaData>(m->additionals[3].data).address[0], 0xfd);
}

TEST(DnsMessageTest, WritesCompressedAndReadsBackUnchanged) {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    const Name type = name("_quorvi._udp.local.");
    const Name inst = name("Quorvi-1A2B._quorvi._udp.local.");
    m.answers.push_back({type, type::PTR, kClassIn, false, 4500, PtrData{inst}});
    m.additionals.push_back({inst, type::SRV, kClassIn, true, 120, SrvData{0, 0, 9000, name("quorvi-1a2b.local.")}});
    // An ordinary string, an empty one and one of 255 bytes, the longest that a one-byte length
    // can describe.
    m.additionals.push_back({inst, type::TXT, kClassIn, true, 4500, TxtData{{"v=1", "", std::string(255, 'x')}}});
    m.additionals.push_back({name("quorvi-1a2b.local."), type::A, kClassIn, true, 120, AData{{10, 0, 0, 5}}});
    m.additionals.push_back({name("quorvi-1a2b.local."), 99, kClassIn, false, 7, RawData{{1, 2, 3}}});
    const auto bytes = write_message(m);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto back = parse_message(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
    // Letter case survives compression: "Quorvi-1A2B" is not written as a pointer to "quorvi-1a2b".
    EXPECT_EQ(std::get<PtrData>(back->answers[0].data).target.labels[0], "Quorvi-1A2B");
    // The type's labels are written once.
    const std::string wire(bytes->begin(), bytes->end());
    // The first and the last occurrence are at the same offset, so there is just one.
    EXPECT_EQ(wire.find("_quorvi"), wire.rfind("_quorvi"));
}

TEST(DnsMessageTest, WriterRefusesWhatTheWireCannotCarry) {
    Message m;
    m.answers.push_back({name("x.local."), type::TXT, kClassIn, false, 1, TxtData{{std::string(256, 'a')}}});
    EXPECT_FALSE(write_message(m));
    Message big;
    // Here no single string is too long; 40 records of 255 bytes, over 10,000 bytes together, make
    // the message as a whole too large.
    for (int i = 0; i < 40; ++i) {
        big.answers.push_back({name("x.local."), type::TXT, kClassIn, false, 1, TxtData{{std::string(255, 'a')}}});
    }
    EXPECT_FALSE(write_message(big));
}

TEST(DnsMessageTest, HostileMessagesAreRefused) {
    for (const char* file : {"truncated_header", "pointer_self", "pointer_forward", "pointer_loop_pair",
                             "label_type_0x40", "counts_too_large", "txt_overrun", "a_wrong_length",
                             "name_too_long", "pointer_chain", "srv_short", "oversized"}) {
        const auto bytes = corpus(file);
        // An empty message is refused too, so a corpus file that could not be read would otherwise
        // pass as a refused one.
        ASSERT_FALSE(bytes.empty()) << file;
        const auto m = parse_message(bytes);
        EXPECT_FALSE(m) << file;
        // Every prefix of a hostile message is refused or read without fault as well.
        for (std::size_t n = 0; n < bytes.size() && n < 600; ++n) {
            (void)parse_message(std::span(bytes).first(n));
        }
    }
    const auto empty_txt = parse_message(corpus("empty_txt"));
    ASSERT_TRUE(empty_txt);
    EXPECT_TRUE(std::get<TxtData>(empty_txt->answers[0].data).strings.empty());
}

TEST(DnsMessageTest, TruncatedResponsesAreRefused) {
    const auto bytes = corpus("zeroconf_response");
    // Stops one byte short of the full packet, which is valid. Length 0 is included.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(parse_message(std::span(bytes).first(n))) << n;
    }
}

}  // namespace
}  // namespace quorvi::discovery::dns
