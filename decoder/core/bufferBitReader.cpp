// The ring of one stream's bytes and its frame synchronisation.
#include "decoder/core/bufferBitReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Buffers a stream's bytes in a ring and hands them out as bit fields, while findFrame looks for
// the next frame in them. Feeding raises bitsValid, reading moves readPosition on and lowers it,
// and stepping back reverses a read, so the search can read a candidate header and give it back. A
// candidate is accepted only when its frame is buffered and the data behind it fits. Once one kind
// of frame is accepted, the other is refused until reset().
constexpr uint32_t ADTS_SYNC = 0xFFF;
constexpr uint32_t LOAS_SYNC = 0x2B7;
constexpr int32_t ADTS_HEADER_BITS = 56;
constexpr int32_t ADTS_HEADER_BYTES = 7;

// The % operator keeps the sign of the dividend; stepping back 3 bits from position 0 must give
// 65533, not -3.
int32_t positiveMod(int32_t value, int32_t modulus) {
    const int32_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

}  // namespace

CBufferBitReader::CBufferBitReader() = default;

void CBufferBitReader::reset() {
    syncKind = SYNC_NONE;
    bitsValid = 0;
    writeIndex = 0;
    alignCount = 0;
    readPosition = 0;
    blocksLeft = 0;
    previousFullness = 0;
    previousFrameLength = 0;
    endOfStream = false;
    std::memset(ring, 0, sizeof ring);
}

void CBufferBitReader::feed(const uint8_t* bytes, int32_t length, int32_t* remaining) {
    const int32_t wanted = std::clamp(*remaining, 0, std::max(length, 0));
    const int32_t freeBytes = (RING_BITS - bitsValid) / 8;
    const int32_t take = std::min(wanted, freeBytes);
    // A caller can pass the same bytes and length again: if 60 of 100 bytes fit, *remaining
    // becomes 40 and the next call starts at bytes + 60.
    const uint8_t* from = bytes + (length - wanted);
    for (int32_t i = 0; i < take; ++i) {
        ring[writeIndex] = from[i];
        writeIndex = (writeIndex + 1) % RING_BYTES;
    }
    bitsValid += 8 * take;
    *remaining -= take;
}

uint32_t CBufferBitReader::readBits(int32_t count) {
    if (bitsValid < 0) throw ENoMoreBits();
    const int32_t shift = readPosition % 16;
    const int32_t byte = 2 * (readPosition / 16);
    uint32_t word = (static_cast<uint32_t>(ring[byte]) << 8 | ring[byte + 1]) << shift;
    // The field runs into the next 16-bit word. At position 12 with count 8, the first word gives
    // its last 4 bits and the next word its first 4.
    if (count > 16 - shift) {
        const int32_t next = (byte + 2) % RING_BYTES;
        word |= (static_cast<uint32_t>(ring[next]) << 8 | ring[next + 1]) >> (16 - shift);
    }
    const uint32_t value = (word & 0xFFFFu) >> (16 - count);
    readPosition = (readPosition + count) % RING_BITS;
    alignCount += count;
    if (endOfStream && bitsValid < count) throw EEndOfFile();
    bitsValid -= count;
    return value;
}

// Valid only as far back as the ring still holds the bits; a feed after the read may have
// overwritten them.
void CBufferBitReader::unreadBits(int32_t count) {
    alignCount -= count;
    bitsValid += count;
    readPosition = positiveMod(readPosition - count, RING_BITS);
}

void CBufferBitReader::byteAlign() {
    const int32_t over = positiveMod(alignCount, 8);
    // With 13 bits since the last alignment, over is 5 and 3 bits are dropped.
    if (over != 0) readBits(8 - over);
    alignCount = 0;
}

int32_t CBufferBitReader::readToAlignment(int32_t position) {
    if (positiveMod(alignCount - position, 8) == 0) return -1;
    return static_cast<int32_t>(readBits(1));
}

void CBufferBitReader::underflow() const {
    if (endOfStream) throw EEndOfFile();
    throw ENoValidFrame();
}

// Giving the header back lets a later call find the same candidate once more bytes are fed.
void CBufferBitReader::headerUnderflow(int32_t headerBits) {
    unreadBits(headerBits);
    underflow();
}

uint8_t CBufferBitReader::byteAhead(int32_t bytes) const {
    return ring[(readPosition / 8 + bytes) % RING_BYTES];
}

bool CBufferBitReader::scanForSync() {
    // The 12-bit comparison below needs 12 bits. A failed comparison gives back 4 or 3 bits, so
    // each round advances exactly one byte.
    while (bitsValid > 11) {
        const uint32_t b = readBits(8);
        if (b == 0xFF) {
            unreadBits(8);
            if (readBits(12) == ADTS_SYNC) {
                unreadBits(12);
                return true;
            }
            unreadBits(4);
        } else if (b == 0x56) {
            unreadBits(8);
            if (readBits(11) == LOAS_SYNC) {
                unreadBits(11);
                return true;
            }
            unreadBits(3);
        }
    }
    return false;
}

