// A host audio scope for a capture manager whose audio is not under test: it plays nothing and
// counts the scope updates and stops it is given.
#pragma once

#include "app/sharing/MultiWindowCaptureManager.hpp"

#include <functional>
#include <set>
#include <string>

namespace quorvi::app::sharing::testing_support {

class CountingAudio final : public HostAudioScopeApi {
public:
    void updateScope(bool, std::set<std::string>) override { ++scopes; }
    void setNetworkTier(StreamNetworkTier) override {}
    void setOnEncodedAudio(std::function<void(EncodedAudioPacket)>) override {}
    void stop() override { ++stops; }
    int scopes = 0;
    int stops = 0;
};

}  // namespace quorvi::app::sharing::testing_support
