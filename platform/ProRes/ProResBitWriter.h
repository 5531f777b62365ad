// Bits into a caller's buffer, most significant first. Nothing is written
// past the buffer's end: a writer that runs out of room drops what does not
// fit and says so.
#ifndef RAVOZEVE_PLATFORM_PRORESBITWRITER_H
#define RAVOZEVE_PLATFORM_PRORESBITWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace prores {

// Eight bytes of `value`, most significant first: one store.
inline void StoreBigEndian64(uint8_t* out, uint64_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(out, &value, 8);
}

class BitWriter {
public:
    BitWriter(uint8_t* buffer, size_t capacity) : start_(buffer), next_(buffer), end_(buffer + capacity) {}

    // The `count` (0..32) low bits of `value`.
    void put(uint32_t value, int count)
    {
        if (count == 0) return;
        const uint64_t bits = value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1);
        if (free_ >= count) {
            accumulator_ = accumulator_ << count | bits;
            free_ -= count;
            return;
        }
        // The accumulator holds 64 - free_ bits; make room, a byte at a time.
        accumulator_ = accumulator_ << free_ | bits >> (count - free_);
        const int rest = count - free_;
        free_ = 0;
        drain();
        accumulator_ = accumulator_ << rest | (bits & ((uint64_t(1) << rest) - 1));
        free_ -= rest;
    }

    void putZeros(int count)
    {
        while (count > 32) {
            put(0, 32);
            count -= 32;
        }
        put(0, count);
    }

    // Pads the last byte with zeros and stores everything held back.
    void flush()
    {
        const int held = 64 - free_;
        const int pad = (8 - held % 8) % 8;
        accumulator_ <<= pad;
        int bytes = (held + pad) / 8;
        while (bytes > 0) {
            --bytes;
            store(uint8_t(accumulator_ >> (8 * bytes)));
        }
        accumulator_ = 0;
        free_ = 64;
    }

    // Bytes that can still be stored, what the writer holds back included.
    size_t room() const
    {
        const size_t left = size_t(end_ - next_), held = size_t(64 - free_ + 7) / 8;
        return left > held ? left - held : 0;
    }

    // Bits written so far, those held back included.
    size_t bitCount() const { return size_t(next_ - start_) * 8 + size_t(64 - free_) + dropped_ * 8; }
    // Bytes stored, after flush().
    size_t byteCount() const { return size_t(next_ - start_); }
    bool overflowed() const { return dropped_ > 0; }

private:
    friend class UncheckedBits;

    // Stores the whole bytes of a full accumulator, keeping none.
    void drain()
    {
        if (end_ - next_ >= 8) {
            StoreBigEndian64(next_, accumulator_);
            next_ += 8;
        } else {
            for (int shift = 56; shift >= 0; shift -= 8) store(uint8_t(accumulator_ >> shift));
        }
        accumulator_ = 0;
        free_ = 64;
    }
    void store(uint8_t byte)
    {
        if (next_ < end_)
            *next_++ = byte;
        else
            ++dropped_;
    }

    uint8_t* start_;
    uint8_t* next_;
    uint8_t* end_;
    uint64_t accumulator_ = 0;
    int free_ = 64;
    size_t dropped_ = 0;
};

// A writer's state lent to a coder's inner loop that has made sure of the
// room for everything it writes, and 8 bytes more (room()): no checks, and
// the state in the loop's own variables, which a store through the buffer
// cannot alias. Each put stores the accumulator's whole bytes at once, 8
// bytes of which only the whole ones count (the next put stores over the
// rest), so that a put is the same few operations and no branch whatever
// its length.
class UncheckedBits {
public:
    explicit UncheckedBits(BitWriter& writer) : writer_(writer), next_(writer.next_)
    {
        // The writer holds up to 64 bits: its whole bytes go out first.
        const int held = 64 - writer.free_;
        if (held > 0) {
            accumulator_ = writer.accumulator_;
            held_ = unsigned(held);
            store();
        }
    }
    ~UncheckedBits()
    {
        writer_.next_ = next_;
        writer_.accumulator_ = accumulator_ & ((uint64_t(1) << held_) - 1);
        writer_.free_ = 64 - int(held_);
    }
    UncheckedBits(const UncheckedBits&) = delete;
    UncheckedBits& operator=(const UncheckedBits&) = delete;

    // The `count` (1..56) low bits of `value`, which holds no bits above them.
    void put(uint64_t value, unsigned count)
    {
        accumulator_ = accumulator_ << count | value;
        held_ += count;
        store();
    }

private:
    // The held bits' whole bytes, most significant first; fewer than 8 bits stay.
    void store()
    {
        StoreBigEndian64(next_, accumulator_ << ((64 - held_) & 63));  // held_ is 1..64
        next_ += held_ >> 3;
        held_ &= 7;
    }

    BitWriter& writer_;
    uint8_t* next_;
    uint64_t accumulator_ = 0;  // the low held_ bits count
    unsigned held_ = 0;         // below 8 between puts
};

}  // namespace prores
}  // namespace platform

#endif
