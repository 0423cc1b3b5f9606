/*
 * Builds the list of host names a login may be signed for and matches hosts against it.
 * relay_public_names takes the operator's names if there are any, and otherwise those
 * certificate_names reads from the TLS context. Both go through the PublicNames constructor, which
 * normalizes them, so contains can compare plain text as long as its host is normalized too.
 */
#include "relay/PublicNames.hpp"

#include "core/p2p/RelayLogin.hpp"
#include "relay/RelayOptions.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quorvi::relay {

PublicNames::PublicNames(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        auto normal = p2p::normalize_relay_host(name);
        // Names that normalize to nothing are dropped, so the list can end up empty even when the
        // input is not.
        if (!normal.empty() && std::ranges::find(names_, normal) == names_.end()) names_.push_back(std::move(normal));
    }
}

bool PublicNames::contains(std::string_view host) const {
    return std::ranges::any_of(names_, [&](std::string_view name) {
        if (name == host) return true;
        if (!name.starts_with("*.")) return false;
        const auto dot = host.find('.');
        // For *.example.net, a.example.net matches because its text from the first dot is
        // .example.net; a.b.example.net leaves .b.example.net and fails. dot > 0 refuses an empty
        // first label.
        return dot != std::string_view::npos && dot > 0 && host.substr(dot) == name.substr(1);
    });
}

std::vector<std::string> certificate_names(ssl_ctx_st* tls) {
    std::vector<std::string> out;
    // Borrowed from the context, so it is not freed here, unlike the decoded names below.
    X509* cert = SSL_CTX_get0_certificate(tls);
    if (!cert) return out;
    const auto free_names = [](GENERAL_NAMES* names) { GENERAL_NAMES_free(names); };
    const std::unique_ptr<GENERAL_NAMES, decltype(free_names)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)), free_names);
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const auto* text = name->d.dNSName;
            out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                             static_cast<std::size_t>(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const auto* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            const auto len = ASN1_STRING_length(name->d.iPAddress);
            // The extension holds raw address bytes, 4 for IPv4 and 16 for IPv6; other lengths are
            // skipped.
            if (len == 4) {
                boost::asio::ip::address_v4::bytes_type b;
                std::copy_n(bytes, 4, b.begin());
                out.push_back(boost::asio::ip::address_v4(b).to_string());
            } else if (len == 16) {
                boost::asio::ip::address_v6::bytes_type b;
                std::copy_n(bytes, 16, b.begin());
                out.push_back(boost::asio::ip::address_v6(b).to_string());
            }
        }
    }
    return out;
}

std::expected<PublicNames, std::string> relay_public_names(const RelayOptions& options, ssl_ctx_st* tls) {
    if (!options.public_names.empty()) return PublicNames(options.public_names);
    if (options.self_signed && boost::asio::ip::make_address(options.listen_host).is_unspecified()) {
        return std::unexpected("a self-signed relay listening on a wildcard address needs --public-name");
    }
    PublicNames names(certificate_names(tls));
    if (names.names().empty()) return std::unexpected("the certificate names no host: give --public-name");
    return names;
}

}  // namespace quorvi::relay
