// libavcodec's AAC-LC encoder (by default its native "aac"), planar float, 48 kHz stereo.
#pragma once

#include "app/sidechannels/audio/AacEncoder.hpp"

#include <string>

namespace quorvi::app {

class LibavAacEncoderFactory final : public AacEncoderFactory {
public:
    explicit LibavAacEncoderFactory(std::string codecName = "aac") : codecName_(std::move(codecName)) {}
    std::unique_ptr<AacEncoder> create(std::int64_t bitsPerSecond, std::string& error) override;

private:
    std::string codecName_;
};

}  // namespace quorvi::app
