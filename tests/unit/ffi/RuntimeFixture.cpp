#include "tests/unit/ffi/RuntimeFixture.hpp"

#include "core/ffi/AsyncRuntime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <future>

namespace quorvi::ffi::testing {

void RecordingHooks::spawn_prewarm(const std::shared_ptr<SharedP2pState>&, const std::shared_ptr<SharedIdentity>&) {
    std::lock_guard lock(mutex_);
    ++prewarms_;
}

void RecordingHooks::close_if_idle(const std::shared_ptr<SharedP2pState>&) {
    {
        std::lock_guard lock(mutex_);
        ++closes_;
    }
    changed_.notify_all();
}

std::optional<std::string> RecordingHooks::cached_nat_label(const SharedP2pState&) {
    std::lock_guard lock(mutex_);
    return nat_label_;
}

void RecordingHooks::reset(std::optional<std::string> nat_label) {
    std::lock_guard lock(mutex_);
    prewarms_ = 0;
    closes_ = 0;
    nat_label_ = std::move(nat_label);
}

std::size_t RecordingHooks::prewarms() const {
    std::lock_guard lock(mutex_);
    return prewarms_;
}

std::size_t RecordingHooks::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

bool RecordingHooks::wait_for_closes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closes_ >= count; });
}

RecordingHooks& recording_hooks() {
    static auto* const hooks = new RecordingHooks();
    return *hooks;
}

void flush_shared_runtime() {
    std::promise<void> done;
    boost::asio::post(*shared_async_runtime(), [&done] { done.set_value(); });
    done.get_future().wait();
}

void RuntimeTest::SetUp() {
    char pattern[] = "/tmp/quorvi-ffi-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    use_config_dir("config");
    flush_shared_runtime();
    recording_hooks().reset();
    install_shared_p2p_hooks(&recording_hooks());
}

void RuntimeTest::TearDown() {
    flush_shared_runtime();
    install_shared_p2p_hooks(nullptr);
    ::unsetenv("QUORVI_CONFIG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path RuntimeTest::use_config_dir(const std::string& name) {
    config_dir_ = root_ / name;
    ::setenv("QUORVI_CONFIG_DIR", config_dir_.c_str(), 1);
    return config_dir_;
}

std::string take_string(char* text) {
    if (text == nullptr) return "<null>";
    std::string out(text);
    quorvi_free_string(text);
    return out;
}

}  // namespace quorvi::ffi::testing
