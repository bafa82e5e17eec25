// The ring bit buffer: writing, marks and patches, reading and copying.
#include "encoder/bitstream/bitBuf.h"

#include "encoder/base/sbrStageAlloc.h"

#include <cassert>

namespace {

// Passes bits from a writer to a reader through a ring of 16-bit words, most significant bit
// first. Each side works on a word of its own: the writer's goes into the ring when further bits
// do not fit or when it is flushed, and the reader's is a copy that readStale marks for reloading
// once the ring word may have changed. Writes raise bitCount and reads lower it; the unread bits
// must stay within the capacity. Marks remember placeholders in write order, so that a value can
// be patched in later, until the reader reaches them.
constexpr bitBufMark emptyMark{0, BIT_BUF_MARK_EMPTY, BIT_BUF_MARK_EMPTY, 0};

void clearState(bitBuf* buffer) {
    buffer->readWord = 0;
    buffer->writeWord = 0;
    buffer->writeFree = 16;
    buffer->readLeft = 0;
    buffer->writePos = 0;
    // With no bits left and position -1, the first read steps to word 0, and no write can match
    // the read position before that.
    buffer->readPos = -1;
    buffer->bitCount = 0;
    buffer->byteFill = 0;
    buffer->readStale = 0;
    for (bitBufMark& mark : buffer->marks) mark = emptyMark;
    buffer->markCount = 0;
    buffer->oversizedValues = 0;
}

int32_t nextWord(const bitBuf* buffer, int32_t word) { return word + 1 == buffer->wordCount ? 0 : word + 1; }

// A shift by 32 is undefined in C++, so full-width values bypass the mask.
uint32_t lowBits(uint32_t value, int32_t n) { return n >= 32 ? value : value & ((1u << n) - 1u); }

// Appends the n (0..16) bits of value, which fits in them.
void writeUpTo16(bitBuf* buffer, uint32_t value, int32_t n) {
    buffer->bitCount += n;
    buffer->byteFill = (buffer->byteFill + n) & 7;
    uint32_t acc = (static_cast<uint32_t>(buffer->writeWord) << n) | value;
    buffer->writeFree -= n;
    // The reader copied this word before the new bits came, so it must fetch it again.
    if (buffer->writePos == buffer->readPos) buffer->readStale = 1;
    // The word's bits lie right-aligned in writeWord, and a word that is exactly full stays there
    // until the next bits. With 3 places free and 5 bits to add, over is 2: the upper 16 bits go
    // to the ring, 2 stay, and 14 places are free.
    if (buffer->writeFree < 0) {
        const int32_t over = -buffer->writeFree;
        buffer->words[static_cast<std::size_t>(buffer->writePos)] = static_cast<uint16_t>(acc >> over);
        acc &= (1u << over) - 1u;
        buffer->writePos = nextWord(buffer, buffer->writePos);
        buffer->writeFree += 16;
    }
    buffer->writeWord = static_cast<uint16_t>(acc);
}

void removeMark(bitBuf* buffer, int32_t index) {
    // Closing the gap by shifting keeps the marks in write order, which dropReachedMark relies on.
    for (int32_t i = index; i + 1 < buffer->markCount; ++i) buffer->marks[i] = buffer->marks[i + 1];
    buffer->marks[buffer->markCount - 1] = emptyMark;
    --buffer->markCount;
}

// A placeholder whose first bit has been read can no longer be patched. Marks are made
// in write order, so the first outstanding one is the first the reader reaches; consumed
// counts the bits of the word at readPos read so far.
void dropReachedMark(bitBuf* buffer, int32_t consumed) {
    if (buffer->markCount > 0 && buffer->marks[0].wordIndex == buffer->readPos &&
        consumed > buffer->marks[0].bitIndex)
        removeMark(buffer, 0);
}

uint16_t ringWord(const bitBuf* buffer, int32_t word) { return buffer->words[static_cast<std::size_t>(word)]; }

void reloadIfStale(bitBuf* buffer) {
    if (!buffer->readStale) return;
    // Flushing first puts the writer's pending bits into the ring; the shift below then drops the
    // bits already read, 11 of them when 5 are left.
    bitBufFlushWord(buffer);
    buffer->readWord = static_cast<uint16_t>(static_cast<uint32_t>(ringWord(buffer, buffer->readPos))
                                             << (16 - buffer->readLeft));
    buffer->readStale = 0;
}

// Steps the read side to the next ring word and returns it, the write word merged in
// when the reader has caught up with it.
uint32_t advanceRead(bitBuf* buffer) {
    buffer->readPos = buffer->readPos < 0 ? 0 : nextWord(buffer, buffer->readPos);
    if (buffer->readPos == buffer->writePos) bitBufFlushWord(buffer);
    buffer->readStale = 0;
    return ringWord(buffer, buffer->readPos);
}

}  // namespace

