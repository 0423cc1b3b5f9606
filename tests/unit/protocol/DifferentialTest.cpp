// Differential test against Google's protobuf runtime (python3-protobuf with the module protoc
// generates from core/protocol/quorvi.proto): random envelopes that we encode must decode there
// to the same values and re-encode to the same bytes, and the reverse. Left out on purpose:
// negative zero floats (we do not write them, protobuf does), NaN payloads other than the
// canonical one, unknown fields (protobuf keeps and re-sends them, we drop them).
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/MessageSchema.hpp"
#include "core/protocol/TextFormat.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace quorvi::protocol {
namespace {

using nlohmann::json;

// Envelopes per direction; the oracle's summary must name the same number.
constexpr int kCases = 3000;

// ---- Canonical form (see protobuf_oracle.py) -----------------------------------------------

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The field of message m that f describes. The cast is unchecked, so T must be the C++ type that
// goes with f.type; the callers choose it in a switch on that type.
template <class T> T& at(const FieldDescriptor& f, void* m) { return *static_cast<T*>(f.in(m)); }
template <class T> const T& at(const FieldDescriptor& f, const void* m) {
    return *static_cast<const T*>(f.in(m));
}

// Turns a message into JSON by walking its descriptor. Each field gets a key even when it holds
// its default, so a field left out of the encoding and one set to its default compare equal.
json canonical(const MessageDescriptor& d, const void* m) {
    json out = json::object();
    for (const auto& f : d.fields) {
        json& v = out[std::string(f.name)];
        switch (f.type) {
        case FieldType::UInt32: v = at<std::uint32_t>(f, m); break;
        case FieldType::Int32:
        case FieldType::Enum: v = f.int32_in(m); break;
        case FieldType::UInt64: v = at<std::uint64_t>(f, m); break;
        case FieldType::Bool: v = at<bool>(f, m); break;
        // The bits in hex, so 1.0f becomes "3f800000": nothing is rounded, and NaN, which JSON
        // numbers cannot express, still compares. Eight digits and the final NUL fill the buffer.
        case FieldType::Float: {
            char buf[9];
            std::snprintf(buf, sizeof buf, "%08x", std::bit_cast<std::uint32_t>(at<float>(f, m)));
            v = buf;
            break;
        }
        case FieldType::String: v = at<std::string>(f, m); break;
        case FieldType::Bytes: v = to_hex(at<std::vector<std::uint8_t>>(f, m)); break;
        // The list is reached through f.list, as its element type is unknown here; the elements
        // recurse with their own descriptor. An empty list gives [] and not null.
        case FieldType::Messages: {
            v = json::array();
            const void* list = f.in(m);
            for (std::size_t i = 0; i < f.list.size(list); ++i) {
                v.push_back(canonical(*f.element, f.list.at(list, i)));
            }
            break;
        }
        }
    }
    return out;
}

// An envelope without a payload has no member descriptor and is written as member 0 with a null
// message.
json canonical(const ControlEnvelope& env) {
    const PayloadMember* member = payload_member(env.payload);
    json message = nullptr;
    if (member) message = canonical(*member->message, payload_message(env.payload));
    return {{"seq", env.seq}, {"member", member ? member->number : 0}, {"message", message}};
}

// ---- Random envelopes ----------------------------------------------------------------------

class RandomEnvelopes {
public:
    explicit RandomEnvelopes(std::uint64_t seed) : rng_(seed) {}

