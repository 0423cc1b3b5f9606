/*
 * Adapts a bare P2pEndpoint to the IncomingAttempts interface: the adapter holds the endpoint as a
 * member, and both calls go straight to it.
 */
#include "core/p2p/IncomingAttempts.hpp"

namespace quorvi::p2p {

namespace {

class EndpointAttempts final : public IncomingAttempts {
public:
    explicit EndpointAttempts(P2pEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

    boost::asio::awaitable<Result<P2pAttempt>> next_attempt() override { return endpoint_.next_attempt(); }
    boost::asio::awaitable<Result<P2pConnection>> accept(P2pAttempt attempt) override {
        return endpoint_.accept(std::move(attempt));
    }

private:
    P2pEndpoint endpoint_;
};

}  // namespace

// Takes the endpoint by value and moves it into the adapter.
std::shared_ptr<IncomingAttempts> attempts_of(P2pEndpoint endpoint) {
    return std::make_shared<EndpointAttempts>(std::move(endpoint));
}

}  // namespace quorvi::p2p
