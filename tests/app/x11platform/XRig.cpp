/*
 * Starts xwin windows and asks the X server about them through shell tools. An XWin owns its
 * process and the window id parsed from the `mapped` line; hex() writes that id for the command
 * that xwininfo() builds and sh() runs. A tool that fails yields text the geometry pattern does
 * not match, so the caller gets no rectangle.
 */
#include "tests/app/x11platform/XRig.hpp"

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>

namespace quorvi::app::xtest {

std::string sh(const std::string& command) {
    std::string out;
    FILE* p = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    pclose(p);
    return out;
}

XWin::XWin(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVI_XWIN};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<nettest::LineProcess>(argv);
    // The id is read as hexadecimal after the seven characters of `mapped `. Without that line it
    // stays 0, which the check below reports.
    if (auto line = process_->expect("mapped ", std::chrono::seconds(10)))
        id_ = static_cast<std::uint32_t>(std::stoul(line->substr(7), nullptr, 16));
    EXPECT_NE(id_, 0u) << "xwin did not report its window mapped within 10 s";
}

bool XWin::command(const std::string& line) {
    process_->write_line(line);
    auto answer = process_->read_line(std::chrono::seconds(10));
    return answer && (answer->rfind("drawn", 0) == 0 || *answer == "unmapped");
}

std::string hex(std::uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", id);
    return buf;
}

std::optional<platform::Rect> xwininfo(std::uint32_t id) {
    // `[\s\S]*` lets the match run over the lines between position and size.
    static const std::regex geometry(
        R"(Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+)[\s\S]*Width:\s+(\d+)\s+Height:\s+(\d+))");
    std::smatch m;
    const std::string text = sh("xwininfo -id " + hex(id));
    if (!std::regex_search(text, m, geometry)) return std::nullopt;
    return platform::Rect{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look counts a condition that came true during the final sleep.
    return done();
}

}  // namespace quorvi::app::xtest
