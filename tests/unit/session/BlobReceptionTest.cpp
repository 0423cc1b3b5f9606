/*
 * Drives file reception end to end over a loopback connection: the client writes a header and
 * content by hand, and the checks look at the event queue of the host and at what is left on disk.
 * A reception reports state 1 when started, 2 for progress, then 0 when complete or 3 when failed,
 * and some refusals skip the start or give no event at all. Content gathers in a hidden
 * ".name.part" file inside a folder named after the cleaned id, and that folder is gone after a
 * failure. Events are consumed in order from one queue, so a test has to take the ones it expects
 * before it looks for later ones.
 */
#include "core/session/files/BlobNames.hpp"
#include "core/session/files/BlobSlots.hpp"
#include "core/session/files/BlobSender.hpp"
#include "core/session/files/CancelledBlobs.hpp"
#include "core/session/files/Inbox.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/unit/session/files/InboxTestSupport.hpp"

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quorvi::session::testing {
namespace {

namespace fs = std::filesystem;
using files::BlobStreamHeader;
using files::testing::read_file;
using protocol::FileDropAction;

// The directory iterator holds a descriptor of its own while it counts. Every call includes that
// one, so two counts can be compared with each other but neither is the exact number.
std::size_t open_fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A small file system of its own (a tmpfs of `bytes`) mounted at `at` until released.
class SmallDisk {
public:
    // Mounting needs root, so a failed or skipped mount leaves mounted_ false instead of throwing.
    // The caller has to check mounted() first, because the directory exists either way and would
    // otherwise be on the ordinary disk.
    SmallDisk(const fs::path& at, std::uint64_t bytes) : at_(at) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open; a
        // plain unmount would fail as busy.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::uint64_t available() const { return fs::space(at_).available; }

    // Writes a file until the disk is full.
    void fill(const std::string& name) const {
        // The stream turns false on the first write that fails, which ends the loop. If the file
        // can't be opened, the first write already fails and nothing is filled.
        std::ofstream out(at_ / name, std::ios::binary);
        const std::vector<char> block(1 << 20, 'f');
        while (out.write(block.data(), block.size())) {
        }
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A host session and a client session over loopback; the client writes file streams by hand and
// the host receives them into an inbox under a scratch directory.
class BlobReceptionTest : public SessionFixture {
public:
    // The environment variable has to point at the scratch directory before the host receives
    // anything, since the inbox is expected below it.
    BlobReceptionTest() : runtime_dir_("XDG_RUNTIME_DIR", scratch_.path().string()) {
        host = spawn_host();
        client = spawn_client();
    }

    fs::path inbox() const { return scratch_.path() / "quorvi-inbox"; }

    // The kind byte and header of a file stream, opened and written on the client's connection.
    transport::BackendSendStream start_blob(const BlobStreamHeader& header) {
        // The stream is returned unfinished, so the caller decides whether content, an early
        // finish or nothing follows. It has to be kept alive for as long as the reception should
        // stay open.
        auto stream = open_raw_uni(rt, pair.client);
        write_raw(rt, stream, expect_ok(header.encode_stream_start(), "header").span());
        return stream;
    }

    // A whole small file: header, content, finish. A reader that refuses or cancels the file may
    // stop the stream before the content is written; the events tell what happened.
    void send_whole(const BlobStreamHeader& header, const std::string& content) {
        auto stream = start_blob(header);
        // A failed write is not an error here, and finish is then skipped because the stream has
        // already been stopped.
        if (rt.run(stream.write_all(bytes_of(content)))) stream.finish();
    }

    // The next event that is not progress.
    FileDropAction final_drop() {
        // Progress events depend on timing, so tests that move more than a few bytes skip them
        // here instead of counting on a fixed sequence.
        for (;;) {
            auto drop = next_drop(rt, host.incoming.control);
            if (!drop) throw std::runtime_error("no final file event");
            if (drop->state != 2) return *drop;
        }
    }

    FileDropAction expect_drop(std::uint32_t state, const char* what) {
        // A missing event throws because there is nothing to return, while a wrong state is only
        // recorded and the event is still handed back. Progress is not skipped: a state 2 event
        // counts as a mismatch.
        auto drop = next_drop(rt, host.incoming.control);
        if (!drop) throw std::runtime_error(std::string("no file event: ") + what);
        EXPECT_EQ(drop->state, state) << what;
        return *drop;
    }

    // Declared before runtime_dir_, whose initializer reads its path; members are initialized in
    // order of declaration.
    files::testing::ScratchDir scratch_;
    files::testing::ScopedEnv runtime_dir_;
    ~BlobReceptionTest() override {
        // Both sessions close before any member is destroyed, so the scratch directory is still
        // there while they shut down.
        host.session->close();
        client.session->close();
    }

    SessionLoops host;
    SessionLoops client;
};

// The three leading numbers are fixed so that a test can check that they come back unchanged in
// the events.
BlobStreamHeader header_of(std::string id, std::string name, std::uint64_t total) {
    return BlobStreamHeader{42, 10.5f, -3.25f, std::move(id), std::move(name), total};
}

TEST_F(BlobReceptionTest, ASmallFileGivesStartedThenCompleteWithItsPath) {
    send_whole(header_of("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "dir/report.pdf", 5), "hello");
    const auto started = expect_drop(1, "started");
    // The started event carries the id as sent, dashes included, and the bare file name:
    // "dir/report.pdf" becomes "report.pdf". The last three values are 5 bytes in total, 0
    // received, state 1.
    EXPECT_EQ(started, (FileDropAction{42, 10.5f, -3.25f, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "report.pdf", 5, 0, 1}));
    const auto done = expect_drop(0, "complete");
    const auto path = inbox() / "3F2504E04F8911D39A0C0305E82C3301" / "report.pdf";
    // On completion the filename field holds the full path instead of the bare name, and the
    // folder is the id without its dashes.
    EXPECT_EQ(done.filename, path.string());
    EXPECT_EQ(done.received_bytes, 5u);
    EXPECT_EQ(read_file(path), "hello");
    EXPECT_FALSE(fs::exists(path.parent_path() / ".report.pdf.part"));
}

// With a total of 0 no content ever arrives, yet the file must still be created and reported.
TEST_F(BlobReceptionTest, AnEmptyFileGivesStartedThenComplete) {
    send_whole(header_of("empty", "nothing.txt", 0), "");
    expect_drop(1, "started");
    const auto done = expect_drop(0, "complete");
    EXPECT_TRUE(fs::exists(done.filename));
    EXPECT_EQ(fs::file_size(done.filename), 0u);
}

TEST_F(BlobReceptionTest, HostileNamesLandAsPlainNamesInsideTheInbox) {
    // The explicit length 3 keeps the zero byte inside "a\0b"; without it the string would end
    // after "a".
    const std::string names[] = {"../x",       "/etc/passwd", std::string("a\0b", 3), "..",  std::string(4096, 'L'),
                                 "bell\a.txt", "\x1b[31mred", "a/..",                 "",    "dir/.",
                                 "..\\..\\windows.ini"};
    int n = 0;
    for (const auto& name : names) {
        const std::string id = "hostile" + std::to_string(n++);
        send_whole(header_of(id, name, 3), "abc");
        expect_drop(1, "started");
        const auto done = expect_drop(0, "complete");
        const fs::path landed(done.filename);
        // Equality of the parent path shows that the whole name became one component directly
        // inside the folder of this id, whatever separators it held.
        EXPECT_EQ(landed.parent_path(), inbox() / id) << done.filename;
        EXPECT_EQ(landed.filename().string(), files::safe_file_name(name));
        EXPECT_EQ(read_file(landed), "abc");
    }
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    // This is where "../x" would land if it were resolved against the inbox.
    EXPECT_FALSE(fs::exists(scratch_.path() / "x"));
}

TEST_F(BlobReceptionTest, ASenderThatStopsHalfwayGivesFailedWithTheHalfCounted) {
    auto stream = start_blob(header_of("halfway", "big.bin", 200000));
    write_raw(rt, stream, std::vector<std::uint8_t>(100000, 7));
    stream.finish();
    expect_drop(1, "started");
    // Progress may come between the start and the failure, hence final_drop. The stream ends
    // cleanly at 100000 of 200000 bytes, so it is the declared total that makes it a failure.
    const FileDropAction last = final_drop();
    EXPECT_EQ(last.state, 3u);
    EXPECT_EQ(last.received_bytes, 100000u);
    EXPECT_FALSE(fs::exists(inbox() / "halfway"));
}

TEST_F(BlobReceptionTest, MoreThan512MiBIsRefusedWithAWarningAndNoEvent) {
    LogCapture log;
    // One byte over the limit: 536870912 + 1 = 536870913, the number expected in the log. The
    // small file sent next is a marker: its start being the next event shows that the refused one
    // put none ahead of it.
    auto refused = start_blob(header_of("toolarge", "huge.bin", files::kMaxBlobBytes + 1));
    send_whole(header_of("after", "small.txt", 1), "x");
    const auto next = expect_drop(1, "started");
    EXPECT_EQ(next.blob_id, "after");
    expect_drop(0, "complete");
    EXPECT_TRUE(eventually([&] { return log.text().find("incoming blob exceeds 512 MiB limit: 536870913") != std::string::npos; }));
    EXPECT_FALSE(fs::exists(inbox() / "toolarge"));
}

TEST_F(BlobReceptionTest, ACancelMidwayStopsTheStreamAndRemovesTheFolder) {
    auto stream = start_blob(header_of("cancel-midway-1", "c.bin", 1 << 20));
    write_raw(rt, stream, std::vector<std::uint8_t>(1000, 1));
    expect_drop(1, "started");
    // Waits until the first 1000 bytes are on disk, so the cancel hits a running reception. While
    // the file is missing, file_size returns its error value, which isn't 1000, and the poll goes
    // on.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::file_size(inbox() / "cancelmidway1" / ".c.bin.part", ec) == 1000;
    }));
    files::cancel_incoming_blob("cancelmidway1");  // the safe id cancels too
    // The reader stops at its next chunk; the sender's writes then fail.
    const auto chunk = std::vector<std::uint8_t>(64 * 1024, 2);
    bool write_failed = false;
    // Up to 64 chunks of 64 KiB make 4 MiB, well over the declared 1 MiB, so the loop ends even if
    // no write ever fails.
    for (int i = 0; i < 64 && !write_failed; ++i) write_failed = !rt.run(stream.write_all(chunk));
    const auto failed = expect_drop(3, "cancelled");
    EXPECT_GE(failed.received_bytes, 1000u);
    EXPECT_LT(failed.received_bytes, 1u << 20);
    EXPECT_FALSE(fs::exists(inbox() / "cancelmidway1"));
    EXPECT_TRUE(write_failed);
}

TEST_F(BlobReceptionTest, ACancelBeforeArrivalGivesStartedThenFailed) {
    // The id is unknown at this point, so the cancel has to be remembered until the file with that
    // id arrives.
    files::cancel_incoming_blob("cancel-before-1");
    send_whole(header_of("cancel-before-1", "c.bin", 10), "0123456789");
    expect_drop(1, "started");
    const auto failed = expect_drop(3, "cancelled");
    EXPECT_EQ(failed.received_bytes, 0u);
    EXPECT_FALSE(fs::exists(inbox() / "cancelbefore1"));
}

TEST_F(BlobReceptionTest, TwoReceptionsOfOneSafeIdDoNotShareTheFolder) {
    // "same-id" and "sameid" both reduce to the folder "sameid". The first stays open without
    // content, so the second meets a folder in use and fails without a started event.
    auto first = start_blob(header_of("same-id", "one.txt", 4));
    expect_drop(1, "first started");
    send_whole(header_of("sameid", "one.txt", 4), "zzzz");
    const auto refused = expect_drop(3, "second refused");
    EXPECT_EQ(refused.blob_id, "sameid");
    EXPECT_EQ(refused.received_bytes, 0u);
    // The first reception must be unharmed by the refusal: its own "abcd" arrives, not the "zzzz"
    // of the second.
    write_raw(rt, first, bytes_of("abcd"));
    first.finish();
    const auto done = expect_drop(0, "first complete");
    EXPECT_EQ(done.blob_id, "same-id");
    EXPECT_EQ(read_file(done.filename), "abcd");
}

// Once the first reception has completed, its id is free again and the existing file is no
// obstacle.
TEST_F(BlobReceptionTest, TheSameIdAfterwardsReplacesTheFinalFile) {
    send_whole(header_of("again", "a.txt", 3), "one");
    expect_drop(1, "started");
    expect_drop(0, "complete");
    send_whole(header_of("again", "a.txt", 3), "two");
    expect_drop(1, "started");
    EXPECT_EQ(read_file(expect_drop(0, "complete").filename), "two");
}

TEST_F(BlobReceptionTest, BlobsBeyondTheSessionBoundAreStoppedWithFailed) {
    std::vector<transport::BackendSendStream> open;
    for (std::size_t i = 0; i < files::kMaxConcurrentBlobs; ++i) {
        open.push_back(start_blob(header_of("bound" + std::to_string(i), "f.bin", 10)));
        // Waiting for each start makes sure that the place is taken before the next stream opens,
        // so the extra one is surely beyond the bound.
        expect_drop(1, "started");
    }
    auto extra = start_blob(header_of("bound-extra", "f.bin", 10));
    const auto refused = expect_drop(3, "beyond the bound");
    EXPECT_EQ(refused.blob_id, "bound-extra");
    EXPECT_FALSE(fs::exists(inbox() / "boundextra"));
    for (auto& s : open) {
        write_raw(rt, s, bytes_of("0123456789"));
        s.finish();
    }
    // The completions free the places; the order in which they arrive is not checked.
    for (std::size_t i = 0; i < files::kMaxConcurrentBlobs; ++i) expect_drop(0, "complete");
    send_whole(header_of("bound-after", "f.bin", 1), "x");
    expect_drop(1, "a place is free again");
}

TEST_F(BlobReceptionTest, ALinkPlantedAtTheFolderIsNotFollowed) {
    const auto outside = scratch_.path() / "outside";
    fs::create_directories(inbox());
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, inbox() / "planted");
    // The reception is refused, which may stop the stream before its content is written.
    auto planted = open_raw_uni(rt, pair.client);
    // Header and content go out in one write whose result is ignored, since a refusal may stop the
    // stream at any moment.
    const auto start = expect_ok(header_of("planted", "p.txt", 3).encode_stream_start(), "header");
    std::vector<std::uint8_t> whole(start.begin(), start.end());
    whole.insert(whole.end(), {'a', 'b', 'c'});
    (void)rt.run(planted.write_all(whole));
    // The refused file gives no event, so a second file serves as the marker that reception has
    // moved on.
    send_whole(header_of("marker", "m.txt", 1), "m");
    EXPECT_EQ(expect_drop(1, "marker started").blob_id, "marker");
    expect_drop(0, "marker complete");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(inbox() / "planted"));
}

TEST_F(BlobReceptionTest, ALinkPlantedAtThePartFileIsNotFollowed) {
    const auto victim = scratch_.path() / "victim.txt";
    std::ofstream(victim) << "untouched";
    // Unlike the folder link, a link at the part file doesn't refuse the reception: the file
    // completes and the link target keeps its text.
    fs::create_directories(inbox() / "partlink");
    fs::create_symlink(victim, inbox() / "partlink" / ".p.txt.part");
    send_whole(header_of("partlink", "p.txt", 3), "abc");
    expect_drop(1, "started");
    EXPECT_EQ(read_file(expect_drop(0, "complete").filename), "abc");
    EXPECT_EQ(read_file(victim), "untouched");
}

TEST_F(BlobReceptionTest, ASessionEndingDuringATransferLeavesNoOpenFile) {
    const auto before = open_fd_count();
    auto stream = start_blob(header_of("ending", "e.bin", 1 << 20));
    write_raw(rt, stream, std::vector<std::uint8_t>(100000, 3));
    expect_drop(1, "started");
    // Closing the sending side cuts the transfer after 100000 bytes, and the host must still
    // report the failure and remove the folder.
    client.session->close();
    const FileDropAction last = final_drop();
    EXPECT_EQ(last.state, 3u);
    EXPECT_FALSE(fs::exists(inbox() / "ending"));
    // Descriptors may close a little after the event, so the count is polled.
    EXPECT_TRUE(eventually([&] { return open_fd_count() <= before; }));
}

// On a disk with room for the file only if nothing is kept free, the file is refused before any
// content is written; a file that fits arrives; a disk that fills up during a reception fails it.
TEST_F(BlobReceptionTest, AFileThatDoesNotFitTheDiskFailsAndLeavesNothing) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const auto disk_path = scratch_.path() / "small-disk";
    // Above the reserve there are 8 MiB: a 16 MiB file is refused, and a 2 MiB file fits. That
    // leaves about 6 MiB, enough for the later 4 MiB file to be accepted at its start.
    SmallDisk disk(disk_path, files::kDiskReserveBytes + 8 * kMiB);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // The host session is already running, so this works only because the inbox location is looked
    // up after the session started.
    files::testing::ScopedEnv on_small_disk("XDG_RUNTIME_DIR", disk_path.string());
    const auto small_inbox = disk_path / "quorvi-inbox";

    const auto free_before = disk.available();
    auto refused = start_blob(header_of("too-big", "big.bin", 16 * kMiB));
    expect_drop(1, "started");
    EXPECT_EQ(expect_drop(3, "does not fit").received_bytes, 0u);
    EXPECT_FALSE(fs::exists(small_inbox / "toobig"));
    // Allows 1 MiB of slack for small changes in the free space, far less than the 16 MiB that was
    // announced.
    EXPECT_GE(disk.available() + kMiB, free_before) << "nothing was written";
    // The stop takes time to reach the client, so small writes are repeated until one fails.
    EXPECT_TRUE(eventually([&] { return !rt.run(refused.write_all(bytes_of(std::string(4096, 'x')))); }))
        << "the stream was stopped";

    const std::string content(2 * kMiB, 'c');
    send_whole(header_of("fits", "fits.bin", content.size()), content);
    expect_drop(1, "started");
    const FileDropAction done = final_drop();
    ASSERT_EQ(done.state, 0u);
    EXPECT_EQ(fs::file_size(done.filename), content.size());

    // The disk fills up from elsewhere once the first bytes are written.
    auto filling = start_blob(header_of("filling", "filling.bin", 4 * kMiB));
    expect_drop(1, "started");
    write_raw(rt, filling, std::vector<std::uint8_t>(64 * 1024, 1));
    // The first 64 KiB must be on disk before the filler takes the rest, or the file could be
    // refused at its start instead of failing midway.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::file_size(small_inbox / "filling" / ".filling.bin.part", ec) == 64 * 1024;
    }));
    disk.fill("filler");
    // The loop ends at the first refused write, or after 64 chunks.
    for (int i = 0; i < 64 && rt.run(filling.write_all(std::vector<std::uint8_t>(64 * 1024, 2))); ++i) {
    }
    const FileDropAction failed = final_drop();
    EXPECT_EQ(failed.state, 3u);
    EXPECT_GE(failed.received_bytes, 64u * 1024);
    EXPECT_LT(failed.received_bytes, 4 * kMiB);
    EXPECT_FALSE(fs::exists(small_inbox / "filling"));
}

