// Which processes count as a shared application: the application itself and its helpers by id,
// its descendants up to 7 generations, and programs in its own folder — never every program of a
// system folder it happens to live in.
#include "app/sharing/SharedProcessMap.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

// Runs hand-written process tables through resolveSharedPIDToBundleMap and checks which pids map
// to which shared application. The resolve helper packs a Table and the running applications into
// SharedProcessInputs and serves the table through callbacks, so no real process is looked at. Two
// smaller groups test applicationFolderPrefix, which decides whether an executable's folder may
// stand for its application, and searchPathFolders, which makes the list of folders that may not.
// Expected maps name the shared application's id, also where the process is a helper or a
// descendant.
constexpr std::int32_t kSelf = 10;
// The trailing colon leaves an empty last entry, which is dropped; the others get a closing slash,
// so /opt/tools/bin is held as /opt/tools/bin/.
const std::vector<std::string> kSearchPath = searchPathFolders("/usr/local/bin:/usr/bin:/bin:/opt/tools/bin:");

struct FolderCase {
    std::string name;
    std::string executable;
    // No value means that the folder must not be used to recognise further processes of the
    // application.
    std::optional<std::string> prefix;
};

class ApplicationFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ApplicationFolders, OnlyFoldersOfTheirOwn) {
    EXPECT_EQ(applicationFolderPrefix(GetParam().executable, kSearchPath), GetParam().prefix);
}

// A prefix keeps its closing slash. The lib folders refuse what lies beneath them as well, so
// /usr/lib/firefox/ gives nothing, yet whole folder names are compared: /usr/library/app/ is not
// under /usr/lib/. /opt/tools/bin/ is refused because it stands in kSearchPath, and a path that
// ends in (deleted) or contains .. is refused although it begins with /opt/editor/.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationFolders,
    ::testing::Values(FolderCase{"OwnFolder", "/opt/editor/editor", "/opt/editor/"},
                      FolderCase{"OwnFolderInHome", "/home/u/.local/share/app/bin2/app", "/home/u/.local/share/app/bin2/"},
                      FolderCase{"UsrBin", "/usr/bin/editor", std::nullopt},
                      FolderCase{"Bin", "/bin/editor", std::nullopt},
                      FolderCase{"UsrLocalBin", "/usr/local/bin/editor", std::nullopt},
                      FolderCase{"Sbin", "/usr/sbin/editor", std::nullopt},
                      FolderCase{"UnderUsrLib", "/usr/lib/firefox/firefox", std::nullopt},
                      FolderCase{"UnderUsrLibexec", "/usr/libexec/gnome/helper", std::nullopt},
                      FolderCase{"UnderLib64", "/lib64/x/y", std::nullopt},
                      FolderCase{"OnSearchPath", "/opt/tools/bin/editor", std::nullopt},
                      FolderCase{"SearchPathWithoutSlash", "/opt/tools/bin/x", std::nullopt},
                      FolderCase{"Root", "/editor", std::nullopt},
                      FolderCase{"Relative", "editor", std::nullopt},
                      FolderCase{"Deleted", "/opt/editor/editor (deleted)", std::nullopt},
                      FolderCase{"ParentReference", "/opt/editor/../../usr/bin/x", std::nullopt},
                      // Names that only begin like a system folder are folders of their own.
                      FolderCase{"BinLikeName", "/usr/binaries/editor", "/usr/binaries/"},
                      FolderCase{"LibLikeName", "/usr/library/app/app", "/usr/library/app/"}),
    [](const auto& info) { return info.param.name; });

TEST(SearchPathFolders, SplitAndSlashed) {
    // The double colon yields an empty entry, which is dropped. /a gains a slash, while those of
    // /b/ and /c/ are not doubled.
    EXPECT_EQ(searchPathFolders("/a:/b/::/c/"), (std::vector<std::string>{"/a/", "/b/", "/c/"}));
    EXPECT_TRUE(searchPathFolders("").empty());
}

// A process table: pid → parent and executable.
struct Table {
    std::map<std::int32_t, std::int32_t> parents;
    std::map<std::int32_t, std::string> executables;
};

