// The encoder's bit buffer: a ring of 16-bit words that every bit-producing stage writes
// most significant bit first, read out again as bits, words or bytes, or copied bit by bit
// into another buffer. Fields whose value is known only later are written as placeholders
// under a mark and patched when known.
#pragma once

#include <cstdint>
#include <memory>

constexpr int32_t BIT_BUF_MARK_SLOTS = 16;
// wordIndex and bitIndex of an empty mark slot.
constexpr int32_t BIT_BUF_MARK_EMPTY = INT32_MIN;

// A placeholder: its absolute bit position (word and bit, 0 = most significant) and width.
struct bitBufMark {
    int32_t key;
    int32_t wordIndex;
    int32_t bitIndex;
    int32_t width;
};

// Absolute bit positions count from the start of the ring: word index x 16 + bit within
// the word. The ring has no overrun guard: its owner sizes it so that the writer never
// overtakes the reader.
struct bitBuf {
    int32_t wordCount;   // 16-bit words in the ring
    std::unique_ptr<uint16_t[]> words;
    uint16_t readWord;   // the word being read, its next unread bit the most significant
    uint16_t writeWord;  // the word being written, right-aligned
    int32_t writeFree;   // free bits left in writeWord (16 = empty)
    int32_t readLeft;    // unread bits left in readWord
    int32_t writePos;    // ring word that writeWord will fill
    int32_t readPos;     // ring word being read; -1 before the first read
    int32_t bitCount;    // bits written and not yet read
    int32_t byteFill;    // bits written since the write side's last byte boundary, 0..7
    int32_t readStale;   // 1 when a write touched the word at readPos: reload before reading
    bitBufMark marks[BIT_BUF_MARK_SLOTS];  // outstanding marks first, in the order made
    int32_t markCount;
    // Writes whose value had bits above the field width; those bits are dropped.
    int32_t oversizedValues;
};

using bitBufOwner = std::unique_ptr<bitBuf>;

// A buffer of (capacityBits + 15) / 16 zeroed words, or null when memory is short.
bitBufOwner bitBufCreate(int32_t capacityBits);
// Empties the buffer (the ring words keep their contents).
void bitBufReset(bitBuf* buffer);

int32_t bitBufGetBitCount(const bitBuf* buffer);
// The absolute write position (0 when the ring is full to its end).
int32_t bitBufGetWriteBitPos(const bitBuf* buffer);

// Appends the low n bits of value (n 0..32), first bit most significant; returns n. A
// null buffer writes nothing.
int32_t bitBufWriteBits(bitBuf* buffer, uint32_t value, int32_t n);
// Appends zero bits up to the next byte boundary; returns their number.
int32_t bitBufByteAlign(bitBuf* buffer);
// Writes value in width bits as a placeholder under key; returns width. At most
// BIT_BUF_MARK_SLOTS marks are outstanding at a time.
int32_t bitBufWriteMark(bitBuf* buffer, int32_t key, uint32_t value, int32_t width);
// Overwrites the placeholder of the first outstanding mark with key by the low bits of
// value and removes the mark; nothing when no mark has the key.
void bitBufPatchMark(bitBuf* buffer, int32_t key, uint32_t value);
// Overwrites width bits at an absolute position, the write word included.
void bitBufOverwriteBits(bitBuf* buffer, int32_t bitPos, uint32_t value, int32_t width);
// Merges the write word into its ring word without advancing.
void bitBufFlushWord(bitBuf* buffer);

// The next n bits (1..16).
uint32_t bitBufReadBits(bitBuf* buffer, int32_t n);
// The next n bits (1..32).
uint32_t bitBufReadBits32(bitBuf* buffer, int32_t n);
// The next whole word; only where the read side stands at a word boundary.
uint32_t bitBufReadWord(bitBuf* buffer);
// Reads n bytes into out.
void bitBufReadBytes(bitBuf* buffer, uint8_t* out, int32_t n);
// Moves n bits from the read side of source to the write side of destination.
void bitBufCopyBits(bitBuf* destination, bitBuf* source, int32_t n);
