/*
 * Creates a temporary folder with a CA key and certificate, then adds server certificates to it on
 * request. Each certificate takes the same steps: make_key() writes the private key, a template
 * file describes the certificate, and certtool() signs it. The returned paths are valid only while
 * the TestCertificates object lives.
 */
#include "tests/net/support/TestCertificates.hpp"

#include "tests/net/support/NetTopology.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvi::nettest {
namespace {

void certtool(const std::vector<std::string>& args) {
    // Sends certtool's information to standard output, which run_command() captures for the
    // exception text below.
    std::vector<std::string> argv = {"certtool", "--stdout-info"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_command("", argv);
    if (result.status != 0) throw std::runtime_error("certtool failed: " + result.output);
}

void make_key(const std::string& file, const std::string& key_type, const std::string& curve) {
    std::vector<std::string> args = {"--generate-privkey", "--key-type", key_type, "--outfile", file};
    // Without a curve the choice is left to certtool, which also suits key types that have none,
    // such as "rsa".
    if (!curve.empty()) args.insert(args.end(), {"--curve", curve});
    certtool(args);
}

}  // namespace

TestCertificates::TestCertificates() {
    char tmpl[] = "/tmp/quorvi-certs-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ca_ = {dir_ + "/ca.pem", dir_ + "/ca.key"};
    make_key(ca_.key, "ecdsa", "");
    // The temporary stream closes at the end of this statement, so the template is complete before
    // certtool reads it.
    std::ofstream(dir_ + "/ca.tmpl") << "cn = \"Quorvi Test CA\"\nca\ncert_signing_key\nexpiration_days = 3\n";
    certtool({"--generate-self-signed", "--load-privkey", ca_.key, "--template", dir_ + "/ca.tmpl", "--outfile", ca_.cert});
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

CertificateFiles TestCertificates::server(const std::string& name, const std::vector<std::string>& dns_names,
                                          const std::vector<std::string>& ips, bool self_signed,
                                          const std::string& key_type, const std::string& curve) {
    // `name` becomes the file stem, so it must differ between calls and must not be "ca", whose
    // files belong to the CA.
    const CertificateFiles files{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    make_key(files.key, key_type, curve);
    const std::string tmpl = dir_ + "/" + name + ".tmpl";
    {
        // The inner scope closes the template before certtool runs.
        std::ofstream t(tmpl);
        t << "cn = \"" << name << "\"\ntls_www_server\nsigning_key\nencryption_key\nexpiration_days = 2\n";
        for (const auto& dns : dns_names) t << "dns_name = \"" << dns << "\"\n";
        for (const auto& ip : ips) t << "ip_address = \"" << ip << "\"\n";
    }
    if (self_signed) {
        // This certificate does not chain to ca_file(), so a client that trusts only that CA
        // rejects it.
        certtool({"--generate-self-signed", "--load-privkey", files.key, "--template", tmpl, "--outfile", files.cert});
    } else {
        certtool({"--generate-certificate", "--load-privkey", files.key, "--load-ca-certificate", ca_.cert,
                  "--load-ca-privkey", ca_.key, "--template", tmpl, "--outfile", files.cert});
    }
    return files;
}

}  // namespace quorvi::nettest
