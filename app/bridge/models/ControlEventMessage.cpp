/*
 * Turns control events from JSON text into ControlEventMessage and back, driven by one table that
 * ties each key to a struct member. Decoding works on the stream: the parser reports tokens to
 * EventReader, key() looks up the field, and the value that follows goes into it. Lists are first
 * built by a nested parser and decoded when their outermost bracket closes. Encoding walks the
 * same table in order and writes the fields that hold a value. "type" is outside the table and is
 * handled by hand in both directions.
 */
#include "app/bridge/models/ControlEventMessage.hpp"

#include "app/bridge/models/ModelJson.hpp"

#include <array>
#include <cstdint>
#include <variant>

namespace quorvi::app {
namespace {

using EventMember = std::variant<std::optional<std::uint32_t> ControlEventMessage::*,
                            std::optional<std::int32_t> ControlEventMessage::*,
                            std::optional<std::uint64_t> ControlEventMessage::*,
                            std::optional<float> ControlEventMessage::*,
                            std::optional<bool> ControlEventMessage::*,
                            std::optional<std::string> ControlEventMessage::*,
                            std::optional<std::vector<WindowTopologyItem>> ControlEventMessage::*,
                            std::optional<std::vector<RemoteAppSummary>> ControlEventMessage::*>;

// The type of the member pointer picks the decoding and writing function at each std::visit, so a
// field's declared type decides which JSON values it accepts.
struct EventField {
    std::string_view key;
    EventMember member;
};

// The key is the member's own name turned into a string, so renaming a member also changes the
// JSON.
#define QUORVI_FIELD(name) EventField{#name, &ControlEventMessage::name}
// A new member needs an entry here, or it is neither decoded nor encoded, and the array size has
// to grow with it. The order here is the order of the encoded keys.
constexpr std::array<EventField, 75> kEventFields{{
    QUORVI_FIELD(window_id),
    QUORVI_FIELD(bundle_id),
    QUORVI_FIELD(x),
    QUORVI_FIELD(y),
    QUORVI_FIELD(width),
    QUORVI_FIELD(height),
    QUORVI_FIELD(event_type),
    QUORVI_FIELD(button),
    QUORVI_FIELD(click_count),
    QUORVI_FIELD(modifiers),
    QUORVI_FIELD(delta_x),
    QUORVI_FIELD(delta_y),
    QUORVI_FIELD(is_continuous),
    QUORVI_FIELD(scroll_phase),
    QUORVI_FIELD(momentum_phase),
    QUORVI_FIELD(key_code),
    QUORVI_FIELD(is_down),
    QUORVI_FIELD(is_repeat),
    QUORVI_FIELD(text),
    QUORVI_FIELD(app_bundle_id),
    QUORVI_FIELD(title),
    QUORVI_FIELD(subtitle),
    QUORVI_FIELD(body),
    QUORVI_FIELD(badge_text),
    QUORVI_FIELD(kind),
    QUORVI_FIELD(hotspot_x),
    QUORVI_FIELD(hotspot_y),
    QUORVI_FIELD(content_hash),
    QUORVI_FIELD(clip_kind),
    QUORVI_FIELD(mime_type),
    QUORVI_FIELD(image_b64),
    QUORVI_FIELD(blob_id),
    QUORVI_FIELD(local_path),
    QUORVI_FIELD(filename),
    QUORVI_FIELD(received_bytes),
    QUORVI_FIELD(total_bytes),
    QUORVI_FIELD(transfer_state),
    QUORVI_FIELD(link_mode),
    QUORVI_FIELD(rtt_ms),
    QUORVI_FIELD(remote_addr),
    QUORVI_FIELD(peer_os),
    QUORVI_FIELD(physical_lan),
    QUORVI_FIELD(screen_off),
    QUORVI_FIELD(supported),
    QUORVI_FIELD(allowed_by_host),
    QUORVI_FIELD(screen_off_active),
    QUORVI_FIELD(status_hint),
    QUORVI_FIELD(include_installed),
    QUORVI_FIELD(enabled),
    QUORVI_FIELD(canvas_width_pt),
    QUORVI_FIELD(canvas_height_pt),
    QUORVI_FIELD(device_pixel_ratio),
    QUORVI_FIELD(preferred_base_width),
    QUORVI_FIELD(device_kind),
    QUORVI_FIELD(target_window_id),
    QUORVI_FIELD(font_zoom_delta),
    QUORVI_FIELD(has_default_zoom_override),
    QUORVI_FIELD(default_zoom_steps),
    QUORVI_FIELD(height_overflow_policy),
    QUORVI_FIELD(defer_restore_until_disconnect),
    QUORVI_FIELD(has_disconnect_grace_override),
    QUORVI_FIELD(disconnect_grace_secs),
    QUORVI_FIELD(force_restore_all),
    QUORVI_FIELD(action),
    QUORVI_FIELD(pid),
    QUORVI_FIELD(audio_enabled),
    QUORVI_FIELD(mute_host),
    QUORVI_FIELD(quality_mode),
    QUORVI_FIELD(max_long_edge),
    QUORVI_FIELD(max_fps),
    QUORVI_FIELD(max_bitrate_kbps),
    QUORVI_FIELD(prefer_hevc),
    QUORVI_FIELD(hevc_unsupported),
    QUORVI_FIELD(windows),
    QUORVI_FIELD(apps),
}};
#undef QUORVI_FIELD

// Key -> field, so that decoding costs one hash and, as a rule, one comparison per key the event
// holds: an open-addressed table of field numbers (plus one; 0 marks a free slot), filled when
// the program is compiled.
constexpr std::size_t kSlots = 256;

// A cheap mix of the length and three of the key's bytes; keys that share a slot are told apart
// by the probe's comparison.
constexpr std::size_t slotOf(std::string_view key) {
    if (key.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(key[at])); };
    // For "x", whose byte is 120, this is 61 + 840 + 3720 + 360 = 4981, which leaves slot 117.
    return (key.size() * 61 + byte(0) * 7 + byte(key.size() / 2) * 31 + byte(key.size() - 1) * 3) % kSlots;
}

constexpr std::array<std::uint8_t, kSlots> kFieldSlots = [] {
    std::array<std::uint8_t, kSlots> slots{};
    for (std::size_t i = 0; i < kEventFields.size(); ++i) {
        std::size_t slot = slotOf(kEventFields[i].key);
        while (slots[slot] != 0) {
            slot = (slot + 1) % kSlots;
        }
        // The highest number is 75, which fits the byte; past 255 fields the slot type would have
        // to widen.
        slots[slot] = static_cast<std::uint8_t>(i + 1);
    }
    return slots;
}();

// Gives null for a key that names no field. For "x", slot 117 holds 3, so kEventFields[2] is
// compared and matches.
const EventField* fieldByKey(std::string_view key) {
    // Steps exactly as the table was filled, from slot 255 on to 0. The walk ends because 75
    // fields leave free slots among the 256.
    for (std::size_t slot = slotOf(key); kFieldSlots[slot] != 0; slot = (slot + 1) % kSlots) {
        const EventField& field = kEventFields[kFieldSlots[slot] - 1];
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

// The field is set only after its value has decoded, so a refused value leaves it as it was. When
// a key comes twice, the later value replaces the earlier one.
template <typename T>
bool readInto(const json::Json& value, std::optional<T>& out) {
    T decoded{};
    if (!json::read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

bool readInto(const json::Json& value, std::optional<std::vector<WindowTopologyItem>>& out) {
    std::vector<WindowTopologyItem> decoded;
    if (!read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

bool readInto(const json::Json& value, std::optional<std::vector<RemoteAppSummary>>& out) {
    std::vector<RemoteAppSummary> decoded;
    if (!read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

template <typename T>
void writeEventValue(json::JsonWriter& writer, const T& value) {
    writer.value(value);
}

// More specialized than the overload above, so vectors come here. An empty list is written as [],
// which is not the same as an absent field.
template <typename T>
void writeEventValue(json::JsonWriter& writer, const std::vector<T>& items) {
    writer.beginArray();
    for (const T& item : items) {
        write(writer, item);
    }
    writer.endArray();
}

// Decodes one event while the text is read, without building the whole document: top-level keys
// go straight into their fields; an application list or window topology is gathered as a value
// and decoded by its model; values under unknown keys are passed over.
class EventReader final : public nlohmann::json_sax<json::Json> {
public:
    explicit EventReader(ControlEventMessage& event) : event_(event) {}

    // haveType_ is kept apart from the text because an empty "type" string counts as given. A text
    // that is just null parses, yet fails here because no object was opened.
    bool complete() const { return haveType_ && depth_ == 0 && sawObject_; }

    bool null() override {
        if (nested_) {
            return nested_->null();
        }
        // A null is an absent field, but never a type.
        return depth_ != 1 || !pendingType_;
    }
    bool boolean(bool value) override { return nested_ ? nested_->boolean(value) : scalar(json::Json(value)); }
    bool number_integer(number_integer_t value) override {
        return nested_ ? nested_->number_integer(value) : scalar(json::Json(value));
    }
    // The parser reports whole numbers without a minus sign here even when the field is signed;
    // negative ones go to number_integer.
    bool number_unsigned(number_unsigned_t value) override {
        return nested_ ? nested_->number_unsigned(value) : scalar(json::Json(value));
    }
    bool number_float(number_float_t value, const string_t& text) override {
        return nested_ ? nested_->number_float(value, text) : scalar(json::Json(value));
    }
    bool string(string_t& value) override {
        if (nested_) {
            return nested_->string(value);
        }
        if (depth_ == 1 && pendingType_) {
            event_.type = std::move(value);
            haveType_ = true;
            return true;
        }
        if (depth_ == 1 && pending_ != nullptr) {
            // A text field takes the text as it is; any other field refuses it.
            const auto* text = std::get_if<std::optional<std::string> ControlEventMessage::*>(&pending_->member);
            if (text == nullptr) {
                return false;
            }
            // The parser lets the callback take the string, so a long text such as image_b64 is
            // moved and not copied.
            event_.*(*text) = std::move(value);
            return true;
        }
        // Strings that reach this line are passed over, or stand at the top level and fail. The
        // empty value handed along is never decoded.
        return scalar(json::Json());
    }
    bool binary(binary_t&) override { return false; }
    bool key(string_t& name) override {
        if (nested_) {
            return nested_->key(name);
        }
        // Both marks are set anew for each top-level key, so nothing carries over from the key
        // before. Deeper keys are left alone: an "x" inside an unknown object does not set the
        // event's x.
        if (depth_ == 1) {
            pendingType_ = name == "type";
            pending_ = fieldByKey(name);
        }
        return true;
    }
    bool start_object(std::size_t size) override {
        if (nested_) {
            ++nestedDepth_;
            return nested_->start_object(size);
        }
        if (depth_ == 0) {
            sawObject_ = true;
        } else if (!valueMayNest(false)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_object() override { return nested_ ? endNested(false) : (--depth_, true); }
    bool start_array(std::size_t size) override {
        if (nested_) {
            ++nestedDepth_;
            return nested_->start_array(size);
        }
        if (depth_ == 0 || !valueMayNest(true)) {
            return false;
        }
        if (depth_ == 1 && pending_ != nullptr) {
            // An application list or a window topology: gathered whole, then decoded.
            nestedValue_ = json::Json();
            // With false the nested parser reports failure by its return value instead of
            // throwing. It builds into nestedValue_ by reference, so that member has to outlive
            // it.
            nested_.emplace(nestedValue_, false);
            nestedField_ = pending_;
            // Counts brackets from the list's own onward: for [{}] it goes 1, 2, 1, 0, and 0 ends
            // the list.
            nestedDepth_ = 1;
            return nested_->start_array(size);
        }
        ++depth_;
        return true;
    }
    bool end_array() override { return nested_ ? endNested(true) : (--depth_, true); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Whether an object or array may stand here: inside a value passed over, or under an unknown
    // key; under "type" or a field only the two lists, which are arrays.
    bool valueMayNest(bool isArray) const {
        if (depth_ > 1) {
            return true;
        }
        // Has to come before the test of pending_: "type" is not in the table, so it would
        // otherwise pass for an unknown key.
        if (pendingType_) {
            return false;
        }
        if (pending_ == nullptr) {
            return true;
        }
        const bool isList =
            std::holds_alternative<std::optional<std::vector<WindowTopologyItem>> ControlEventMessage::*>(
                pending_->member) ||
            std::holds_alternative<std::optional<std::vector<RemoteAppSummary>> ControlEventMessage::*>(
                pending_->member);
        return isArray && isList;
    }

    bool endNested(bool isArray) {
        const bool ok = isArray ? nested_->end_array() : nested_->end_object();
        if (--nestedDepth_ > 0) {
            return ok;
        }
        // The nested parser goes before the value it refers to is moved away. With nested_ empty,
        // the next token reaches the outer reader again, and depth_ is still 1 because the list
        // never raised it.
        nested_.reset();
        const json::Json value = std::move(nestedValue_);
        return std::visit([&](auto member) { return readInto(value, event_.*member); }, nestedField_->member);
    }

    bool scalar(const json::Json& value) {
        if (depth_ == 0) {
            return false;
        }
        if (depth_ > 1 || pending_ == nullptr) {
            // Inside a value passed over, or under an unknown key.
            return !(depth_ == 1 && pendingType_);
        }
        return std::visit([&](auto member) { return readInto(value, event_.*member); }, pending_->member);
    }

    ControlEventMessage& event_;
    // Counts open brackets outside gathered lists: 0 around the event, 1 among its own keys, 2 or
    // more inside a value passed over.
    int depth_ = 0;
    bool sawObject_ = false;
    bool haveType_ = false;
    bool pendingType_ = false;
    // Null under "type" and under an unknown key alike; pendingType_ tells the two apart.
    const EventField* pending_ = nullptr;
    json::Json nestedValue_;
    std::optional<nlohmann::detail::json_sax_dom_parser<json::Json>> nested_;
    const EventField* nestedField_ = nullptr;
    int nestedDepth_ = 0;
};

}  // namespace

std::optional<ControlEventMessage> decodeControlEvent(std::string_view text) {
    // Decoded in place, so that the result is not moved field by field.
    std::optional<ControlEventMessage> event(std::in_place);
    EventReader reader(*event);
    // A callback that returns false ends the parse, and parse_error returns false too, so
    // malformed text and refused values both arrive here as false. The strict flag also refuses
    // text after the event.
    const bool parsed = json::Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!parsed || !reader.complete()) {
        return std::nullopt;
    }
    return event;
}

std::optional<std::string> encodeControlEvent(const ControlEventMessage& event) {
    json::JsonWriter writer;
    writer.beginObject();
    writer.key("type").string(event.type);
    for (const EventField& field : kEventFields) {
        std::visit(
            [&](auto member) {
                const auto& value = event.*member;
                // Tests for presence, not for truth: a field that holds false or 0 is still
                // written.
                if (value) {
                    writer.key(field.key);
                    writeEventValue(writer, *value);
                }
            },
            field.member);
    }
    writer.endObject();
    return writer.finish();
}

}  // namespace quorvi::app
