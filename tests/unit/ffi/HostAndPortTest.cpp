/*
 * Checks how split_host_and_port divides text into a host and a port, with a caller-supplied
 * default when the text gives no usable port. One table of inputs and expected pairs drives the
 * test, covering trimming, port range and bracketed IPv6, and a last check passes a different
 * default.
 */
#include "core/ffi/HostAndPort.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::ffi {
namespace {

struct Case {
    std::string text;
    std::string host;
    std::uint16_t port;
};

TEST(HostAndPortTest, SplitTable) {
    // No row's text contains this number, so a result carrying it can only have come from the
    // default argument.
    constexpr std::uint16_t kDefault = 39481;
    // A bad port is treated by form: in "host:65536", one above the 16-bit maximum, the whole text
    // becomes the host, while "[::1]:70000" keeps "::1" and drops the rest.
    const std::vector<Case> cases = {
        {"example.com:8080", "example.com", 8080},
        {"example.com", "example.com", kDefault},
        {"  100.64.0.7:1234 \t", "100.64.0.7", 1234},
        {"\u3000host:1\u00a0", "host", 1},               // Unicode white space around it
        {"host:+80", "host", 80},
        {"host:00080", "host", 80},
        {"host:0", "host", 0},
        {"host:65535", "host", 65535},
        {":443", "", 443},                              // empty host before the colon
        // Not a port: the whole text is the host.
        {"host:65536", "host:65536", kDefault},
        {"host:123456", "host:123456", kDefault},
        {"host:-1", "host:-1", kDefault},
        {"host:", "host:", kDefault},
        {"host:+", "host:+", kDefault},
        {"host:8a", "host:8a", kDefault},
        {"host: 80", "host: 80", kDefault},
        {"host:++80", "host:++80", kDefault},
        // IPv6 needs brackets for a port.
        {"[::1]:8080", "::1", 8080},
        {"[fe80::1%eth0]:9", "fe80::1%eth0", 9},
        {"[::1]", "::1", kDefault},
        {"[::1]:", "::1", kDefault},
        {"[::1]:x", "::1", kDefault},
        {"[::1]:70000", "::1", kDefault},
        {"[::1]8080", "::1", kDefault},
        {"[]:80", "", 80},
        {"::1", "::1", kDefault},
        {"fe80::1:8080", "fe80::1:8080", kDefault},
        {"[::1", "[::1", kDefault},                      // no closing bracket, two colons
        {"[host:80", "[host", 80},                      // no closing bracket, one colon
        {"a:b:c", "a:b:c", kDefault},
        {"", "", kDefault},
        {"   ", "", kDefault},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_host_and_port(c.text, kDefault), (HostAndPort{c.host, c.port})) << '"' << c.text << '"';
    }
    // A default of 0 comes back as given.
    EXPECT_EQ(split_host_and_port("host", 0), (HostAndPort{"host", 0}));
}

}  // namespace
}  // namespace quorvi::ffi
