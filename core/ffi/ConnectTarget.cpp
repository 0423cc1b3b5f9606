/*
 * Sorts a target by a chain of tests where the first match wins, so their order is part of the
 * result.
 */
#include "core/ffi/ConnectTarget.hpp"

#include "core/identity/DeviceCode.hpp"
#include "core/identity/PublicKeyText.hpp"

namespace quorvi::ffi {

namespace {
constexpr std::size_t kDeviceCodeDigits = 9;
}  // namespace

TargetKind classify_target(std::string_view target, const identity::DeviceIdentity& identity) {
    if (target.starts_with(kConnectionStringPrefix)) return TargetKind::ConnectionString;
    // Comes before the trust lookup, so a trusted device's nine-digit code still counts as
    // DeviceCode.
    if (identity::normalize_device_code(target).size() == kDeviceCodeDigits) return TargetKind::DeviceCode;
    if (identity.find_trusted_by_code_or_id(target)) return TargetKind::TrustedDevice;
    if (identity::parse_public_key_text(target)) return TargetKind::EndpointId;
    // Nothing checks the address here.
    return TargetKind::HostAddress;
}

}  // namespace quorvi::ffi
