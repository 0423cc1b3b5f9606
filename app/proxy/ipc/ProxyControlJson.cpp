/*
 * Turns the control messages of both directions into JSON text and back, expanding each record's
 * field list once to write and once to read, so that both sides use the same keys. Encoding writes
 * the kind, then passes each field through writeField, which leaves an empty one out, to the write
 * overload for its type. Decoding parses the text, finds the kind by its name, then takes the
 * fields through readField to readValue. A message's own fields may be absent, but a nested record
 * is read whole or the message is refused.
 */
#include "app/proxy/ipc/ProxyControlJson.hpp"

#include "app/support/JsonStrict.hpp"
#include "app/support/JsonWriter.hpp"

#include <cstdint>
#include <type_traits>

// Each record's fields in declaration order, once for the writer and the reader.
#define QUORVI_SPEC_FIELDS(X)                                                                        \
    X(windowID) X(title) X(kind) X(parentWindowID) X(relX) X(relY) X(width) X(height)                \
    X(isOverlayPreview) X(suggestedOriginX) X(suggestedOriginY)
// Each name here is required on reading, so adding one makes the reader refuse a message whose
// snapshot was written without it.
#define QUORVI_SCREEN_POWER_FIELDS(X) X(supported) X(allowedByHost) X(physicalLan) X(screenOffActive) X(statusHint)
#define QUORVI_TELEMETRY_FIELDS(X)                                                                   \
    X(codecName) X(fps) X(hostFPS) X(maxGapMs) X(bitrateMbps) X(encodedWidth) X(encodedHeight)       \
    X(logicalWidth) X(logicalHeight) X(scaleRatio) X(avgDecodeMs) X(lastFrameBytes) X(isLastKeyframe) \
    X(skippedBurstFrames) X(updatedAt)
#define QUORVI_PARENT_FIELDS(X)                                                                      \
    X(windowSpec) X(windowID) X(targetPID) X(cursorKind) X(boolValue) X(uint32Value) X(stringValue)  \
    X(secondBoolValue) X(thirdBoolValue) X(blobID) X(filename) X(filePath) X(receivedBytes)          \
    X(totalBytes) X(hostScreenPower)
// The fields of a message itself are optional: text without a newly added key still decodes, with
// that field empty. A field left off the list is neither written nor read, and nothing reports it.
#define QUORVI_PROXY_FIELDS(X)                                                                       \
    X(appKey) X(generation) X(pid) X(windowID) X(x) X(y) X(width) X(height) X(mouseType) X(button)   \
    X(clickCount) X(modifiers) X(deltaX) X(deltaY) X(isContinuous) X(keyCode) X(isDown) X(isRepeat)  \
    X(text) X(filePaths) X(blobID) X(qualityMode) X(boolValue) X(telemetry)