bitBufOwner bitBufCreate(int32_t capacityBits) {
    if (capacityBits < 1) return nullptr;
    bitBufOwner buffer = zeroedRecord<bitBuf>();
    if (!buffer) return nullptr;
    // Rounded up to whole words, in 64 bits so that adding 15 cannot overflow: 33 bits take 3
    // words.
    buffer->wordCount = static_cast<int32_t>((static_cast<int64_t>(capacityBits) + 15) / 16);
    buffer->words = zeroedArray<uint16_t>(buffer->wordCount);
    if (!buffer->words) return nullptr;
    clearState(buffer.get());
    return buffer;
}

// The ring's old words are not cleared; later writes replace their bits.
void bitBufReset(bitBuf* buffer) { clearState(buffer); }

int32_t bitBufGetBitCount(const bitBuf* buffer) { return buffer->bitCount; }

int32_t bitBufGetWriteBitPos(const bitBuf* buffer) {
    const int32_t pos = buffer->writePos * 16 + (16 - buffer->writeFree);
    // A full word not yet stored counts as 16 used bits, so the position is the start of the next
    // word, and after the last word it wraps to 0.
    return pos == buffer->wordCount * 16 ? 0 : pos;
}

int32_t bitBufWriteBits(bitBuf* buffer, uint32_t value, int32_t n) {
    assert(n >= 0 && n <= 32);
    // A null buffer still returns the width, so the same call can serve to count bits.
    if (!buffer) return n;
    // A field of n bits holds the low n bits of its value: wider bits would spill into
    // the fields before it.
    const uint32_t field = lowBits(value, n);
    if (field != value) ++buffer->oversizedValues;
    if (n > 16) {
        // The upper part goes first to keep the bit order: 20 bits are written as 4 and then 16.
        writeUpTo16(buffer, field >> 16, n - 16);
        writeUpTo16(buffer, field & 0xFFFFu, 16);
    } else {
        writeUpTo16(buffer, field, n);
    }
    return n;
}

int32_t bitBufByteAlign(bitBuf* buffer) {
    const int32_t pad = (8 - buffer->byteFill) & 7;
    writeUpTo16(buffer, 0, pad);
    return pad;
}

int32_t bitBufWriteMark(bitBuf* buffer, int32_t key, uint32_t value, int32_t width) {
    assert(buffer->markCount < BIT_BUF_MARK_SLOTS);
    if (buffer->markCount < BIT_BUF_MARK_SLOTS) {
        // Taken before the value is written, so the mark points at the placeholder's first bit.
        const int32_t pos = bitBufGetWriteBitPos(buffer);
        buffer->marks[buffer->markCount++] = {key, pos / 16, pos % 16, width};
    }
    return bitBufWriteBits(buffer, value, width);
}

void bitBufPatchMark(bitBuf* buffer, int32_t key, uint32_t value) {
    // Of several marks with one key, the oldest is patched and removed, so repeated calls fill
    // them in write order. An unknown key changes nothing.
    for (int32_t i = 0; i < buffer->markCount; ++i) {
        const bitBufMark& mark = buffer->marks[i];
        if (mark.key != key || mark.wordIndex == BIT_BUF_MARK_EMPTY) continue;
        bitBufOverwriteBits(buffer, mark.wordIndex * 16 + mark.bitIndex, value, mark.width);
        // Removal comes last because mark refers to a slot that the shift overwrites.
        removeMark(buffer, i);
        return;
    }
}

void bitBufOverwriteBits(bitBuf* buffer, int32_t bitPos, uint32_t value, int32_t width) {
    // The pending bits must be in the ring before it is patched, since writeWord is rebuilt from
    // the ring at the end.
    bitBufFlushWord(buffer);
    int32_t word = (bitPos / 16) % buffer->wordCount;
    int32_t bit = bitPos % 16;
    for (int32_t i = width - 1; i >= 0; --i) {
        // The reader holds a copy of its word: a patch there must reach it too.
        if (word == buffer->readPos) buffer->readStale = 1;
        uint16_t& target = buffer->words[static_cast<std::size_t>(word)];
        const uint16_t mask = static_cast<uint16_t>(0x8000u >> bit);
        target = ((value >> i) & 1u) ? static_cast<uint16_t>(target | mask) : static_cast<uint16_t>(target & ~mask);
        if (++bit == 16) {
            bit = 0;
            word = nextWord(buffer, word);
        }
    }
    // The placeholder may lie in the unfinished word.
    buffer->writeWord =
        static_cast<uint16_t>(static_cast<uint32_t>(ringWord(buffer, buffer->writePos)) >> buffer->writeFree);
}

