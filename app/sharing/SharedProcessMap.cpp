/*
 * Assigns processes to the shared bundle ids their windows count under. Running applications are
 * matched by bundle id first and also supply the folders their executables live in. The remaining
 * processes are then tried by ancestry, by those folders and last by path marks of one messaging
 * application, and the first rule that matches decides. Folders are compared as plain string
 * prefixes, so they are all brought to the same form with one trailing slash, and folders shared
 * by many programs are refused.
 */
#include "app/sharing/SharedProcessMap.hpp"

#include "app/sharing/WindowClassification.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvi::app::sharing {
namespace {

constexpr int kMaxAncestorGenerations = 7;
const std::string kMessagingBundle = "com.tencent.xinWeChat";
// Matched against a lowercased path, so these must be lowercase themselves.
constexpr std::array<std::string_view, 5> kMessagingPathMarks = {"/wechat.app/", "wechatappex", "weixinappex",
                                                                 "radiumwmpf", "wechatplayer"};
constexpr std::array<std::string_view, 6> kSystemFolderNames = {"bin", "sbin", "lib", "lib32", "lib64", "libexec"};
constexpr std::array<std::string_view, 3> kSystemRoots = {"/", "/usr/", "/usr/local/"};

std::string withSlash(std::string_view folder) {
    std::string out(folder);
    while (out.size() > 1 && out.ends_with("//")) out.pop_back();
    // The closing slash makes prefix tests stop at a folder boundary: "/opt/app/" does not match
    // "/opt/app2/run".
    if (!out.ends_with('/')) out += '/';
    return out;
}

bool underSystemFolder(const std::string& folder) {
    for (const auto root : kSystemRoots) {
        for (const auto name : kSystemFolderNames) {
            const std::string system = std::string(root) + std::string(name) + "/";
            if (folder.starts_with(system)) return true;
        }
    }
    return false;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    // Taking unsigned char matters, since std::tolower is undefined for negative values and path
    // bytes above 127 may be negative as plain char.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::vector<std::string> searchPathFolders(std::string_view pathVariable) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty entries are skipped: "/usr/bin::/opt/x" gives "/usr/bin/" and "/opt/x/". After the
    // last entry start becomes size + 1, which ends the loop.
    while (start <= pathVariable.size()) {
        const auto end = std::min(pathVariable.find(':', start), pathVariable.size());
        if (end > start) out.push_back(withSlash(pathVariable.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> applicationFolderPrefix(std::string_view executablePath,
                                                   const std::vector<std::string>& searchPath) {
    if (!executablePath.starts_with('/') || executablePath.ends_with(" (deleted)")) return std::nullopt;
    // A path the kernel marks as deleted, or with parent references, names no folder of its own.
    if (executablePath.find("/../") != std::string_view::npos || executablePath.find("/./") != std::string_view::npos)
        return std::nullopt;
    const auto slash = executablePath.rfind('/');
    const std::string folder = withSlash(executablePath.substr(0, slash + 1));
    // An executable directly under the root would give "/", a prefix of every absolute path, and a
    // system folder would claim unrelated programs for one application.
    if (folder == "/" || underSystemFolder(folder)) return std::nullopt;
    // Folders on the search path hold commands of many programs too, so they identify no single
    // application.
    for (const auto& entry : searchPath)
        if (withSlash(entry) == folder) return std::nullopt;
    return folder;
}

PidBundleMap resolveSharedPIDToBundleMap(const SharedProcessInputs& in) {
    PidBundleMap map;
    if (in.sharedBundleIDs.empty()) return map;
    std::vector<std::pair<std::string, std::string>> prefixes;  // folder, bundle id
    for (const auto& app : in.running) {
        if (app.pid < 2 || app.pid == in.selfPID) continue;
        const auto canonical = canonicalSharedBundleID(app.bundleID, in.sharedBundleIDs);
        if (!canonical) continue;
        map[app.pid] = *canonical;
        // Only an application whose own id is the shared one contributes a folder; one mapped to
        // it through canonicalSharedBundleID gets its entry but no prefix.
        if (app.bundleID != *canonical || !app.executablePath) continue;
        const auto prefix = applicationFolderPrefix(*app.executablePath, in.searchPath);
        if (!prefix) continue;
        // The first application listed in a folder keeps it, and later ones do not add a second
        // entry.
        if (std::ranges::none_of(prefixes, [&](const auto& p) { return p.first == *prefix; }))
            prefixes.emplace_back(*prefix, *canonical);
    }
    // With no shared application running there is nothing to inherit from, so the parent map is
    // not even requested.
    if (map.empty()) return map;
    const auto parents = in.parentMap ? in.parentMap() : std::map<std::int32_t, std::int32_t>{};
    const bool messagingShared = in.sharedBundleIDs.contains(kMessagingBundle);
    for (const auto& [pid, parent] : parents) {
        if (pid < 2 || pid == in.selfPID || map.contains(pid)) continue;
        std::optional<std::string> found;
        std::int32_t current = pid;
        // Climbs from the process to the nearest mapped ancestor, at most seven levels up. It
        // stops at a parent id below 2, at a process that is its own parent or where the chain is
        // unknown; the limit also ends a loop in the data.
        for (int generation = 0; generation < kMaxAncestorGenerations; ++generation) {
            const auto it = parents.find(current);
            if (it == parents.end() || it->second < 2 || it->second == current) break;
            current = it->second;
            if (const auto owner = map.find(current); owner != map.end()) {
                found = owner->second;
                break;
            }
        }
        if (found) {
            // Written into the map being searched, so processes visited later, in ascending pid
            // order, can inherit from this one as well.
            map[pid] = *found;
            continue;
        }
        if (prefixes.empty() && !messagingShared) continue;
        // A null candidate set means no restriction. This test comes before the path lookup, so
        // processes outside the set cost no call.
        if (in.executableCandidates != nullptr && !in.executableCandidates->contains(pid)) continue;
        const auto path = in.executablePath ? in.executablePath(pid) : std::nullopt;
        if (!path) continue;
        const auto prefix =
            std::ranges::find_if(prefixes, [&](const auto& p) { return path->starts_with(p.first); });
        if (prefix != prefixes.end()) {
            map[pid] = prefix->second;
            continue;
        }
        if (messagingShared) {
            const std::string lower = lowered(*path);
            if (std::ranges::any_of(kMessagingPathMarks,
                                    [&](std::string_view m) { return lower.find(m) != std::string::npos; }))
                map[pid] = kMessagingBundle;
        }
    }
    return map;
}

}  // namespace quorvi::app::sharing
