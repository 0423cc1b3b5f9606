// The models' JSON readers and writers over parsed values, shared between the models that nest
// one another (control events carry application lists and window topologies). They live beside
// the models so that the strict helper's templates find them for nested values.
#pragma once

#include "app/bridge/models/AppListModels.hpp"
#include "app/support/JsonStrict.hpp"
#include "app/support/JsonWriter.hpp"

namespace quorvi::app {

bool read(const json::Json& value, RemoteAppWindowBrief& out);
bool read(const json::Json& value, std::vector<RemoteAppWindowBrief>& out);
bool read(const json::Json& value, RemoteAppSummary& out);
bool read(const json::Json& value, WindowTopologyItem& out);
bool read(const json::Json& value, std::vector<RemoteAppSummary>& out);
bool read(const json::Json& value, std::vector<WindowTopologyItem>& out);
bool read(const json::Json& value, std::vector<DeviceProbeResultModel>& out);
bool read(const json::Json& value, std::vector<DeviceProbeQueryModel>& out);
void write(json::JsonWriter& writer, const RemoteAppSummary& app);
void write(json::JsonWriter& writer, const WindowTopologyItem& window);
void write(json::JsonWriter& writer, const DeviceProbeQueryModel& query);

// Parses the text and decodes it with `read`, or gives nothing.
template <typename T>
std::optional<T> decodeText(std::string_view text) {
    const std::optional<json::Json> parsed = json::parse(text);
    if (!parsed) {
        return std::nullopt;
    }
    T value{};
    if (!read(*parsed, value)) {
        return std::nullopt;
    }
    return value;
}

// Writes every item as one JSON array.
template <typename T>
std::optional<std::string> encodeList(std::span<const T> items) {
    json::JsonWriter writer;
    writer.beginArray();
    for (const T& item : items) {
        write(writer, item);
    }
    writer.endArray();
    return writer.finish();
}

}  // namespace quorvi::app
