// The test-control hook (test builds only): a local socket named by QUORVI_TEST_CONTROL, inside a
// folder of ours closed to everyone else, taking one JSON request per line from processes of this
// user and answering one JSON line once the main thread has carried it out:
//   {"op":"dump"[,"secrets":true]}  -> {"ok":true,"fields":{...},"sessions":[],"calls":[...],
//                                      "offMainCalls":[indices of calls made off the main thread],"log":[...],
//                                      "proxyIPC":{...} (app/testhook/ProxyIPCDump.hpp),
//                                      "proxies":[{"appKey","generation","pid","identity","title"}...]
//                                      (the running dock proxies, by app key),
//                                      "deviceBook":{"devices":[...in book order],"presence":{id:"lan"|"wan"|"offline"}}}
//                                      (saved passwords empty unless "secrets" is true)
//   {"op":"set","field":F,"value":V}
//   {"op":"call","action":A,"args":{...}}
//   {"op":"control","json":T[,"session":ID]}  (T reaches the control entry point of the host bridge,
//                               or of that client session's bridge, from a worker thread; answered
//                               once the main thread has run what it posted)
// The dump also lists the host's capture engines: "engines":[{"window","app","codec","encodedWidth",
// "encodedHeight","bitRate","fps","congestion","frames","keyframes","streaming"}]; the call
// {"action":"holdHostEngine","args":{"windowID":N,"held":B}} holds that window's frames (0: the next
// window to send one) until released. "sharing" holds the sharing manager's state:
// {"sharedBundleIDs":[..],"primary":{"<bundle>":W},"suppressed":[..],"minimized":[..],"engines":[..],
//  "lastTopology":[..],"interactionSeq":N}.
//   {"op":"quit"}
// A failure answers {"ok":false,"error":...}. A peer of another user is logged and answered nothing.
#pragma once

#include "app/proxy/process/DockProxyManager.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/testhook/HostFrameHold.hpp"
#include "app/testhook/TestControlSocket.hpp"
#include "app/store/AppState.hpp"
#include "app/testing/fakes/CallLog.hpp"


#include <nlohmann/json_fwd.hpp>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvi::app {

class TestControl final : public QObject {
public:
    static constexpr const char* kVariable = TestControlSocket::kVariable;

    // The hook at the socket named by QUORVI_TEST_CONTROL; nothing when the variable is unset, or
    // (with one error line) when the socket's folder is not ours alone or listening fails.
    static std::unique_ptr<TestControl> fromEnvironment(AppState& state, const CallLog& calls, QuorviLogger& logger,
                                                        std::function<void()> quit);

    TestControl(AppState& state, const CallLog& calls, QuorviLogger& logger, std::function<void()> quit);
    bool listen(const std::string& path);
    // The proxy manager, whose running proxies the dump lists.
    void setDockProxies(DockProxyManager* proxies) { proxies_ = proxies; }
    // The sharing manager whose engines and state the dump lists (none: neither listed), and the
    // hold in front of its frames.
    void setSharing(MultiWindowCaptureManager& sharing, HostFrameHold& hold) {
        sharing_ = &sharing;
        frameHold_ = &hold;
    }

    // One request's answer line (without its line feed), given to `answer` on the main thread.
    void handle(const std::string& request, const std::function<void(const std::string&)>& answer);

private:
    std::string handleNow(const nlohmann::json& message);
    std::string dump(bool secrets) const;
    // A host-service or permission action by its name, its arguments by label: nothing when no
    // such action; else an empty text when done, or what is wrong with the arguments.
    std::optional<std::string> callHostAction(const std::string& action, const nlohmann::json& args);

    AppState& state_;
    const CallLog& calls_;
    QuorviLogger& logger_;
    std::function<void()> quit_;
    DockProxyManager* proxies_ = nullptr;
    MultiWindowCaptureManager* sharing_ = nullptr;
    HostFrameHold* frameHold_ = nullptr;
    TestControlSocket socket_;  // last: requests reach the fields above
};

}  // namespace quorvi::app
