/*
 * A send finds the destination's link in the hub's map, copies the bytes and posts the delivery to
 * that link's executor, so the receiver's handler never runs inside the sender's call. Links own
 * the hub while the hub holds them weakly, so a hub outlives its links and a dropped link is
 * simply no longer found. The hub must already be owned by a shared_ptr when attach is called,
 * because attach uses shared_from_this.
 */
#pragma once

// An in-process stand-in for a relay, for tests of the packet layer: links attached to one hub
// hand packets to each other by endpoint key, delivered on the receiving link's strand as the
// real relay client does. The hub can be taken down (nothing is carried, links report offline).

#include "core/p2p/RelayLink.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::p2p::test {

class RelayHub : public std::enable_shared_from_this<RelayHub> {
public:
    class Link final : public RelayLink {
    public:
        Link(std::shared_ptr<RelayHub> hub, RelayKey key, boost::asio::any_io_executor strand)
            : hub_(std::move(hub)), key_(key), strand_(std::move(strand)) {}

        bool send(const RelayKey& destination, std::span<const std::uint8_t> packet, const std::string&) override {
            if (hub_->down) return false;
            auto to = hub_->find(destination);
            if (!to) return false;
            ++hub_->carried;
            // The span is only borrowed for this call, so the task takes its own copy of the
            // bytes; holding `to` keeps the receiving link alive until delivery.
            boost::asio::post(to->strand_, [to, from = key_, url = hub_->url,
                                            data = std::vector<std::uint8_t>(packet.begin(), packet.end())] {
                // The handler is copied under the lock and called outside it, so a handler may
                // replace itself without deadlock.
                ReceiveHandler h;
                {
                    std::lock_guard lock(to->mutex_);
                    h = to->handler_;
                }
                // A packet under way when the hub goes down is lost here, although send returned
                // true and counted it.
                if (h && !to->hub_->down) h(from, data, url);
            });
            return true;
        }
        void set_receive_handler(ReceiveHandler handler) override {
            std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
        }
        bool online() const override { return !hub_->down; }
        std::optional<std::string> route_for(const RelayKey&, const std::string&) const override {
            if (hub_->down) return std::nullopt;
            return hub_->url;
        }
        std::vector<std::string> home_relays() const override {
            if (hub_->down) return {};
            return {hub_->url};
        }

    private:
        friend class RelayHub;
        std::shared_ptr<RelayHub> hub_;
        RelayKey key_;
        boost::asio::any_io_executor strand_;
        std::mutex mutex_;
        ReceiveHandler handler_;
    };

    std::shared_ptr<Link> attach(const RelayKey& key, boost::asio::any_io_executor strand) {
        auto link = std::make_shared<Link>(shared_from_this(), key, std::move(strand));
        std::lock_guard lock(mutex_);
        // Attaching a key again replaces its earlier link for later sends.
        links_[key] = link;
        return link;
    }

    std::atomic<bool> down{false};
    std::atomic<std::uint64_t> carried{0};
    const std::string url = "https://relay.test";

private:
    std::shared_ptr<Link> find(const RelayKey& key) {
        std::lock_guard lock(mutex_);
        auto it = links_.find(key);
        // An expired link gives null, the same answer as an unknown key.
        return it == links_.end() ? nullptr : it->second.lock();
    }
    std::mutex mutex_;
    std::map<RelayKey, std::weak_ptr<Link>> links_;
};

}  // namespace quorvi::p2p::test
