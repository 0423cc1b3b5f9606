#pragma once

// A packet capture for tests, taken with dumpcap on an interface of a test namespace (or on
// loopback) and read back with tshark. Captures never look at the machine's real interfaces.

#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvi::nettest {

class PacketCapture {
public:
    // Starts capturing on `iface` inside namespace `ns` (empty: this namespace, where only "lo"
    // is allowed) with the capture filter `filter`, into a fresh file; returns once dumpcap
    // captures. Throws std::runtime_error when dumpcap cannot start.
    PacketCapture(const std::string& ns, const std::string& iface, const std::string& filter);
    ~PacketCapture();
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // Stops the capture; packets sent before the call are in the file. Idempotent.
    //
    // The kernel hands captured packets over in blocks, and dumpcap writes its file in batches,
    // so a fixed wait before stopping loses the last packets on a busy machine. Instead a marker
    // datagram (UDP to port 9, which every capture also takes) goes out on the interface until
    // it is seen in the file; packets arrive in order, so everything before it is there too.
    void stop();

    // One row per packet matching the display filter: the requested fields separated by tabs
    // (multiple values of one field separated by commas). `keylog` names a TLS key log file for
    // decryption, or is empty.
    std::vector<std::string> fields(const std::string& display_filter, const std::vector<std::string>& names,
                                    const std::string& keylog = {}) const;

    const std::string& file() const { return file_; }

private:
    void send_marker() const;
    bool marker_in_file() const;

    std::string ns_;
    std::string iface_;
    std::string dir_;
    std::string file_;
    pid_t pid_ = -1;
};

}  // namespace quorvi::nettest