    // About a fifth of the envelopes keep the default seq and 3 in 100 have no payload. The + 1
    // steps over alternative 0, which has no entry in kPayloadMembers.
    ControlEnvelope next() {
        ControlEnvelope env;
        if (chance(0.8)) env.seq = number(64);
        if (chance(0.97)) {
            const std::size_t index = pick(kPayloadMemberCount) + 1;
            fill_member(env.payload, index);
        }
        return env;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // Values of every size class, so that every varint length occurs.
    std::uint64_t number(int bits) {
        // A shift by 64 would be undefined, so the full mask is a case of its own. 127 is the
        // largest one-byte varint, 128 the smallest of two bytes, and the mask takes the most: 5
        // bytes for 32 bits, 10 for 64.
        const std::uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        switch (pick(5)) {
        case 0: return 1;
        case 1: return 127;
        case 2: return 128;
        case 3: return mask;
        // The shift binds tighter than the mask. Shifting by 0 to 63 spreads the values over all
        // magnitudes, where plain random numbers would nearly all be long.
        default: return rng_() >> pick(64) & mask;
        }
    }

    float random_float() {
        const auto bits = static_cast<std::uint32_t>(rng_());
        if (bits == 0x80000000u) return 1.0f;  // negative zero is not written by design
        const float f = std::bit_cast<float>(bits);
        return std::isnan(f) ? std::bit_cast<float>(0x7fc00000u) : f;
    }

    std::string random_text() {
        // A range is picked first and a code point in it second, so sequences of one to four bytes
        // all occur often. The gap from 0xd800 to 0xdfff leaves out the surrogates, which UTF-8
        // does not allow and json::dump would throw on.
        static constexpr std::pair<char32_t, char32_t> kRanges[] = {
            {0x20, 0x7e}, {0x00, 0x1f}, {0xa0, 0x7ff}, {0x800, 0xd7ff}, {0xe000, 0xffff}, {0x10000, 0x10ffff}};
        std::string out;
        for (std::size_t i = 0, n = pick(13); i < n; ++i) {
            const auto [low, high] = kRanges[pick(std::size(kRanges))];
            const char32_t c = std::uniform_int_distribution<char32_t>(low, high)(rng_);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xc0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3f));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xe0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (c & 0x3f));
            } else {
                out += static_cast<char>(0xf0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (c & 0x3f));
            }
        }
        return out;
    }

    void fill(const MessageDescriptor& d, void* m, int depth) {
        for (const auto& f : d.fields) {
            if (chance(0.3)) continue;
            switch (f.type) {
            case FieldType::UInt32: at<std::uint32_t>(f, m) = static_cast<std::uint32_t>(number(32)); break;
            case FieldType::Int32:
            case FieldType::Enum:
                // Seven enums in ten get a small number from -1 to 7; the rest, and each Int32,
                // take any 32 bits, negative values included.
                f.set_int32(m, f.type == FieldType::Enum && chance(0.7)
                                   ? static_cast<std::int32_t>(pick(9)) - 1
                                   : static_cast<std::int32_t>(static_cast<std::uint32_t>(rng_())));
                break;
            case FieldType::UInt64: at<std::uint64_t>(f, m) = number(64); break;
            case FieldType::Bool: at<bool>(f, m) = chance(0.5); break;
            case FieldType::Float: at<float>(f, m) = random_float(); break;
            case FieldType::String: at<std::string>(f, m) = random_text(); break;
            case FieldType::Bytes: {
                auto& bytes = at<std::vector<std::uint8_t>>(f, m);
                bytes.resize(pick(21));
                for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
                break;
            }
            case FieldType::Messages:
                // Up to three elements at the first two levels, then at most one, which keeps
                // nested lists small. The pointer from append is used up before the next append,
                // so growth of the list cannot leave it dangling.
                for (std::size_t i = 0, n = pick(depth < 2 ? 4 : 2); i < n; ++i) {
                    fill(*f.element, f.list.append(f.in(m)), depth + 1);
                }
                break;
            }
        }
    }

    // Turns the runtime index into the compile-time one that emplace needs, by trying I = 1, 2 and
    // so on. Entry I - 1 of kPayloadMembers must describe alternative I, since fill writes through
    // an untyped pointer. An index past the end changes nothing.
    template <std::size_t I = 1>
    void fill_member(Payload& payload, std::size_t index) {
        if constexpr (I < std::variant_size_v<Payload>) {
            if (index != I) return fill_member<I + 1>(payload, index);
            auto& message = payload.emplace<I>();
            fill(*kPayloadMembers[I - 1].message, &message, 0);
        }
    }

    std::mt19937_64 rng_;
};

// ---- Running the oracle --------------------------------------------------------------------

class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("quorvi-differential-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the oracle with `args`; returns its exit status and output.
    std::pair<int, std::string> oracle(const std::string& args) {
        // args goes into a shell command unquoted, so a path in it must hold no spaces or shell
        // characters. With 2>&1 a Python traceback lands in the output that the tests print on
        // failure.
        const std::string command = std::string("/usr/bin/python3 ") + QUORVI_SOURCE_DIR +
                                    "/tests/unit/protocol/protobuf_oracle.py --pb-dir " +
                                    QUORVI_BINARY_DIR + "/tests/protobuf_python " + args + " 2>&1";
        auto result = testsupport::run_command_within({"/bin/sh", "-c", command}, "the protobuf oracle to end");
        return {result.status, std::move(result.output)};
    }

    std::filesystem::path dir_;
};

TEST_F(Differential, OurEncodingsDecodeAlikeInProtobuf) {
    const auto path = dir_ / "ours.jsonl";
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // oracle reads it.
        std::ofstream out(path);
        RandomEnvelopes random(20261216);
        for (int i = 0; i < kCases; ++i) {
            const ControlEnvelope env = random.next();
            auto frame = encode_control(env);
            ASSERT_TRUE(frame.has_value());
            // One case per line: dump() writes no line breaks and escapes those in strings.
            // subspan(4) drops the four bytes in front of the payload.
            out << json{{"hex", to_hex(frame->span().subspan(4))}, {"value", canonical(env)}}.dump()
                << '\n';
        }
    }
    const auto [status, output] = oracle("check " + path.string());
    EXPECT_EQ(status, 0) << output;
    // The exit status alone would not show that every case was read; the summary must say "3000 of
    // 3000 cases agree".
    EXPECT_NE(output.find(fmt::format("{0} of {0} cases agree", kCases)), std::string::npos) << output;
}

TEST_F(Differential, ProtobufEncodingsDecodeAlikeInOurs) {
    const auto path = dir_ / "protobuf.jsonl";
    const auto [status, output] = oracle("generate " + std::to_string(kCases) + " 1216 " + path.string());
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        const json c = json::parse(line);
        const auto bytes = from_hex(c["hex"].get<std::string>());
        auto decoded = decode_control_payload(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string() << " for " << c["hex"];
        EXPECT_EQ(canonical(*decoded), c["value"]) << "case " << count << ": " << to_text(*decoded);
        auto frame = encode_control(*decoded);
        ASSERT_TRUE(frame.has_value());
        // Equal values can have several encodings, such as another field order, so the bytes are
        // compared as well.
        EXPECT_EQ(to_hex(frame->span().subspan(4)), c["hex"].get<std::string>()) << "case " << count;
    }
    // A missing or short file just ends the loop early; the count shows it.
    EXPECT_EQ(count, kCases);
}

}  // namespace
}  // namespace quorvi::protocol
