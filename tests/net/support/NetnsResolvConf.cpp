/*
 * Writes a resolv.conf with a single nameserver into the namespace's folder under /etc/netns, and
 * removes that whole folder afterwards.
 */
#include "tests/net/support/NetnsResolvConf.hpp"

#include <fstream>

namespace quorvi::nettest {

NetnsResolvConf::NetnsResolvConf(const std::string& ns, const std::string& nameserver,
                                 std::chrono::seconds per_query)
    : dir_("/etc/netns/" + ns) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "resolv.conf") << "nameserver " << nameserver << "\noptions timeout:" << per_query.count()
                                        << " attempts:1\n";
}

NetnsResolvConf::~NetnsResolvConf() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace quorvi::nettest
