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
#include "tests/TestSupport.h"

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

// A plane of the given raster levels (blocks of 64), zeros elsewhere.
Plane PlaneOf(const std::vector<int16_t>& raster)
{
    const int blocks = int(raster.size() / 64);
    Plane plane{raster, std::vector<int16_t>(raster.size()), std::vector<uint64_t>(size_t(blocks)), blocks};
    for (int i = 0; i < 64; ++i) {
        for (int b = 0; b < blocks; ++b) {
            const int entry = i * blocks + b;
            plane.interleaved[size_t(entry)] = raster[size_t(b) * 64 + platform::prores::kProgressiveScan[i]];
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

// Every run below 64 after every run context, every level up to 64 in
// magnitude after every level context, and the extremes past them (runs
// across whole planes, the largest levels) in one code: the fast coder's
// tables and its general path against the codewords' arithmetic.
TEST(ProResEntropyCoder, FastCoderWritesEveryRunAndLevelInEveryContext)
{
    std::vector<int16_t> levels;  // in scan order across the plane, entry i * blocks + b
    const int blocks = 32;
    const auto runThenLevel = [&](int run, int level) {
        levels.insert(levels.end(), size_t(run), int16_t(0));
        levels.push_back(int16_t(level));
    };
    for (int context = 0; context <= 16; ++context) {
        for (int run = 0; run < 66; ++run) {
            runThenLevel(context, 1);  // sets the run context
            runThenLevel(run, run % 2 ? -1 : 1);
        }
    }
    for (int context = 1; context <= 10; ++context) {
        for (int magnitude = 1; magnitude <= 66; ++magnitude) {
            for (int sign : {1, -1}) {
                runThenLevel(0, context);  // sets the level context
                runThenLevel(0, sign * magnitude);
            }
        }
    }
    for (int level : {-32768, 32767, -16384, 4097, -65, 65}) runThenLevel(1, level);
    // Whole planes of AC zeros between levels: the longest runs.
    std::vector<Plane> planes;
    const int entries = blocks * 63;
    for (size_t from = 0; from < levels.size(); from += size_t(entries)) {
        std::vector<int16_t> raster(size_t(blocks) * 64);
        for (int k = 0; k < entries && from + size_t(k) < levels.size(); ++k) {
            const int entry = blocks + k, i = entry / blocks, b = entry % blocks;
            raster[size_t(b) * 64 + platform::prores::kProgressiveScan[i]] = levels[from + size_t(k)];
        }
        planes.push_back(PlaneOf(raster));
    }
    for (int longest : {1, 2, entries - 1}) {
        std::vector<int16_t> raster(size_t(blocks) * 64);
        raster[size_t(blocks - 1) * 64 + 63] = int16_t(-longest);  // the last entry, after the longest run
        raster[63] = longest == 1 ? int16_t(0) : int16_t(3);
        planes.push_back(PlaneOf(raster));
    }
    for (const Plane& plane : planes) ASSERT_EQ(Coded(plane, false), Coded(plane, true));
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

// The coder's stores on a buffer that ends at an inaccessible page: with
// room for its largest codes it runs unchecked and stores whole words,
// none of which may reach past the buffer.
TEST(ProResEntropyCoder, CoderStoresNothingPastABufferThatEndsAtAGuardPage)
{
    std::mt19937 random(5);
    for (const auto& kind : {std::pair<double, int>{0.5, 70}, {0.2, 30000}, {0.0, 1}}) {
        const Plane plane = RandomPlane(32, kind.first, kind.second, random);
        // A plane's codes start anywhere in a byte: here after three bits.
        std::vector<uint8_t> expected(size_t(plane.blocks) * 64 * 8 + 64);
        BitWriter reference(expected.data(), expected.size());
        reference.put(0x5, 3);
        platform::prores::reference::EncodeDcCoefficients(reference, plane.raster.data(), plane.blocks);
        platform::prores::reference::EncodeAcCoefficients(reference, plane.raster.data(), plane.blocks);
        reference.flush();
        expected.resize(reference.byteCount());
        const platform::prores::InterleavedLevels levels{plane.interleaved.data(), plane.mask.data(), plane.blocks};
        // The room each coder asks for before it runs unchecked, either side.
        for (size_t capacity : {expected.size(), size_t(32 * 8 + 8), size_t(32 * 504 + 8), size_t(32 * 504 + 15),
                                size_t(32 * 504 + 16), size_t(32 * 504 + 24), expected.size() + 64}) {
            GuardedBuffer buffer(capacity, Placement::EndsAtGuard);
            ASSERT_NE(buffer.data(), nullptr);
            BitWriter writer(buffer.data(), capacity);
            writer.put(0x5, 3);
            platform::prores::EncodeDcCoefficients(writer, levels);
            platform::prores::EncodeAcCoefficients(writer, levels);
            writer.flush();
            const size_t kept = std::min(capacity, expected.size());
            EXPECT_EQ(writer.overflowed(), capacity < expected.size()) << capacity;
            ASSERT_EQ(writer.byteCount(), kept) << capacity;
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + ptrdiff_t(kept), buffer.data())) << capacity;
        }
    }
}

}  // namespace
