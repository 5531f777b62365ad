#include "platform/ProRes/ProResEntropy.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ProRes/ProResTables.h"

namespace platform {
namespace prores {

namespace {

struct Codebook {
    int riceOrder;
    int expOrder;
    int switchBits;  // Rice prefixes shorter than this stay Rice codes
};

inline Codebook Unpack(uint8_t codebook)
{
    return {codebook >> 5, (codebook >> 2) & 7, (codebook & 3) + 1};
}

inline int HighestBit(uint32_t value)
{
    return 31 - __builtin_clz(value);
}

// The codeword as the value of its bits (leading zeros implied) and its
// length, which may be more than 32.
inline void Codeword(uint8_t codebook, uint32_t value, uint32_t* bits, int* length)
{
    const Codebook code = Unpack(codebook);
    const uint32_t switchValue = uint32_t(code.switchBits) << code.riceOrder;
    if (value < switchValue) {
        // Rice: the quotient in unary (zeros, then a one), the remainder in riceOrder bits.
        const int quotient = int(value >> code.riceOrder);
        *bits = (1u << code.riceOrder) | (value & ((1u << code.riceOrder) - 1));
        *length = quotient + 1 + code.riceOrder;
        return;
    }
    // Exp-Golomb of order expOrder for what is left over the Rice range,
    // its prefix lengthened by the Rice range's switchBits zeros.
    const uint32_t rest = value - switchValue + (1u << code.expOrder);
    const int exponent = HighestBit(rest);
    *bits = rest;
    *length = (exponent - code.expOrder + code.switchBits) + exponent + 1;
}

// Into a BitWriter or UncheckedBits.
template <typename Writer>
inline void PutCodewordTo(Writer& writer, uint8_t codebook, uint32_t value)
{
    uint32_t bits = 0;
    int length = 0;
    Codeword(codebook, value, &bits, &length);
    if (length > 32) {
        int zeros = length - 32;
        for (; zeros > 32; zeros -= 32) writer.put(0, 32);
        writer.put(0, zeros);
        length = 32;
    }
    writer.put(bits, length);
}

inline void PutCodeword(BitWriter& writer, uint8_t codebook, uint32_t value)
{
    PutCodewordTo(writer, codebook, value);
}

inline uint8_t RunCodebook(int previousRun)
{
    return kRunCodebooks[std::min(previousRun, 15)];
}
inline uint8_t LevelCodebook(int previousLevel)
{
    return kLevelCodebooks[std::min(previousLevel, 9)];
}

// One DC difference, its sign told relative to the previous difference's
// sign; returns the code, the next difference's context.
template <typename Writer>
inline uint32_t PutDcDifference(Writer& writer, int difference, uint32_t previousCode, bool* negative)
{
    uint32_t code = 0;
    if (difference != 0) {
        const bool isNegative = difference < 0;
        const uint32_t magnitude = uint32_t(std::abs(difference));
        code = isNegative != *negative ? magnitude * 2 - 1 : magnitude * 2;
        *negative = isNegative;
    } else {
        *negative = false;
    }
    PutCodewordTo(writer, kDcCodebooks[std::min(previousCode, 6u)], code);
    return code;
}

// The codewords of the small runs and levels of every context, as
// (bits << 6) | length, or 0 where a codeword is longer than 26 bits.
struct RunLevelTables {
    uint32_t run[16][64];    // by the previous run (at most 15) and the run
    uint32_t level[10][64];  // by the previous level (at most 9) and the magnitude less 1
    RunLevelTables()
    {
        const auto entry = [](uint8_t codebook, uint32_t value) {
            uint32_t bits = 0;
            int length = 0;
            Codeword(codebook, value, &bits, &length);
            return length <= 26 ? (bits << 6) | uint32_t(length) : 0u;
        };
        for (int context = 0; context < 16; ++context) {
            for (uint32_t value = 0; value < 64; ++value) run[context][value] = entry(RunCodebook(context), value);
        }
        for (int context = 0; context < 10; ++context) {
            for (uint32_t value = 0; value < 64; ++value) level[context][value] = entry(LevelCodebook(context), value);
        }
    }
};
const RunLevelTables kRunLevelTables;

// One level with the run of zeros before it.
template <typename Writer>
inline void PutRunLevelTo(Writer& writer, int run, int level, int* previousRun, int* previousLevel)
{
    const int magnitude = std::abs(level);
    const uint32_t runEntry = run < 64 ? kRunLevelTables.run[std::min(*previousRun, 15)][run] : 0;
    const uint32_t levelEntry = magnitude <= 64 ? kRunLevelTables.level[std::min(*previousLevel, 9)][magnitude - 1] : 0;
    const int runLength = int(runEntry & 63);
    const int levelLength = int(levelEntry & 63);
    if (runEntry != 0 && levelEntry != 0 && runLength + levelLength < 32) {
        writer.put(((runEntry >> 6) << (levelLength + 1)) | ((levelEntry >> 6) << 1) | (level < 0 ? 1u : 0u),
                   runLength + levelLength + 1);
    } else {
        PutCodewordTo(writer, RunCodebook(*previousRun), uint32_t(run));
        PutCodewordTo(writer, LevelCodebook(*previousLevel), uint32_t(magnitude - 1));
        writer.put(level < 0 ? 1 : 0, 1);
    }
    *previousRun = run;
    *previousLevel = magnitude;
}

inline void PutRunLevel(BitWriter& writer, int run, int level, int* previousRun, int* previousLevel)
{
    PutRunLevelTo(writer, run, level, previousRun, previousLevel);
}

}  // namespace

int CodewordLength(uint8_t codebook, uint32_t value)
{
    uint32_t bits = 0;
    int length = 0;
    Codeword(codebook, value, &bits, &length);
    return length;
}

void WriteCodeword(BitWriter& writer, uint8_t codebook, uint32_t value)
{
    PutCodeword(writer, codebook, value);
}

namespace reference {

void EncodeDcCoefficients(BitWriter& writer, const int16_t* levels, int blocks)
{
    int previous = levels[0];
    PutCodeword(writer, kFirstDcCodebook, SignedCode(previous));
    uint32_t code = 5;
    bool negative = false;
    for (int block = 1; block < blocks; ++block) {
        const int dc = levels[block * 64];
        code = PutDcDifference(writer, dc - previous, code, &negative);
        previous = dc;
    }
}

void EncodeAcCoefficients(BitWriter& writer, const int16_t* levels, int blocks)
{
    int previousRun = kInitialRunContext, previousLevel = kInitialLevelContext;
    int run = 0;
    for (int position = 1; position < 64; ++position) {
        for (int block = 0; block < blocks; ++block) {
            const int level = levels[block * 64 + kProgressiveScan[position]];
            if (level == 0) {
                ++run;
                continue;
            }
            PutRunLevel(writer, run, level, &previousRun, &previousLevel);
            run = 0;
        }
    }
}

}  // namespace reference

namespace {

template <typename Writer>
void EncodeDcWith(Writer& writer, const InterleavedLevels& plane)
{
    int previous = plane.levels[0];
    PutCodewordTo(writer, kFirstDcCodebook, SignedCode(previous));
    uint32_t code = 5;
    bool negative = false;
    for (int block = 1; block < plane.blocks; ++block) {
        const int dc = plane.levels[block];
        code = PutDcDifference(writer, dc - previous, code, &negative);
        previous = dc;
    }
}

// The most bytes of a plane's DC codes: under 64 bits a block.
size_t MostDcBytes(int blocks)
{
    return size_t(blocks) * 8;
}

// The most bytes a plane's AC codes can take: per coefficient a run's code
// (at most 64 zeros) and a level's (below 2^16) with its sign, under 64 bits.
size_t MostAcBytes(int blocks)
{
    return size_t(blocks) * 63 * 8;
}

template <typename Writer>
void EncodeAcWith(Writer& writer, const InterleavedLevels& plane)
{
    int previousRun = kInitialRunContext, previousLevel = kInitialLevelContext;
    // A plane has 2 to 32 blocks: the DC entries all lie in the first word.
    const int words = plane.blocks;  // blocks * 64 entries, 64 a word
    int last = plane.blocks - 1;     // the entry before the first AC one
    for (int word = 0; word < words; ++word) {
        uint64_t bits = plane.mask[word];
        if (word == 0) bits &= ~uint64_t(0) << plane.blocks;
        while (bits) {
            const int entry = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            PutRunLevelTo(writer, entry - last - 1, plane.levels[entry], &previousRun, &previousLevel);
            last = entry;
        }
    }
}

}  // namespace

// Where the writer has room for the most a plane can take, the coders run
// unchecked; near the end of the buffer, through the writer's checks.
void EncodeDcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    if (writer.room() >= MostDcBytes(plane.blocks) + 8) {
        UncheckedBits unchecked(writer);
        EncodeDcWith(unchecked, plane);
        return;
    }
    EncodeDcWith(writer, plane);
}

void EncodeAcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    if (writer.room() >= MostAcBytes(plane.blocks) + 8) {
        UncheckedBits unchecked(writer);
        EncodeAcWith(unchecked, plane);
        return;
    }
    EncodeAcWith(writer, plane);
}

}  // namespace prores
}  // namespace platform
