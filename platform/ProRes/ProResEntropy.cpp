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
    int switchBits;   // Rice prefixes shorter than this stay Rice codes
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

inline void PutCodeword(BitWriter& writer, uint8_t codebook, uint32_t value)
{
    uint32_t bits = 0;
    int length = 0;
    Codeword(codebook, value, &bits, &length);
    if (length > 32) {
        writer.putZeros(length - 32);
        length = 32;
    }
    writer.put(bits, length);
}

inline uint8_t RunCodebook(int previousRun) { return kRunCodebooks[std::min(previousRun, 15)]; }
inline uint8_t LevelCodebook(int previousLevel) { return kLevelCodebooks[std::min(previousLevel, 9)]; }

// One DC difference, its sign told relative to the previous difference's
// sign; returns the code, the next difference's context.
inline uint32_t PutDcDifference(BitWriter& writer, int difference, uint32_t previousCode, bool* negative)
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
    PutCodeword(writer, kDcCodebooks[std::min(previousCode, 6u)], code);
    return code;
}

inline void PutRunLevel(BitWriter& writer, int run, int level, int* previousRun, int* previousLevel)
{
    const int magnitude = std::abs(level);
    PutCodeword(writer, RunCodebook(*previousRun), uint32_t(run));
    PutCodeword(writer, LevelCodebook(*previousLevel), uint32_t(magnitude - 1));
    writer.put(level < 0 ? 1 : 0, 1);
    *previousRun = run;
    *previousLevel = magnitude;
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

void EncodeDcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    int previous = plane.levels[0];
    PutCodeword(writer, kFirstDcCodebook, SignedCode(previous));
    uint32_t code = 5;
    bool negative = false;
    for (int block = 1; block < plane.blocks; ++block) {
        const int dc = plane.levels[block];
        code = PutDcDifference(writer, dc - previous, code, &negative);
        previous = dc;
    }
}

void EncodeAcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    int previousRun = kInitialRunContext, previousLevel = kInitialLevelContext;
    // A plane has 2 to 32 blocks: the DC entries all lie in the first word.
    const int words = plane.blocks;   // blocks * 64 entries, 64 a word
    int last = plane.blocks - 1;      // the entry before the first AC one
    for (int word = 0; word < words; ++word) {
        uint64_t bits = plane.mask[word];
        if (word == 0) bits &= ~uint64_t(0) << plane.blocks;
        while (bits) {
            const int entry = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            PutRunLevel(writer, entry - last - 1, plane.levels[entry], &previousRun, &previousLevel);
            last = entry;
        }
    }
}

}  // namespace prores
}  // namespace platform
