#include "TestSupport.hpp"

#include "core/identity/Certificate.hpp"
#include "core/identity/Random.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <gtest/gtest.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace quorvi::identity {
namespace {

using test::TempDir;

TEST(CertificateTest, CerttoolShowsEd25519KeyCommonNameAndDnsNamesInOrder) {
    const std::string id = new_uuid_v4();
    auto cert = generate_self_signed(id);
    ASSERT_TRUE(cert) << cert.error().to_string();
    TempDir dir;
    test::write_file(dir / "cert.pem", cert->cert_pem);
    int status = -1;
    const std::string info =
        test::run_command("certtool -i --infile " + (dir / "cert.pem").string(), &status);
    ASSERT_EQ(status, 0) << info;

    EXPECT_NE(info.find("Subject Public Key Algorithm: EdDSA (Ed25519)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Subject: CN=Quorvi-" + id + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Issuer: CN=Quorvi-" + id + "\n"), std::string::npos) << info;
    const std::string lan(protocol::kLanServerName);
    const std::vector<std::string> names = {lan, id + "." + lan, "localhost"};
    std::size_t pos = info.find("Subject Alternative Name");
    ASSERT_NE(pos, std::string::npos) << info;
    for (const auto& name : names) {
        const std::size_t at = info.find("DNSname: " + name + "\n", pos);
        ASSERT_NE(at, std::string::npos) << name << "\n" << info;
        pos = at + 1;
    }
    // Exactly three DNS names.
    std::size_t count = 0;
    for (std::size_t p = info.find("DNSname: "); p != std::string::npos;
         p = info.find("DNSname: ", p + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u) << info;
}

TEST(CertificateTest, KeyIsPkcs8Ed25519MatchingTheCertificate) {
    auto cert = generate_self_signed(new_uuid_v4());
    ASSERT_TRUE(cert);
    TempDir dir;
    test::write_file(dir / "key.pem", cert->key_pem);
    test::write_file(dir / "cert.pem", cert->cert_pem);
    int status = -1;
    const std::string key_info =
        test::run_command("certtool -k --infile " + (dir / "key.pem").string(), &status);
    ASSERT_EQ(status, 0) << key_info;
    EXPECT_NE(key_info.find("Ed25519"), std::string::npos) << key_info;

    // The key is the one the certificate names, and both load as a TLS server identity.
    gnutls_certificate_credentials_t cred = nullptr;
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&cred), 0);
    const gnutls_datum_t c{cert->cert_der.data(), static_cast<unsigned>(cert->cert_der.size())};
    const gnutls_datum_t k{cert->key_der.data(), static_cast<unsigned>(cert->key_der.size())};
    EXPECT_GE(gnutls_certificate_set_x509_key_mem2(cred, &c, &k, GNUTLS_X509_FMT_DER, nullptr,
                                                   GNUTLS_PKCS_PLAIN),
              0);
    gnutls_certificate_free_credentials(cred);

    EXPECT_EQ(pem_to_der(cert->cert_pem).value(), cert->cert_der);
    EXPECT_EQ(pem_to_der(cert->key_pem).value(), cert->key_der);
    EXPECT_TRUE(cert->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(cert->cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
}

TEST(CertificateTest, FingerprintEqualsSha256sumOfDer) {
    auto cert = generate_self_signed(new_uuid_v4());
    ASSERT_TRUE(cert);
    TempDir dir;
    test::write_file(dir / "cert.der",
                     std::string(cert->cert_der.begin(), cert->cert_der.end()));
    int status = -1;
    const std::string out =
        test::run_command("sha256sum " + (dir / "cert.der").string(), &status);
    ASSERT_EQ(status, 0);
    const std::string fp = sha256_hex(cert->cert_der);
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(fp, out.substr(0, 64));
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(CertificateTest, EachCertificateHasItsOwnKey) {
    auto a = generate_self_signed("a");
    auto b = generate_self_signed("a");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->key_der, b->key_der);
    EXPECT_NE(sha256_hex(a->cert_der), sha256_hex(b->cert_der));
}

TEST(CertificateTest, DeviceIdThatCannotBeADnsNameIsRefused) {
    for (const std::string& id :
         std::vector<std::string>{"with space", "ünïcode", std::string("nul\0x", 5)}) {
        auto cert = generate_self_signed(id);
        ASSERT_FALSE(cert) << id;
        EXPECT_EQ(cert.error().kind(), QuorviError::Kind::Tls);
        EXPECT_TRUE(cert.error().detail().starts_with("cert params failed: "))
            << cert.error().detail();
    }
}

TEST(PemTest, BodyLinesAreSixtyFourCharacters) {
    const Bytes der(100, 0xAB);
    const std::string pem = der_to_pem("CERTIFICATE", der);
    const std::string b64 = base64_encode(der);
    ASSERT_EQ(b64.size(), 136u);
    EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----\n" + b64.substr(0, 64) + "\n" +
                       b64.substr(64, 64) + "\n" + b64.substr(128) + "\n" +
                       "-----END CERTIFICATE-----\n");
    EXPECT_EQ(b64.substr(128).size(), 8u);
    EXPECT_EQ(der_to_pem("PRIVATE KEY", {}),
              "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
}

TEST(PemTest, RoundTripsEveryLength) {
    for (std::size_t n = 0; n <= 200; ++n) {
        Bytes der(n);
        for (std::size_t i = 0; i < n; ++i) der[i] = static_cast<std::uint8_t>(i * 37 + n);
        auto back = pem_to_der(der_to_pem("X", der));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, der) << n;
    }
}

TEST(PemTest, ReadingRules) {
    struct Case {
        std::string name;
        std::string pem;
        std::optional<Bytes> expected;  // nothing: must fail with "invalid PEM base64: "
    };
    const Bytes abc = {'a', 'b', 'c', 'd'};  // "YWJjZA=="
    const std::vector<Case> cases = {
        {"plain", "-----BEGIN X-----\nYWJjZA==\n-----END X-----\n", abc},
        {"crlf", "-----BEGIN X-----\r\nYWJj\r\nZA==\r\n-----END X-----\r\n", abc},
        {"indented", "-----BEGIN X-----\n   YWJj\n\tZA==  \n-----END X-----", abc},
        {"any label", "-----BEGIN A-----\nYWJjZA==\n-----END B-----\n", abc},
        {"no boundaries", "YWJjZA==", abc},
        {"only boundaries", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
         Bytes{}},
        {"empty", "", Bytes{}},
        {"padding removed", "-----BEGIN X-----\nYWJjZA\n-----END X-----\n", std::nullopt},
        {"one = missing", "-----BEGIN X-----\nYWJjZA=\n-----END X-----\n", std::nullopt},
        {"extra padding", "-----BEGIN X-----\nYWJjZA===\n-----END X-----\n", std::nullopt},
        {"trailing bits", "-----BEGIN X-----\nYWJjZB==\n-----END X-----\n", std::nullopt},
        {"url-safe symbol", "-----BEGIN X-----\nYW_jZA==\n-----END X-----\n", std::nullopt},
        {"blank inside", "-----BEGIN X-----\nYWJj ZA==\n-----END X-----\n", std::nullopt},
        {"two blocks",
         "-----BEGIN X-----\nYWJjZA==\n-----END X-----\n-----BEGIN X-----\nYWJjZA==\n"
         "-----END X-----\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto der = pem_to_der(c.pem);
        if (c.expected) {
            ASSERT_TRUE(der) << c.name << ": " << der.error().to_string();
            EXPECT_EQ(*der, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(der) << c.name;
            EXPECT_EQ(der.error().kind(), QuorviError::Kind::Tls) << c.name;
            EXPECT_TRUE(der.error().detail().starts_with("invalid PEM base64: "))
                << c.name << ": " << der.error().detail();
        }
    }
}

}  // namespace
}  // namespace quorvi::identity