void bitBufFlushWord(bitBuf* buffer) {
    const int32_t used = 16 - buffer->writeFree;
    if (used <= 0) return;
    // The mask covers just the bits written so far, and neither position nor free count moves, so
    // flushing may be repeated at any time.
    const uint32_t mask = ((1u << used) - 1u) << buffer->writeFree;
    uint16_t& target = buffer->words[static_cast<std::size_t>(buffer->writePos)];
    target = static_cast<uint16_t>((target & ~mask) |
                                   ((static_cast<uint32_t>(buffer->writeWord) << buffer->writeFree) & mask));
}

uint32_t bitBufReadBits(bitBuf* buffer, int32_t n) {
    assert(n >= 1 && n <= 16);
    buffer->bitCount -= n;
    reloadIfStale(buffer);
    // readWord is left-aligned with zeros below its bits. With 3 bits left and n = 8, this gives
    // those 3 above five zeros; the next word's top 5 bits fill them and 11 remain.
    const uint32_t result = static_cast<uint32_t>(buffer->readWord) >> (16 - n);
    if (buffer->readLeft >= n) {
        buffer->readWord = static_cast<uint16_t>(static_cast<uint32_t>(buffer->readWord) << n);
        buffer->readLeft -= n;
        dropReachedMark(buffer, 16 - buffer->readLeft);
        return result;
    }
    // The old word's mark has to go before advanceRead moves readPos, which the mark is compared
    // with.
    dropReachedMark(buffer, 16);
    const uint32_t word = advanceRead(buffer);
    const int32_t need = n - buffer->readLeft;
    buffer->readLeft = 16 - need;
    buffer->readWord = static_cast<uint16_t>(word << need);
    dropReachedMark(buffer, need);
    return result | (word >> buffer->readLeft);
}

uint32_t bitBufReadBits32(bitBuf* buffer, int32_t n) {
    if (n <= 16) return bitBufReadBits(buffer, n);
    const uint32_t high = bitBufReadBits(buffer, 16);
    return (high << (n - 16)) | bitBufReadBits(buffer, n - 16);
}

// Delivers 16 stream bits when the reader stands at a word boundary, which bitBufReadBytes reaches
// before it calls this.
uint32_t bitBufReadWord(bitBuf* buffer) {
    buffer->bitCount -= 16;
    uint32_t word;
    if (buffer->readLeft != 0) {
        reloadIfStale(buffer);
        word = buffer->readWord;
    } else {
        word = advanceRead(buffer);
    }
    buffer->readLeft = 0;
    buffer->readWord = 0;
    dropReachedMark(buffer, 16);
    return word;
}

void bitBufReadBytes(bitBuf* buffer, uint8_t* out, int32_t n) {
    int32_t i = 0;
    // Reading whole bytes cannot bring such a position to a word boundary, so the faster word loop
    // is out of reach.
    if (buffer->readLeft % 8 != 0) {
        for (; i < n; ++i) out[i] = static_cast<uint8_t>(bitBufReadBits(buffer, 8));
        return;
    }
    // With 8 bits left, one byte reaches the boundary.
    for (; i < n && buffer->readLeft % 16 != 0; ++i) out[i] = static_cast<uint8_t>(bitBufReadBits(buffer, 8));
    bitBufFlushWord(buffer);
    for (; n - i >= 2; i += 2) {
        const uint32_t word = bitBufReadWord(buffer);
        out[i] = static_cast<uint8_t>(word >> 8);
        out[i + 1] = static_cast<uint8_t>(word);
    }
    if (i < n) out[i] = static_cast<uint8_t>(bitBufReadBits(buffer, 8));
}

void bitBufCopyBits(bitBuf* destination, bitBuf* source, int32_t n) {
    for (; n > 0; n -= 16) {
        const int32_t part = n < 16 ? n : 16;
        // The bits just read already fit their width, so the check in bitBufWriteBits is not
        // needed. The source is consumed: 40 bits move as 16, 16 and 8.
        writeUpTo16(destination, bitBufReadBits(source, part), part);
    }
}