// The callbacks refer to the caller's table and are gone when the call returns. Where pathReads is
// given, it counts each lookup, those that find no executable included.
PidBundleMap resolve(const std::set<std::string>& shared, const std::vector<RunningProcess>& running,
                     const Table& table, int* pathReads = nullptr) {
    SharedProcessInputs in{.sharedBundleIDs = shared,
                           .running = running,
                           .selfPID = kSelf,
                           .parentMap = [&] { return table.parents; },
                           .executablePath = [&](std::int32_t pid) -> std::optional<std::string> {
                               if (pathReads) ++*pathReads;
                               const auto it = table.executables.find(pid);
                               if (it == table.executables.end()) return std::nullopt;
                               return it->second;
                           },
                           .searchPath = kSearchPath};
    return resolveSharedPIDToBundleMap(in);
}

TEST(SharedProcesses, NothingSharedNothingMapped) {
    // 100 is running and in the table, so the empty result comes from the empty set of shared ids.
    Table table{{{100, 1}}, {}};
    EXPECT_TRUE(resolve({}, {{100, "editor", "/opt/editor/editor"}}, table).empty());
}

TEST(SharedProcesses, ApplicationsAndHelpersById) {
    Table table;
    // The renderer matches because its id is the shared one followed by a dot and more, and it is
    // mapped to org.editor, not to its own id. Pid 1 and this process carry the shared id too and
    // are still left out. The table is empty, so ids alone decide here.
    const auto map = resolve({"org.editor"},
                             {{100, "org.editor", "/usr/bin/editor"},
                              {101, "org.editor.renderer", std::nullopt},
                              {102, "org.other", "/usr/bin/other"},
                              {1, "org.editor", std::nullopt},
                              {kSelf, "org.editor", std::nullopt}},
                             table);
    EXPECT_EQ(map, (PidBundleMap{{100, "org.editor"}, {101, "org.editor"}}));
}

TEST(SharedProcesses, DescendantsUpToSevenGenerations) {
    Table table;
    // 100 is the application; 201 ← 202 ← ... ← 208 each the child of the one before.
    table.parents[100] = 1;
    table.parents[201] = 100;
    // With ascending pids each parent is mapped before its child is reached, so 209 is found one
    // step below 208 although it is nine generations below 100.
    for (int pid = 202; pid <= 209; ++pid) table.parents[pid] = pid - 1;
    // A loop without the application, a process that is its own parent, and one whose parent is init.
    table.parents[300] = 301;
    // Following parents from 300 leads to 301 and back, so the walk needs a bound to end. 303
    // hangs directly under init, as 100 does, which must not make the two related.
    table.parents[301] = 300;
    table.parents[302] = 302;
    table.parents[303] = 1;
    const auto map = resolve({"org.editor"}, {{100, "org.editor", "/usr/bin/editor"}}, table);
    // 207 is 7 generations below 100; 208 would be 8 but 201..207 are mapped before it is reached.
    for (int pid = 201; pid <= 209; ++pid) EXPECT_EQ(map.count(pid), 1u) << pid;
    EXPECT_FALSE(map.contains(300));
    EXPECT_FALSE(map.contains(302));
    EXPECT_FALSE(map.contains(303));
}

TEST(SharedProcesses, AncestorsFurtherThanSevenGenerationsAreNotFollowed) {
    Table table;
    // Higher pids are the older processes here, so none is mapped before its descendants are visited.
    table.parents[900] = 1;
    // Each parent is one pid higher, so 892 is visited while 893 is still unmapped and its walk
    // would have to reach 900 itself: eight steps, one too many. From 893 it takes seven.
    for (int pid = 899; pid >= 890; --pid) table.parents[pid] = pid + 1;
    const auto map = resolve({"org.editor"}, {{900, "org.editor", "/usr/bin/editor"}}, table);
    EXPECT_TRUE(map.contains(893));  // 7 generations below
    EXPECT_FALSE(map.contains(892));  // 8
    EXPECT_FALSE(map.contains(890));
}

