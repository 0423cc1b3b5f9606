/*
 * Builds packet files byte by byte and checks what readVideoPacketFile makes of them. fileRecord
 * lays out one packet, joined strings records together, readBack writes the bytes to a temporary
 * file and reads them again, and expectPackets compares the result field by field. The bytes are
 * laid out here by hand, so the reader must agree on a 14-byte big-endian header followed by the
 * unit. Whole records ahead of a bad one are expected back; the bad one and what follows it are
 * not.
 */
#include "tests/app/support/VideoPacketFile.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

namespace quorvi::app::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Highest byte first: 0x0190 in 2 bytes takes shifts 8 and 0 and appends 0x01, then 0x90. The
// shift is signed so that the loop can end below zero.
void putBigEndian(Bytes& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One record of `packet`; `length` in place of its unit's size when given.
Bytes fileRecord(const EncodedVideoPacket& packet, std::optional<std::uint32_t> length = std::nullopt) {
    Bytes out;
    putBigEndian(out, packet.windowID, 4);
    out.push_back(packet.codec);
    out.push_back(packet.flags);
    putBigEndian(out, packet.width, 2);
    putBigEndian(out, packet.height, 2);
    // Only the claimed length changes; the unit's real bytes still follow, so a record can promise
    // more than it holds.
    putBigEndian(out, length.value_or(static_cast<std::uint32_t>(packet.data.size())), 4);
    out.insert(out.end(), packet.data.begin(), packet.data.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

EncodedVideoPacket videoPacket(std::uint32_t windowID, std::uint8_t codec, std::uint8_t flags, std::uint16_t width,
                               std::uint16_t height, Bytes data) {
    EncodedVideoPacket p;
    p.windowID = windowID;
    p.codec = codec;
    p.flags = flags;
    p.width = width;
    p.height = height;
    p.data = std::move(data);
    return p;
}

// Every field's high bit set somewhere, and an empty unit between two others.
const EncodedVideoPacket kFirstRecord = videoPacket(0x80000001, 2, 1, 0xFFFE, 0x0190, {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x10});
const EncodedVideoPacket kEmptyRecord = videoPacket(7, 1, 0, 1280, 800, {});
const EncodedVideoPacket kLastRecord = videoPacket(0x01020304, 1, 0x81, 640, 0x8001, {0x00, 0x00, 0x01, 0x09, 0xF0});

void expectPackets(const std::vector<EncodedVideoPacket>& got, const std::vector<EncodedVideoPacket>& want) {
    // Leaves this helper before an index could run past the shorter list; the calling test carries
    // on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].windowID, want[i].windowID);
        EXPECT_EQ(got[i].codec, want[i].codec);
        EXPECT_EQ(got[i].flags, want[i].flags);
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].height, want[i].height);
        // The record has no field for a timestamp, so it must come back as zero.
        EXPECT_EQ(got[i].timestampUS, 0U);
        EXPECT_EQ(got[i].data, want[i].data);
    }
}

class VideoPacketFileTest : public ::testing::Test {
protected:
    std::vector<EncodedVideoPacket> readBack(const Bytes& bytes) {
        const auto path = dir_ / "video.packets";
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the read. trunc drops what an earlier call in the same test wrote.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return readVideoPacketFile(path);
    }

private:
    quorvi::test::TempDir dir_;
};

TEST_F(VideoPacketFileTest, ReadsEveryWholeRecordAsStored) {
    expectPackets(readBack(joined({fileRecord(kFirstRecord), fileRecord(kEmptyRecord), fileRecord(kLastRecord)})), {kFirstRecord, kEmptyRecord, kLastRecord});
    expectPackets(readBack({}), {});
}

TEST_F(VideoPacketFileTest, StopsAtATruncatedRecord) {
    const Bytes whole = joined({fileRecord(kFirstRecord), fileRecord(kLastRecord)});
    const Bytes next = fileRecord(kLastRecord);
    // The header takes 4 + 1 + 1 + 2 + 2 + 4 = 14 bytes: 9 end inside the height, 14 end just
    // before the unit, and the last case claims 1000 bytes but has 7.
    const struct {
        const char* name;
        Bytes tail;
    } tails[] = {
        {"part of a header", Bytes(next.begin(), next.begin() + 9)},
        {"a header without its unit", Bytes(next.begin(), next.begin() + 14)},
        {"part of the unit", Bytes(next.begin(), next.end() - 1)},
        {"a length past the file's end", fileRecord(kFirstRecord, 1000)},
    };
    for (const auto& [name, tail] : tails) {
        SCOPED_TRACE(name);
        expectPackets(readBack(joined({whole, tail})), {kFirstRecord, kLastRecord});
    }
}

// The file holds every byte the length claims: only the limit stops it.
TEST_F(VideoPacketFileTest, EndsAtAUnitLongerThanTheLimit) {
    const EncodedVideoPacket atLimit = videoPacket(3, 1, 1, 640, 400, Bytes(kMaxVideoPacketFileUnit, 0x5A));
    expectPackets(readBack(joined({fileRecord(kFirstRecord), fileRecord(atLimit), fileRecord(kLastRecord)})), {kFirstRecord, atLimit, kLastRecord});

    // One byte over the limit ends the reading: the whole record after it is not returned either.
    const EncodedVideoPacket pastLimit = videoPacket(3, 1, 1, 640, 400, Bytes(kMaxVideoPacketFileUnit + 1, 0x5A));
    expectPackets(readBack(joined({fileRecord(kFirstRecord), fileRecord(pastLimit), fileRecord(kLastRecord)})), {kFirstRecord});
    // The largest length a record can claim, and nothing behind it.
    expectPackets(readBack(joined({fileRecord(kFirstRecord), fileRecord(kLastRecord, 0xFFFFFFFF)})), {kFirstRecord});
}

}  // namespace
}  // namespace quorvi::app::testing
