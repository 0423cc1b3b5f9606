#pragma once

// Certificates for TLS servers of tests, made with GnuTLS's certtool in a temporary folder that
// is removed again: a test CA, and server certificates signed by it or self-signed.

#include <string>
#include <vector>

namespace quorvi::nettest {

struct CertificateFiles {
    std::string cert;  // PEM
    std::string key;   // PEM
};

class TestCertificates {
public:
    // Makes the test CA. Throws std::runtime_error when certtool fails.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA certificate, for SSL_CERT_FILE.
    const std::string& ca_file() const { return ca_.cert; }

    // A server certificate for the DNS names and IP addresses given, signed by the test CA or
    // self-signed. `key_type` is certtool's ("ecdsa", "rsa", ...); `curve` an ECDSA curve or empty.
    CertificateFiles server(const std::string& name, const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ips, bool self_signed,
                            const std::string& key_type = "ecdsa", const std::string& curve = "");

private:
    std::string dir_;
    CertificateFiles ca_;
};

}  // namespace quorvi::nettest
