#pragma once

// The reachability probe of custom relays: every relay is asked for "{url}/ping" at once, and the
// relays that answer with a 2xx status in time are kept. The probe sends no access token or other
// secret; the token only goes into the kept relays' entries.

#include "core/wan/HttpClient.hpp"
#include "core/wan/RelayConfig.hpp"

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::wan {

// The probe's client: whole request 3.5 s, connection 2.5 s; certificates unverified only while
// the user's `allow_insecure_tls` setting is on (never as a retry after a failed verification).
HttpClientOptions relay_probe_client_options(bool allow_insecure_tls);

// The entries of the relays that answered, in list order (a relay listed twice is probed and
// kept twice). When no client can be built, every relay is kept unprobed.
boost::asio::awaitable<std::vector<RelayConfig>> probe_reachable_relay_configs(std::vector<RelayUrl> urls,
                                                                               std::string token,
                                                                               bool allow_insecure_tls);

}  // namespace quorvi::wan
