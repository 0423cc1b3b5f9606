// The receive buffer of a stream: memory in proportion to the data it holds, bytes in order.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/transport/quic/RecvBuffer.hpp"

namespace quorvi::quic::detail {
namespace {

std::vector<std::uint8_t> numbered(std::size_t size, std::size_t from = 0) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>((from + i) * 7 + (from + i) / 251);
    return v;
}

class RecvBufferTest : public ::testing::TestWithParam<std::size_t> {};

// A stream holding a few bytes holds a small block; a large one at most twice its data.
TEST_P(RecvBufferTest, HoldsMemoryInProportionToItsData) {
    const std::size_t size = GetParam();
    BufferPool pool(4);
    RecvBuffer buffer(pool);
    const auto data = numbered(size);
    // In pieces of one datagram's payload, as they arrive.
    for (std::size_t off = 0; off < size; off += 1150) {
        buffer.append(data.data() + off, std::min<std::size_t>(1150, size - off));
    }
    EXPECT_EQ(buffer.size(), size);
    EXPECT_LE(buffer.capacity(), std::max<std::size_t>(RecvBuffer::kFirstBlockSize, 2 * size));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(buffer.read(out.data(), out.size()), size);
    EXPECT_EQ(out, data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecvBufferTest, ::testing::Values(1, 1000, 5000, 70'000, 1'000'000),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(RecvBufferOrderTest, ReadsBackInOrderAcrossBlocksAndPutBackBytes) {
    BufferPool pool(4);
    RecvBuffer buffer(pool);
    const auto data = numbered(600'000);
    std::vector<std::uint8_t> out;
    std::size_t appended = 0, piece = 1;
    while (out.size() < data.size()) {
        const std::size_t n = std::min(piece, data.size() - appended);
        buffer.append(data.data() + appended, n);
        appended += n;
        // Take some, put part of it back (a cancelled read), take again.
        std::vector<std::uint8_t> taken(piece * 2 / 3 + 1);
        const std::size_t got = buffer.read(taken.data(), taken.size());
        const std::size_t back = got / 2;
        buffer.prepend(taken.data() + got - back, back);
        out.insert(out.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(got - back));
        if (appended == data.size()) {
            std::vector<std::uint8_t> rest(buffer.size());
            EXPECT_EQ(buffer.read(rest.data(), rest.size()), rest.size());
            out.insert(out.end(), rest.begin(), rest.end());
        }
        piece = piece * 5 % 90'001 + 1;
    }
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace quorvi::quic::detail
