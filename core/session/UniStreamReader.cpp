#include "core/session/UniStreamReader.hpp"

#include "core/session/SessionLog.hpp"

namespace quorvi::session {

void spawn_uni_stream_reader(const boost::asio::any_io_executor&, transport::BackendRecvStream stream,
                             IncomingSenders) {
    log_debug("uni stream refused: no stream reader in this build");
    stream.stop_zero();
}

}  // namespace quorvi::session