TEST(SharedProcesses, ProgramsInTheApplicationsOwnFolderButNotInASystemFolder) {
    Table table;
    table.parents = {{100, 1}, {101, 1}, {200, 1}, {201, 1}, {202, 1}};
    // 101 starts with /opt/editor/, while /opt/editorial/x does not, thanks to the closing slash
    // of the prefix. The two programs in /usr/bin must not count as the viewer's just for living
    // beside it.
    table.executables = {{101, "/opt/editor/helper"},
                         {200, "/usr/bin/calculator"},
                         {201, "/usr/bin/terminal"},
                         {202, "/opt/editorial/x"}};
    // The editor lives in its own folder, the viewer in /usr/bin.
    const auto map = resolve({"org.editor", "org.viewer"},
                             {{100, "org.editor", "/opt/editor/editor"}, {150, "org.viewer", "/usr/bin/viewer"}},
                             table);
    EXPECT_EQ(map, (PidBundleMap{{100, "org.editor"}, {101, "org.editor"}, {150, "org.viewer"}}));
}

TEST(SharedProcesses, OnlyAnApplicationItselfGivesItsFolder) {
    Table table;
    table.parents = {{101, 1}, {102, 1}};
    table.executables = {{101, "/opt/renderer/other"}};
    // A helper by id whose own folder is /opt/renderer: not the application's folder.
    const auto map = resolve({"org.editor"}, {{100, "org.editor.renderer", "/opt/renderer/renderer"}}, table);
    // 100 is mapped by its id, but 101 beside it is not, because /opt/renderer/ was learnt from a
    // helper. 102 has no executable to read.
    EXPECT_EQ(map, (PidBundleMap{{100, "org.editor"}}));
}

TEST(SharedProcesses, NoFolderNoPathReads) {
    Table table;
    table.parents = {{101, 1}, {102, 1}, {103, 1}};
    // /usr/bin/viewer gives no folder prefix, so no path could match and reading those of 101 to
    // 103 would be wasted work.
    int reads = 0;
    resolve({"org.viewer"}, {{150, "org.viewer", "/usr/bin/viewer"}}, table, &reads);
    EXPECT_EQ(reads, 0);
}

TEST(SharedProcesses, ExecutablesAreReadOnlyForTheCandidates) {
    Table table;
    table.parents = {{101, 1}, {102, 1}, {103, 1}};
    table.executables = {{101, "/opt/editor/a"}, {102, "/opt/editor/b"}, {103, "/opt/editor/c"}};
    const std::set<std::string> shared{"org.editor"};
    const std::vector<RunningProcess> running{{100, "org.editor", "/opt/editor/editor"}};
    // 101 and 103 lie in the application's folder too; they stay unread and unmapped because they
    // are not candidates.
    const std::set<std::int32_t> candidates{102};
    std::set<std::int32_t> read;
    // Built by hand, since the resolve helper has no argument for the candidates. They are passed
    // by address and must outlive the call.
    SharedProcessInputs in{.sharedBundleIDs = shared,
                           .running = running,
                           .selfPID = kSelf,
                           .parentMap = [&] { return table.parents; },
                           .executablePath = [&](std::int32_t pid) -> std::optional<std::string> {
                               read.insert(pid);
                               // Throws for a pid without an entry, such as 100, whose path
                               // already comes with the running applications.
                               return table.executables.at(pid);
                           },
                           .searchPath = kSearchPath,
                           .executableCandidates = &candidates};
    EXPECT_EQ(resolveSharedPIDToBundleMap(in), (PidBundleMap{{100, "org.editor"}, {102, "org.editor"}}));
    EXPECT_EQ(read, candidates);
}

TEST(SharedProcesses, UnreadableTableKeepsTheApplications) {
    const std::set<std::string> shared{"org.editor"};
    const std::vector<RunningProcess> running{{100, "org.editor", "/opt/editor/editor"}};
    // Positional: the three empty braces are parentMap, executablePath and searchPath. With no
    // parents and no paths to be had, the id still maps the application.
    SharedProcessInputs inputs{shared, running, kSelf, {}, {}, {}};
    EXPECT_EQ(resolveSharedPIDToBundleMap(inputs), (PidBundleMap{{100, "org.editor"}}));
}

}  // namespace
}  // namespace quorvi::app::sharing
