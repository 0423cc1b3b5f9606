#pragma once

// The host's handshake permits, bounded in total and per source address: one address cannot take
// every permit and keep every other client out. Taken without waiting, like quic::PermitPool.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::handshake {

class SourcePermits;

// One permit of a SourcePermits, given back when destroyed (or released earlier). Move-only;
// safe to move to and drop on any thread.
class SourcePermit {
public:
    SourcePermit() = default;
    SourcePermit(SourcePermit&& other) noexcept = default;
    SourcePermit& operator=(SourcePermit&& other) noexcept;
    SourcePermit(const SourcePermit&) = delete;
    SourcePermit& operator=(const SourcePermit&) = delete;
    ~SourcePermit() { release(); }

    explicit operator bool() const noexcept { return pool_ != nullptr; }
    void release() noexcept;

private:
    friend class SourcePermits;
    SourcePermit(std::shared_ptr<SourcePermits> pool, std::string source)
        : pool_(std::move(pool)), source_(std::move(source)) {}
    std::shared_ptr<SourcePermits> pool_;
    std::string source_;
};

class SourcePermits : public std::enable_shared_from_this<SourcePermits> {
public:
    // `total` permits, at most `per_source` of them held by one source at once.
    static std::shared_ptr<SourcePermits> create(std::size_t total, std::size_t per_source);

    enum class Shortage { None, Total, Source };
    // A permit for `source`, or nothing when all are taken or `source` holds its share; `why`
    // (when given) says which.
    std::optional<SourcePermit> try_acquire(const std::string& source, Shortage* why = nullptr);

    std::size_t available() const;
    std::size_t held_by(const std::string& source) const;

private:
    friend class SourcePermit;
    SourcePermits(std::size_t total, std::size_t per_source) : total_(total), per_source_(per_source) {}
    void give_back(const std::string& source) noexcept;

    const std::size_t total_;
    const std::size_t per_source_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    std::map<std::string, std::size_t> by_source_;  // only sources holding at least one
};

}  // namespace quorvi::handshake
