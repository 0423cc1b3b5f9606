#include "app/platform/linux/ProcProcessTable.hpp"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvi::app::platform {
namespace {

// After the name: state (field 3), parent (4), ..., start time (22).
constexpr int kParentField = 4;
constexpr int kStartField = 22;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

template <typename T>
bool number(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessEntry> parseProcStat(const std::string& line) {
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessEntry e;
    std::string_view head(line.data(), open);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    if (!number(head, e.pid) || e.pid <= 0) return std::nullopt;
    e.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int index = 3; rest >> field; ++index) {
        if (index == kParentField && !number(field, e.parent)) return std::nullopt;
        if (index == kStartField) {
            if (!number(field, e.startTicks)) return std::nullopt;
            return e;
        }
    }
    return std::nullopt;
}

ProcProcessTable::ProcProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

std::optional<ProcessEntry> ProcProcessTable::process(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in(root_ + "/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return parseProcStat(line);
}

std::map<std::int32_t, std::int32_t> ProcProcessTable::parentMap() {
    std::map<std::int32_t, std::int32_t> out;
    std::unique_ptr<DIR, DirCloser> dir(opendir(root_.c_str()));
    if (!dir) return out;
    while (dirent* d = readdir(dir.get())) {
        std::int32_t pid = 0;
        if (!number(std::string_view(d->d_name), pid) || pid <= 0) continue;
        // A process that ended meanwhile is simply not listed.
        if (auto e = process(pid)) out[e->pid] = e->parent;
    }
    return out;
}

}  // namespace quorvi::app::platform