namespace quorvi::app::ProxyControlJson {
namespace {

using json::Json;
using json::JsonWriter;

// A message's text nests no deeper than an object in an object; a deeper one is refused before
// anything below that depth is kept.
constexpr std::size_t kMaxDepth = 3;

void write(JsonWriter& out, const ParentToProxyWindowSpec& spec) {
    out.beginObject();
// The field's name is turned into the key, so renaming a field changes the text that the other
// process has to read.
#define QUORVI_WRITE(name) out.key(#name).value(spec.name);
    QUORVI_SPEC_FIELDS(QUORVI_WRITE)
#undef QUORVI_WRITE
    out.endObject();
}

void write(JsonWriter& out, const HostScreenPowerSnapshot& power) {
    out.beginObject();
#define QUORVI_WRITE(name) out.key(#name).value(power.name);
    QUORVI_SCREEN_POWER_FIELDS(QUORVI_WRITE)
#undef QUORVI_WRITE
    out.endObject();
}

void write(JsonWriter& out, const VideoStreamTelemetry& telemetry) {
    out.beginObject();
#define QUORVI_WRITE(name) out.key(#name).value(telemetry.name);
    QUORVI_TELEMETRY_FIELDS(QUORVI_WRITE)
#undef QUORVI_WRITE
    out.endObject();
}

void write(JsonWriter& out, const std::vector<std::string>& list) {
    out.beginArray();
    for (const auto& item : list) out.string(item);
    out.endArray();
}

// As a non-template, this is preferred to the generic write below for a byte, which therefore goes
// out through unsignedNumber.
void write(JsonWriter& out, std::uint8_t value) { out.unsignedNumber(value); }

// Takes the types that have no overload of their own. Overloads must stand above writeField: its
// call finds only those declared before it, because argument-dependent lookup does not search this
// unnamed namespace.
template <typename T>
void write(JsonWriter& out, const T& value) {
    out.value(value);
}

template <typename T>
void writeField(JsonWriter& out, std::string_view key, const std::optional<T>& field) {
    if (!field) return;
    out.key(key);
    write(out, *field);
}

bool readValue(const Json& value, ParentToProxyWindowSpec& spec) {
    if (!value.is_object()) return false;
#define QUORVI_READ(name) &&json::required(value, #name, spec.name)
    // Expands to a chain of && that stops at the first field that fails, with the earlier ones
    // already set. The half-filled record goes no further, since readField decodes into a local
    // value.
    return true QUORVI_SPEC_FIELDS(QUORVI_READ);
#undef QUORVI_READ
}

bool readValue(const Json& value, HostScreenPowerSnapshot& power) {
    if (!value.is_object()) return false;
#define QUORVI_READ(name) &&json::required(value, #name, power.name)
    return true QUORVI_SCREEN_POWER_FIELDS(QUORVI_READ);
#undef QUORVI_READ
}

bool readValue(const Json& value, VideoStreamTelemetry& telemetry) {
    if (!value.is_object()) return false;
#define QUORVI_READ(name) &&json::required(value, #name, telemetry.name)
    return true QUORVI_TELEMETRY_FIELDS(QUORVI_READ);
#undef QUORVI_READ
}

bool readValue(const Json& value, std::uint8_t& out) {
    std::uint32_t wide = 0;
    // Read into a wider type and then range-checked: 255 passes, while 256 is refused, where the
    // cast alone would turn it into 0.
    if (!json::read(value, wide) || wide > 0xFF) return false;
    out = static_cast<std::uint8_t>(wide);
    return true;
}

template <typename T>
bool readValue(const Json& value, T& out) {
    return json::read(value, out);
}

template <typename T>
bool readField(const Json& object, std::string_view key, std::optional<T>& out) {
    const Json* value = json::member(object, key);
    // An absent field is a success with an empty optional; a value that is present but unreadable
    // fails the message.
    if (value == nullptr) {
        out.reset();
        return true;
    }
    T decoded{};
    if (!readValue(*value, decoded)) return false;
    // Assigned after the whole value has been read, so a failed read leaves out as it was.
    out = std::move(decoded);
    return true;
}

// Goes through the values 0 to Count - 1 comparing names, so the enumerators must run from 0
// without gaps and Count must cover the last one. A kind beyond it could be encoded but would be
// refused here.
template <typename Kind, std::size_t Count>
std::optional<Kind> kindNamed(const Json& object) {
    const Json* value = json::member(object, "kind");
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& name = value->get_ref<const std::string&>();
    for (std::size_t i = 0; i < Count; ++i) {
        const auto kind = static_cast<Kind>(i);
        if (kindName(kind) == name) return kind;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> encode(const ParentToProxyControl& message) {
    JsonWriter out;
    out.beginObject().key("kind").string(kindName(message.kind));
#define QUORVI_WRITE(name) writeField(out, #name, message.name);
    QUORVI_PARENT_FIELDS(QUORVI_WRITE)
#undef QUORVI_WRITE
    out.endObject();
    // The single writes are not checked one by one; a failure among them shows as an empty result
    // of finish.
    return out.finish();
}

std::optional<std::string> encode(const ProxyToParentControl& message) {
    JsonWriter out;
    out.beginObject().key("kind").string(kindName(message.kind));
#define QUORVI_WRITE(name) writeField(out, #name, message.name);
    QUORVI_PROXY_FIELDS(QUORVI_WRITE)
#undef QUORVI_WRITE
    out.endObject();
    return out.finish();
}

std::optional<ParentToProxyControl> decodeParentToProxy(std::string_view text) {
    const auto parsed = json::parse(text, kMaxDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto kind = kindNamed<ParentToProxyControl::Kind, kParentToProxyKindCount>(*parsed);
    if (!kind) return std::nullopt;
    ParentToProxyControl message;
    message.kind = *kind;
#define QUORVI_READ(name) &&readField(*parsed, #name, message.name)
    // Stops at the first field that cannot be read, and the partly filled message is then dropped
    // instead of returned.
    const bool ok = true QUORVI_PARENT_FIELDS(QUORVI_READ);
#undef QUORVI_READ
    if (!ok) return std::nullopt;
    return message;
}

std::optional<ProxyToParentControl> decodeProxyToParent(std::string_view text) {
    const auto parsed = json::parse(text, kMaxDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto kind = kindNamed<ProxyToParentControl::Kind, kProxyToParentKindCount>(*parsed);
    if (!kind) return std::nullopt;
    ProxyToParentControl message;
    message.kind = *kind;
#define QUORVI_READ(name) &&readField(*parsed, #name, message.name)
    // Which fields are present is not compared with the kind, so a receiver must test each
    // optional before using it.
    const bool ok = true QUORVI_PROXY_FIELDS(QUORVI_READ);
#undef QUORVI_READ
    if (!ok) return std::nullopt;
    return message;
}

}  // namespace quorvi::app::ProxyControlJson
