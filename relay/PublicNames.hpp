#pragma once

// The names this relay answers to: a login must be signed for one of them, so that a login a
// client made for another relay (which could pass it on) is refused here. By default the
// subject-alternative names of the relay's certificate, DNS names and IP addresses alike; the
// operator can name them instead (--public-name). A DNS name "*.example.net" stands for any one
// label in its place, as in the certificate.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;

namespace quorvi::relay {

struct RelayOptions;

class PublicNames {
public:
    // Names in any form; kept in the normal form clients sign (core/p2p/RelayLogin.hpp).
    explicit PublicNames(const std::vector<std::string>& names);

    // Whether `host` (in normal form) is one of the names.
    bool contains(std::string_view host) const;
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

// The subject-alternative names of the certificate `tls` serves, DNS names and IP addresses.
std::vector<std::string> certificate_names(ssl_ctx_st* tls);

// The options' names, or the certificate's; why there are none usable otherwise.
std::expected<PublicNames, std::string> relay_public_names(const RelayOptions& options, ssl_ctx_st* tls);

}  // namespace quorvi::relay