// The whole largest file, sent by the blob sender: byte-exact, with progress at least 100 ms apart.
TEST_F(BlobReceptionTest, A512MiBFileArrivesByteExact) {
    ASSERT_GE(sodium_init(), 0);
    const std::uint64_t total = files::kMaxBlobBytes;
    crypto_hash_sha256_state sent_hash;
    crypto_hash_sha256_init(&sent_hash);
    std::uint64_t produced = 0;
    auto source = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // Each byte depends on its absolute offset, so the content is the same whatever chunk
        // sizes the sender asks for, and a lost or swapped chunk changes the hash. The source
        // never signals an end: the sender has to stop at the declared total.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((produced + i) * 2654435761u >> 13);
        produced += out.size();
        crypto_hash_sha256_update(&sent_hash, out.data(), out.size());
        return out.size();
    };
    const auto began = std::chrono::steady_clock::now();
    // Backend and source are passed as parameters because captures would die with the temporary
    // lambda while the coroutine still runs. The source refers to produced and sent_hash on this
    // stack frame.
    rt.spawn([](transport::SessionBackend backend, auto source) -> asio::awaitable<void> {
        auto sending = files::send_file_blob(backend, header_of("big-one", "big.bin", files::kMaxBlobBytes), source);
        auto r = co_await std::move(sending);
        EXPECT_TRUE(r) << r.error().to_string();
    }(pair.client, files::BlobContentSource(source)));

    expect_drop(1, "started");
    std::vector<FileDropAction> progress;
    FileDropAction last;
    for (;;) {
        auto drop = next_drop(rt, host.incoming.control, 120s);
        ASSERT_TRUE(drop);
        if (drop->state != 2) {
            last = *drop;
            break;
        }
        progress.push_back(*drop);
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(last.state, 0u);
    EXPECT_EQ(last.received_bytes, total);
    // Progress at most once per 100 ms of the transfer.
    EXPECT_LE(progress.size(), static_cast<std::size_t>(elapsed / 100ms) + 1);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].received_bytes, progress[i - 1].received_bytes);

    std::array<std::uint8_t, crypto_hash_sha256_BYTES> want{}, got{};
    crypto_hash_sha256_final(&sent_hash, want.data());
    crypto_hash_sha256_state file_hash;
    crypto_hash_sha256_init(&file_hash);
    std::ifstream in(last.filename, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t read_total = 0;
    // A short last read sets the fail state but still delivers bytes; the gcount test keeps them
    // in the hash.
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
        crypto_hash_sha256_update(&file_hash, reinterpret_cast<const unsigned char*>(buf.data()), in.gcount());
        read_total += in.gcount();
    }
    crypto_hash_sha256_final(&file_hash, got.data());
    EXPECT_EQ(read_total, total);
    EXPECT_EQ(want, got);
}

}  // namespace
}  // namespace quorvi::session::testing