int32_t CBufferBitReader::findFrame(DecoderFormat* format) {
    byteAlign();
    // One ADTS header can cover several data blocks; the further ones have no header to search
    // for.
    if (blocksLeft > 0) {
        --blocksLeft;
        return syncKind;
    }
    for (;;) {
        if (bitsValid < 12) underflow();
        const uint32_t w = readBits(12);
        if (w == ADTS_SYNC) {
            if (acceptAdts(format)) return SYNC_ADTS;
        } else if (((w & 0x7FF) >> 1) == LOAS_SYNC) {
            // The LOAS sync word has 11 bits but 12 were read; acceptLoas expects to start at the
            // length field.
            unreadBits(1);
            if (acceptLoas(format)) return SYNC_LOAS;
        } else {
            unreadBits(12);
            if (!scanForSync()) underflow();
        }
    }
}

bool CBufferBitReader::acceptAdts(DecoderFormat* format) {
    const uint32_t id = readBits(1);
    const uint32_t layer = readBits(2);
    readBits(1);  // protection_absent
    const int32_t profile = static_cast<int32_t>(readBits(2));
    const int32_t rateIndex = static_cast<int32_t>(readBits(4));
    readBits(1);  // private bit
    const int32_t channelConfiguration = static_cast<int32_t>(readBits(3));
    readBits(4);  // original/copy, home, copyright id bit and start
    const int32_t frameLength = static_cast<int32_t>(readBits(13));
    const int32_t fullness = static_cast<int32_t>(readBits(11));
    const int32_t blocks = static_cast<int32_t>(readBits(2));
    if (layer != 0 || frameLength <= ADTS_HEADER_BYTES || id != 1) {
        // Resumes one byte after the candidate's start, so a real header inside the false one is
        // still found.
        unreadBits(ADTS_HEADER_BITS - 8);
        return false;
    }
    const int32_t payloadBytes = frameLength - ADTS_HEADER_BYTES;
    if (bitsValid / 8 < payloadBytes) headerUnderflow(ADTS_HEADER_BITS);
    byteAlign();
    // For a frame length of 400, the payload is 393 bytes: either exactly 393 are buffered, or the
    // byte behind them must be 0xFF.
    const bool exactEnd = bitsValid / 8 == payloadBytes;
    const bool nextSync = bitsValid / 8 > payloadBytes && byteAhead(payloadBytes) == 0xFF;
    if (!(exactEnd || nextSync) || (syncKind != SYNC_NONE && syncKind != SYNC_ADTS)) {
        unreadBits(ADTS_HEADER_BITS - 8);
        return false;
    }
    syncKind = SYNC_ADTS;
    format->transportKind = SYNC_ADTS;
    if (format->sampleRate != 0) {
        const int32_t scaled = fullness * channelConfiguration * (channelConfiguration > 6 ? 8 : 1);
        const long double seconds = static_cast<long double>((blocks + 1) * format->frameLength) / format->sampleRate;
        // The frame's bytes are corrected by the change in fullness, 4 bytes a unit. With no
        // change, 400 bytes for 1024 samples at 44100 Hz give 137812 bit/s.
        const long double estimate = (frameLength + 4.0L * (scaled - previousFullness)) * 8.0L / seconds;
        rateHistory[rateCount % 16] =
            std::isfinite(estimate) && estimate > 0 ? static_cast<uint32_t>(std::min(estimate, 4294967295.0L)) : 0;
        ++rateCount;
        previousFullness = scaled;
        previousFrameLength = frameLength;
        uint64_t sum = 0;
        for (uint32_t r : rateHistory) sum += r;
        // Divides by 16 from the first frame on, with empty slots as 0, so a first estimate of
        // 137812 shows as 8613.
        format->bitRate = static_cast<int32_t>(sum / 16);
    }
    format->samplingFrequencyIndex = rateIndex;
    format->profile = profile;
    format->channelConfiguration = channelConfiguration;
    blocksLeft = blocks;
    return true;
}

bool CBufferBitReader::acceptLoas(DecoderFormat* format) {
    constexpr int32_t SYNC_BITS = 11;
    if (bitsValid < 14) headerUnderflow(SYNC_BITS);
    const int32_t length = static_cast<int32_t>(readBits(13));
    // The bytes behind the frame must be there too, since the next sync byte is checked below.
    if (bitsValid / 8 <= length + 3) headerUnderflow(SYNC_BITS + 13);
    if (byteAhead(length) == 0x56 && (syncKind == SYNC_NONE || syncKind == SYNC_LOAS)) {
        unreadBits(SYNC_BITS + 13);
        syncKind = SYNC_LOAS;
        format->transportKind = SYNC_LOAS;
        return true;
    }
    unreadBits(16);
    return false;
}
