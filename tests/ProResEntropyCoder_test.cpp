// The fast entropy coder of a slice plane writes the reference coder's bits,
// for planes of small and of large runs and levels (the long codewords take
// the coder's general path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/ProRes/ProResEntropy.h"
#include "platform/ProRes/ProResTables.h"

namespace {

using platform::prores::BitWriter;

struct Plane {
    std::vector<int16_t> raster;       // blocks of 64 levels, raster order
    std::vector<int16_t> interleaved;  // entry i * blocks + b: scan position i of block b
    std::vector<uint64_t> mask;
    int blocks;
};

// Levels zero with probability `zeros`, else up to `largest` in magnitude.
Plane RandomPlane(int blocks, double zeros, int largest, std::mt19937& random)
{
    Plane plane{std::vector<int16_t>(size_t(blocks) * 64), std::vector<int16_t>(size_t(blocks) * 64),
                std::vector<uint64_t>(size_t(blocks)), blocks};
    std::bernoulli_distribution zero(zeros);
    std::uniform_int_distribution<int> magnitude(1, largest);
    for (int16_t& level : plane.raster) {
        level = zero(random) ? 0 : static_cast<int16_t>(random() & 1 ? magnitude(random) : -magnitude(random));
    }
    for (int i = 0; i < 64; ++i) {
        for (int b = 0; b < blocks; ++b) {
            const int entry = i * blocks + b;
            plane.interleaved[size_t(entry)] = plane.raster[size_t(b) * 64 + platform::prores::kProgressiveScan[i]];
            if (plane.interleaved[size_t(entry)] != 0) plane.mask[size_t(entry / 64)] |= uint64_t(1) << (entry % 64);
        }
    }
    return plane;
}

std::vector<uint8_t> Coded(const Plane& plane, bool fast)
{
    std::vector<uint8_t> bytes(size_t(plane.blocks) * 64 * 8 + 64);
    BitWriter writer(bytes.data(), bytes.size());
    if (fast) {
        const platform::prores::InterleavedLevels levels{plane.interleaved.data(), plane.mask.data(), plane.blocks};
        platform::prores::EncodeDcCoefficients(writer, levels);
        platform::prores::EncodeAcCoefficients(writer, levels);
    } else {
        platform::prores::reference::EncodeDcCoefficients(writer, plane.raster.data(), plane.blocks);
        platform::prores::reference::EncodeAcCoefficients(writer, plane.raster.data(), plane.blocks);
    }
    writer.flush();
    EXPECT_FALSE(writer.overflowed());
    bytes.resize(writer.byteCount());
    return bytes;
}

TEST(ProResEntropyCoder, FastCoderWritesTheReferenceBits)
{
    std::mt19937 random(366);
    const struct {
        double zeros;
        int largest;
    } kinds[] = {{0.95, 3}, {0.7, 12}, {0.5, 70}, {0.99, 2000}, {0.0, 1}, {1.0, 1}, {0.2, 30000}};
    for (const auto& kind : kinds) {
        for (int blocks : {2, 4, 8, 16, 24, 32}) {
            for (int round = 0; round < 20; ++round) {
                const Plane plane = RandomPlane(blocks, kind.zeros, kind.largest, random);
                ASSERT_EQ(Coded(plane, false), Coded(plane, true))
                    << blocks << " blocks, zeros " << kind.zeros << ", levels up to " << kind.largest;
            }
        }
    }
}

// Whole 8-byte stores near the end of the buffer: the writer keeps to the
// buffer and reports what it dropped.
TEST(ProResEntropyCoder, BitWriterStopsAtTheEndOfItsBuffer)
{
    for (size_t capacity : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(17)}) {
        std::vector<uint8_t> bytes(capacity + 8, 0xAA);
        BitWriter writer(bytes.data(), capacity);
        for (int k = 0; k < 40; ++k) writer.put(0x12345u + uint32_t(k), 20);
        writer.flush();
        EXPECT_TRUE(writer.overflowed());
        EXPECT_EQ(writer.byteCount(), capacity);
        for (size_t k = capacity; k < bytes.size(); ++k) EXPECT_EQ(bytes[k], 0xAA) << capacity;
    }
}

// In a buffer of any size the coder writes the reference's bytes as far as
// they fit, and nothing past the buffer: with room to spare it runs
// unchecked, near the end through the writer's checks.
TEST(ProResEntropyCoder, CoderKeepsToBuffersOfEverySize)
{
    std::mt19937 random(21);
    for (const auto& kind : {std::pair<double, int>{0.5, 70}, {0.2, 30000}}) {
        const Plane plane = RandomPlane(32, kind.first, kind.second, random);
        const std::vector<uint8_t> expected = Coded(plane, false);
        const platform::prores::InterleavedLevels levels{plane.interleaved.data(), plane.mask.data(), plane.blocks};
        std::vector<size_t> capacities = {0, 1, 9, expected.size() / 2};
        for (size_t near = expected.size() - 9; near <= expected.size() + 9; ++near) capacities.push_back(near);
        for (size_t capacity = 32 * 504; capacity <= 32 * 520; capacity += 7) capacities.push_back(capacity);
        for (size_t capacity : capacities) {
            std::vector<uint8_t> bytes(capacity + 16, 0xAA);
            BitWriter writer(bytes.data(), capacity);
            platform::prores::EncodeDcCoefficients(writer, levels);
            platform::prores::EncodeAcCoefficients(writer, levels);
            writer.flush();
            const size_t kept = std::min(capacity, expected.size());
            EXPECT_EQ(writer.overflowed(), capacity < expected.size()) << capacity;
            EXPECT_EQ(writer.byteCount(), kept) << capacity;
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + ptrdiff_t(kept), bytes.begin())) << capacity;
            for (size_t k = capacity; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0xAA) << capacity;
        }
    }
}

}  // namespace
