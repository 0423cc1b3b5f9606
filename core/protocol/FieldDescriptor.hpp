#pragma once

// Descriptor tables of the control messages. One constant table per message names its fields
// (number, name, type, where the value lives in the struct); the generic codec, the encoded-length
// computation and the textual form are driven by these tables alone, so adding a field to a
// message is one line in MessageSchema.hpp.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvi::protocol {

enum class FieldType : std::uint8_t {
    UInt32,
    Int32,
    Enum,  // coded as int32
    UInt64,
    Bool,
    Float,
    String,
    Bytes,
    Messages,  // repeated message
};

struct EnumValue {
    std::int32_t number;
    std::string_view name;
};

struct EnumDescriptor {
    std::string_view name;
    std::span<const EnumValue> values;

    // The name of a number, or an empty view when the number has none.
    constexpr std::string_view name_of(std::int32_t number) const {
        for (const auto& v : values) {
            if (v.number == number) return v.name;
        }
        return {};
    }
};

struct MessageDescriptor;

// Type-erased access to a std::vector of messages.
struct ListOps {
    std::size_t (*size)(const void* list) = nullptr;
    const void* (*at)(const void* list, std::size_t index) = nullptr;
    void* (*append)(void* list) = nullptr;  // appends a default element and returns it
    std::size_t element_size = 0;           // bytes of one element in the list's storage
};

struct FieldDescriptor {
    std::uint32_t number;
    std::string_view name;
    FieldType type;
    void* (*member)(void* message);                  // the field's storage in a message
    const EnumDescriptor* enumeration = nullptr;     // FieldType::Enum
    const MessageDescriptor* element = nullptr;      // FieldType::Messages
    ListOps list{};                                  // FieldType::Messages
    bool redacted = false;                           // the textual form hides the value

    void* in(void* message) const { return member(message); }
    const void* in(const void* message) const { return member(const_cast<void*>(message)); }

    // The value of an Int32 or Enum field. The bytes are copied: an enumeration must not be
    // accessed through an int32 reference, which the optimiser assumes never aliases it.
    std::int32_t int32_in(const void* message) const {
        std::int32_t value;
        std::memcpy(&value, in(message), sizeof value);
        return value;
    }
    void set_int32(void* message, std::int32_t value) const {
        std::memcpy(in(message), &value, sizeof value);
    }
};

struct MessageDescriptor {
    std::string_view name;
    // Ordered by field number; field k (from 1) is at index k - 1 (checked by make_message).
    std::span<const FieldDescriptor> fields;

    constexpr const FieldDescriptor* find(std::uint64_t number) const {
        return number >= 1 && number <= fields.size() ? &fields[number - 1] : nullptr;
    }
};

// Specialised for each message and enumeration in MessageSchema.hpp.
template <class T> struct Schema;

template <class T>
concept ProtocolMessage = requires {
    { Schema<T>::descriptor } -> std::convertible_to<const MessageDescriptor&>;
};

namespace schema_detail {

template <class T> struct MemberOf;
template <class C, class M> struct MemberOf<M C::*> {
    using Class = C;
    using Type = M;
};

template <class T> struct IsVector : std::false_type {};
template <class E> struct IsVector<std::vector<E>> : std::true_type {};

template <auto Member> void* access(void* message) {
    using Class = typename MemberOf<decltype(Member)>::Class;
    return &(static_cast<Class*>(message)->*Member);
}

template <class E> std::size_t list_size(const void* list) {
    return static_cast<const std::vector<E>*>(list)->size();
}
template <class E> const void* list_at(const void* list, std::size_t index) {
    return &(*static_cast<const std::vector<E>*>(list))[index];
}
template <class E> void* list_append(void* list) {
    return &static_cast<std::vector<E>*>(list)->emplace_back();
}

}  // namespace schema_detail

// One table row: the field type follows from the member's C++ type.
template <auto Member>
constexpr FieldDescriptor field(std::uint32_t number, std::string_view name, bool redacted = false) {
    using T = typename schema_detail::MemberOf<decltype(Member)>::Type;
    FieldDescriptor f{number, name, FieldType::UInt32, &schema_detail::access<Member>};
    f.redacted = redacted;
    if constexpr (std::is_same_v<T, std::uint32_t>) {
        f.type = FieldType::UInt32;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        f.type = FieldType::Int32;
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(std::is_same_v<std::underlying_type_t<T>, std::int32_t>);
        f.type = FieldType::Enum;
        f.enumeration = &Schema<T>::descriptor;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        f.type = FieldType::UInt64;
    } else if constexpr (std::is_same_v<T, bool>) {
        f.type = FieldType::Bool;
    } else if constexpr (std::is_same_v<T, float>) {
        f.type = FieldType::Float;
    } else if constexpr (std::is_same_v<T, std::string>) {
        f.type = FieldType::String;
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        f.type = FieldType::Bytes;
    } else {
        static_assert(schema_detail::IsVector<T>::value, "unsupported field type");
        using E = typename T::value_type;
        f.type = FieldType::Messages;
        f.element = &Schema<E>::descriptor;
        f.list = {&schema_detail::list_size<E>, &schema_detail::list_at<E>,
                  &schema_detail::list_append<E>, sizeof(E)};
    }
    return f;
}

// A message's table; refuses (at compile time) fields out of number order or with gaps.
consteval MessageDescriptor make_message(std::string_view name,
                                         std::span<const FieldDescriptor> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].number != i + 1) throw "fields must be numbered 1, 2, 3, ... in order";
    }
    return {name, fields};
}

}  // namespace quorvi::protocol
