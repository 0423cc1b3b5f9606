// core/protocol/quorvi.proto states exactly the schema of the codec's descriptor tables.
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/MessageSchema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace quorvi::protocol {
namespace {

// "ListAppsReq" -> "list_apps_req": the oneof field name of a payload member.
std::string snake_case(std::string_view name) {
    // Each upper-case letter except a leading one starts a new word, so a run of capitals would be
    // split into single letters. The casts to unsigned char are needed because isupper and tolower
    // are undefined for negative char values.
    std::string out;
    for (const char c : name) {
        if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out += '_';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Gives the type as it is written in the .proto file. An Enum field must have its enumeration set
// and a Messages field its element, since both are dereferenced here without a check.
std::string proto_type(const FieldDescriptor& field) {
    switch (field.type) {
    case FieldType::UInt32: return "uint32";
    case FieldType::Int32: return "int32";
    case FieldType::Enum: return std::string(field.enumeration->name);
    case FieldType::UInt64: return "uint64";
    case FieldType::Bool: return "bool";
    case FieldType::Float: return "float";
    case FieldType::String: return "string";
    case FieldType::Bytes: return "bytes";
    case FieldType::Messages: return "repeated " + std::string(field.element->name);
    }
    // Reached only for a type outside the cases above; the "?" then makes the comparison with the
    // file fail visibly.
    return "?";
}

// The schema as .proto text: enumerations in order of first use, each message after the
// messages it contains, payload members in field-number order, the envelope last.
std::string render_schema() {
    std::vector<const EnumDescriptor*> enums;
    std::vector<const MessageDescriptor*> messages;
    // The lambda receives itself as a parameter because it cannot call itself by name. It adds a
    // message after walking its fields, which puts contained messages first. Since a message is
    // recorded only at the end, the tables must not contain a message that holds itself, or the
    // recursion would not stop.
    auto visit = [&](auto& self, const MessageDescriptor* message) -> void {
        // A message reached by several paths is listed once. Descriptors are compared by address,
        // so each type must have a single descriptor object.
        if (std::ranges::find(messages, message) != messages.end()) return;
        for (const auto& field : message->fields) {
            if (field.element) self(self, field.element);
            if (field.enumeration && std::ranges::find(enums, field.enumeration) == enums.end()) {
                enums.push_back(field.enumeration);
            }
        }
        messages.push_back(message);
    };
    for (const auto& member : kPayloadMembers) visit(visit, member.message);

    std::ostringstream out;
    out << "syntax = \"proto3\";\npackage quorvi;\n";
    for (const auto* e : enums) {
        out << "enum " << e->name << " {\n";
        for (const auto& v : e->values) out << "  " << v.name << " = " << v.number << ";\n";
        out << "}\n";
    }
    for (const auto* m : messages) {
        out << "message " << m->name << " {\n";
        for (const auto& f : m->fields) {
            out << "  " << proto_type(f) << " " << f.name << " = " << f.number << ";\n";
        }
        out << "}\n";
    }
    // The envelope is spelled out here and not taken from a descriptor table, so a change to its
    // own fields has to be repeated in this text.
    out << "message ControlEnvelope {\n  uint64 seq = 1;\n  oneof payload {\n";
    for (const auto& member : kPayloadMembers) {
        out << "    " << member.message->name << " " << snake_case(member.name) << " = "
            << member.number << ";\n";
    }
    out << "  }\n}\n";
    return out.str();
}

// Comments and white space removed.
std::string normalised(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The comment has to be cut while lines are still separate, because joining them would let
        // it swallow what follows. Without a "//", find returns npos and substr keeps the whole
        // line.
        line = line.substr(0, line.find("//"));
        // Spaces between words go too, so "uint32 pid = 1;" becomes "uint32pid=1;"; both sides are
        // treated alike, so they still compare.
        std::erase_if(line, [](unsigned char c) { return std::isspace(c); });
        out += line;
    }
    return out;
}

// The order of declarations counts, not just their content: moving a message or field in the
// .proto file fails the test. On failure the rendered schema is printed in full, ready to compare
// with the file.
TEST(SchemaFile, ProtoFileMatchesTheDescriptorTables) {
    std::ifstream file(std::string(QUORVI_SOURCE_DIR) + "/core/protocol/quorvi.proto");
    ASSERT_TRUE(file.good());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(normalised(content.str()), normalised(render_schema()))
        << "expected schema:\n" << render_schema();
}

}  // namespace
}  // namespace quorvi::protocol
