// Packet layer: CL headers, AFL/TAL frames and CL packets inside AFL/TAL frames.
#include "radioCore/hdrHdp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "osAbstraction/byteOrder.h"
#include "radioCore/hdrCrc.h"

namespace {

// Turns header records into wire bytes and back, with one handle carrying the packet kind,
// sequence counters, CRC mode and last error text. The public pack and unpack overloads accept
// only a handle whose kind matches the record type, then pass the work to the clPack, clUnpack,
// aflPack and aflUnpack helpers; the combined kind nests the first pair in the second. A handle
// must go through an init or open call first. Packing and unpacking advance the same counters, so
// traffic in both directions on one handle shares a sequence. Unpacked pointers refer into the
// caller's bytes, which must outlive the record.
constexpr char moduleName[] = "hdr_hdp";
constexpr uint32_t aflHeadSize = 14;  // sync, LEN, SEQ, AR, PT, TAL VER, MTP/MLN, SRC, DST
constexpr uint32_t aflMinSize = 14;
// The two accepted AR values differ only in bit 0x80, which aflUnpack reads as the CRC flag.
constexpr uint8_t aflArPlain = 0x10;
constexpr uint8_t aflArCrc = 0x90;
constexpr uint8_t aflProtocol = 0x69;  // 'i'
constexpr uint8_t talVersion = 0x10;

// Writes "hdr_hdp:<line> [<text>]" into the handle's error text.
__attribute__((format(printf, 3, 4))) void setError(hdpHandle_t* h, int line, const char* format,
                                                   ...) {
    // snprintf returns the length it wanted to write, so the position is checked against the
    // buffer before the text is appended there.
    int used = snprintf(h->errorText, sizeof h->errorText, "%s:%04d [", moduleName, line);
    if (used < 0) used = 0;
    size_t at = static_cast<size_t>(used);
    if (at < sizeof h->errorText) {
        va_list args;
        va_start(args, format);
        vsnprintf(h->errorText + at, sizeof h->errorText - at, format, args);
        va_end(args);
    }
    const size_t end = strlen(h->errorText);
    // The closing bracket needs room for itself and the terminator; a text that fills the buffer
    // stays cut off without it.
    if (end + 1 < sizeof h->errorText) {
        h->errorText[end] = ']';
        h->errorText[end + 1] = '\0';
    }
}

// A macro, so that __LINE__ is the line reporting the error and not one inside setError.
#define HDP_ERROR(handle, ...) setError((handle), __LINE__, __VA_ARGS__)

bool validKind(const hdpHandle_t* h) { return h && h->kind <= HDP_KIND_CL_AFL; }

// The next sequence number to write: the handle's counter with checking on (advanced,
// and handed back through *recordSeq), else the record's own.
uint16_t nextSeqOut(uint8_t check, uint16_t* counter, uint32_t* recordSeq) {
    if (check) {
        // The 16-bit counter wraps from 65535 to 0.
        const uint16_t seq = (*counter)++;
        *recordSeq = seq;
        return seq;
    }
    return static_cast<uint16_t>(*recordSeq);
}

// The caller must provide CL_HDR_SIZE + bodyLen writable bytes at out, as no size is passed in.
uint32_t clPack(hdpHandle_t* h, clHdr_t* r, uint8_t* out, uint32_t* outLen) {
    if (!out) {
        HDP_ERROR(h, "output data memory is null");
        return HDP_ERR_ARGUMENT;
    }
    out[0] = CL_VERSION;
    out[1] = r->rsr;
    storeBe16(out + 2, nextSeqOut(h->clSeqCheck, &h->clSeq, &r->seqNum));
    storeBe32(out + 4, r->msgId);
    storeBe32(out + 8, r->bodyLen);
    // With a null bodyPtr the body area is left as it is, but bodyLen still counts in the header
    // and in *outLen.
    if (r->bodyPtr) memcpy(out + CL_HDR_SIZE, r->bodyPtr, r->bodyLen);
    *outLen = CL_HDR_SIZE + r->bodyLen;
    return HDP_OK;
}

// The record is reset first and filled only after the format checks. HDP_ERR_SEQUENCE therefore
// comes with a complete record, while the other errors leave it empty.
uint32_t clUnpack(hdpHandle_t* h, const uint8_t* data, uint32_t length, clHdr_t* r) {
    *r = clHdr_t{};
    if (length < CL_HDR_SIZE) {
        HDP_ERROR(h, " packet size(%d) less than min length (%d)", static_cast<int>(length),
                  static_cast<int>(CL_HDR_SIZE));
        return HDP_ERR_ARGUMENT;
    }
    if (!data) {
        HDP_ERROR(h, "dataIn is NULL memory");
        return HDP_ERR_ARGUMENT;
    }
    if (data[0] != CL_VERSION) {
        HDP_ERROR(h, "cl version mismatch got 0x%02X != expected 0x:%02X", data[0], CL_VERSION);
        return HDP_ERR_VERSION;
    }
    if (data[1] & 0xFE) {
        HDP_ERROR(h, "invalid reserved val got 0x%02X != expected :0x00", data[1] & 0xFE);
        return HDP_ERR_RESERVED;
    }
    // The sum below is taken in 64 bits: a bodyLen of 0xFFFFFFFF plus the 12 header bytes would
    // wrap to 11 in 32 bits and pass. Bytes behind the body are accepted.
    const uint32_t bodyLen = loadBe32(data + 8);
    // A body that reaches past the bytes handed in would let callers read beyond them.
    if (uint64_t{bodyLen} + CL_HDR_SIZE > length) {
        HDP_ERROR(h, " packet size(%d) less than min length (%llu)", static_cast<int>(length),
                  static_cast<unsigned long long>(uint64_t{bodyLen} + CL_HDR_SIZE));
        return HDP_ERR_ARGUMENT;
    }
    const uint16_t seq = loadBe16(data + 2);
    r->rsr = data[1] & 1;
    r->seqNum = seq;
    r->msgId = loadBe32(data + 4);
    r->bodyLen = bodyLen;
    r->bodyPtr = data + CL_HDR_SIZE;
    if (h->clSeqCheck) {
        if (seq != h->clSeq) {
            HDP_ERROR(h, "sequence number mismatch got 0x%08X != expected :0x%08X", seq, h->clSeq);
            // Picks up the count from the received number, so one gap gives one error: expecting 5
            // and getting 8 fails, and 9 is then accepted.
            h->clSeq = static_cast<uint16_t>(seq + 1);
            return HDP_ERR_SEQUENCE;
        }
        ++h->clSeq;
    }
    return HDP_OK;
}

uint32_t aflPack(hdpHandle_t* h, aflHdr_t* r, uint8_t* out, uint32_t* outLen) {
    if (!out) {
        HDP_ERROR(h, "output data memory is null");
        return HDP_ERR_ARGUMENT;
    }
    out[0] = 'A';
    out[1] = 'F';
    // LEN is the payload plus 4 and the whole frame is LEN + 12: a payload of 20 gives LEN 24 and
    // 36 bytes, the relation aflUnpack checks.
    storeBe32(out + 2, r->payloadLen + 4);
    uint16_t seq;
    if (h->aflSeqCheck) {
        seq = h->aflSeq++;
        r->seqNum = seq;
    } else {
        seq = r->seqNum;
        // Unlike clPack, the number taken from the record is also stored in the handle's counter.
        h->aflSeq = seq;
    }
    storeBe16(out + 6, seq);
    // Only the value 1 selects the CRC; with any other the frame carries the plain AR byte and two
    // zero bytes in the CRC's place.
    out[8] = h->crcFlag == 1 ? aflArCrc : aflArPlain;
    out[9] = aflProtocol;
    out[10] = talVersion;
    // Zero here tells aflUnpack that no extra words stand before SRC and DST.
    out[11] = 0;
    out[12] = r->src;
    out[13] = r->dst;
    // A null payloadPtr means the payload is already in place, as when the combined hdr_hdp_pack
    // has written the CL packet there.
    if (r->payloadPtr) memcpy(out + aflHeadSize, r->payloadPtr, r->payloadLen);
    const uint32_t crcAt = aflHeadSize + r->payloadLen;
    uint16_t crc = 0;
    if (h->crcFlag == 1) {
        uint32_t reg = 0;
        // Runs last because it covers header and payload. The register is aligned to the top of
        // the word, hence the shift by 16 before the inversion.
        hdr_crc_calc(16, out, crcAt, &reg);
        crc = static_cast<uint16_t>(~(reg >> 16));
    }
    storeBe16(out + crcAt, crc);
    *outLen = r->payloadLen + 16;
    return HDP_OK;
}

// The frame is checked from the fixed header outwards, and payloadPtr is set only once the CRC has
// passed. After HDP_ERR_CRC the addresses, number and length are filled in but payloadPtr is not;
// after HDP_ERR_SEQUENCE the record is complete.
uint32_t aflUnpack(hdpHandle_t* h, const uint8_t* data, uint32_t length, aflHdr_t* r) {
    *r = aflHdr_t{};
    if (length < aflMinSize) {
        HDP_ERROR(h, " packet size(%d) less than min length (%d)", static_cast<int>(length),
                  static_cast<int>(aflMinSize));
        return HDP_ERR_FRAME;
    }
    if (!data) {
        HDP_ERROR(h, "data is NULL memory");
        return HDP_ERR_ARGUMENT;
    }
    if (data[0] != 'A' || data[1] != 'F') {
        HDP_ERROR(h, "invalid afl sync byte received{%c%c} != expected{%c%c}", data[0], data[1],
                  'A', 'F');
        return HDP_ERR_FRAME;
    }
    const uint32_t len = loadBe32(data + 2);
    const uint16_t seq = loadBe16(data + 6);
    const uint8_t ar = data[8];
    if (ar != aflArPlain && ar != aflArCrc) {
        HDP_ERROR(h, "unsupported afl version received(%02X) != expected(%02X)", ar, aflArCrc);
        return HDP_ERR_VERSION;
    }
    // The received frame overrides the handle's CRC setting, and later packing on the same handle
    // follows it.
    h->crcFlag = (ar & 0x80) ? 1 : 0;
    if (data[9] != aflProtocol) {
        HDP_ERROR(h, "unsupported protocol received ('%c') != expected('%c')", data[9], 'i');
        return HDP_ERR_FRAME;
    }
    if (data[10] != talVersion) {
        HDP_ERROR(h, "unsupported tal version received(%02X) != expected(%02X)", data[10],
                  talVersion);
        return HDP_ERR_VERSION;
    }
    // The top three bits count 4-byte words ahead of SRC and DST, 28 bytes at most. A byte of 0x40
    // means two words, so SRC is at offset 20 and the payload starts at 22.
    const uint32_t skip = 4u * (data[11] >> 5);
    // The frame must hold its skipped words, and LEN must agree with the bytes handed in
    // before anything behind the fixed header is read.
    if (length < aflHeadSize + skip + 2) {
        HDP_ERROR(h, " packet size(%d) less than min length (%d)", static_cast<int>(length),
                  static_cast<int>(aflHeadSize + skip + 2));
        return HDP_ERR_FRAME;
    }
    // The second condition keeps the subtraction below from wrapping. With LEN 24 and 8 skipped
    // bytes, length must be 36 and the payload is 12 bytes.
    if (uint64_t{len} + 12 != length || len < 4 + skip) {
        HDP_ERROR(h, "invalid length value actual(%llu) != received(%d)",
                  static_cast<unsigned long long>(uint64_t{len} + 12), static_cast<int>(length));
        return HDP_ERR_LENGTH;
    }
    const uint32_t payloadLen = len - 4 - skip;
    r->src = data[12 + skip];
    r->dst = data[13 + skip];
    r->seqNum = seq;
    r->payloadLen = payloadLen;
    if (h->crcFlag) {
        uint32_t reg = 0;
        // Covers everything except the two CRC bytes at the end, mirroring aflPack.
        hdr_crc_calc(16, data, length - 2, &reg);
        const uint16_t computed = static_cast<uint16_t>(~(reg >> 16));
        const uint16_t received = loadBe16(data + length - 2);
        if (computed != received) {
            HDP_ERROR(h, "crc fails: expected:%08X != recieved:%08X", computed, received);
            return HDP_ERR_CRC;
        }
    }
    r->payloadPtr = data + aflHeadSize + skip;
    if (h->aflSeqCheck) {
        if (seq != h->aflSeq) {
            HDP_ERROR(h, " afl sequence no. mismatch received(%08X) != expected(%08X)", seq,
                      h->aflSeq);
            h->aflSeq = static_cast<uint16_t>(seq + 1);
            return HDP_ERR_SEQUENCE;
        }
        ++h->aflSeq;
    } else {
        h->aflSeq = seq;
    }
    return HDP_OK;
}

}  // namespace

// Resets the whole handle in the caller's storage, then turns on both sequence checks and the CRC.
uint32_t hdr_hdp_init(uint32_t kind, hdpHandle_t* handle) {
    if (!handle || kind > HDP_KIND_CL_AFL) return HDP_ERR_ARGUMENT;
    *handle = hdpHandle_t{};
    handle->kind = kind;
    handle->clSeqCheck = 1;
    handle->aflSeqCheck = 1;
    handle->crcFlag = 1;
    hdr_crc_init();
    return HDP_OK;
}

uint32_t hdr_hdp_initCl(hdpHandle_t* handle) {
    const uint32_t result = hdr_hdp_init(HDP_KIND_CL, handle);
    if (result != HDP_OK) return result;
    // With the check off, clPack sends the record's own seqNum and clUnpack accepts numbers in any
    // order.
    const uint8_t off = 0;
    return hdr_hdp_control(handle, HDP_CTRL_CL_SEQ_CHECK, &off);
}

// On success the caller owns the handle and releases it with hdr_hdp_close. The holder is nulled
// first, so a failed open never leaves an old pointer in it; running out of memory also returns
// HDP_ERR_ARGUMENT.
uint32_t hdr_hdp_open(uint32_t kind, hdpHandle_t** holder) {
    if (!holder) return HDP_ERR_ARGUMENT;
    *holder = nullptr;
    if (kind > HDP_KIND_CL_AFL) return HDP_ERR_ARGUMENT;
    hdpHandle_t* h = new (std::nothrow) hdpHandle_t{};
    if (!h) return HDP_ERR_ARGUMENT;
    hdr_hdp_init(kind, h);
    *holder = h;
    return HDP_OK;
}

uint32_t hdr_hdp_openCl(hdpHandle_t** holder) {
    if (!holder) return HDP_ERR_ARGUMENT;
    *holder = nullptr;
    hdpHandle_t* h = new (std::nothrow) hdpHandle_t{};
    if (!h) return HDP_ERR_ARGUMENT;
    hdr_hdp_initCl(h);
    *holder = h;
    return HDP_OK;
}

// Only for handles from the open functions, since it deletes them. The holder is nulled, so
// closing it twice does no harm.
uint32_t hdr_hdp_close(hdpHandle_t** holder) {
    if (holder) {
        delete *holder;
        *holder = nullptr;
    }
    return HDP_OK;
}

uint32_t hdr_hdp_control(hdpHandle_t* h, uint32_t control, const uint8_t* value) {
    // Returns without an error text, because there may be no valid handle to write it to.
    if (!validKind(h) || control > HDP_CTRL_CRC) return HDP_ERR_ARGUMENT;
    if (!value) {
        HDP_ERROR(h, "argument can't be null");
        return HDP_ERR_ARGUMENT;
    }
    // The combined kind passes both tests and takes all three controls.
    const bool hasCl = h->kind != HDP_KIND_AFL;
    const bool hasAfl = h->kind != HDP_KIND_CL;
    if (control == HDP_CTRL_CL_SEQ_CHECK && hasCl) {
        h->clSeqCheck = *value;
    } else if (control == HDP_CTRL_AFL_SEQ_CHECK && hasAfl) {
        h->aflSeqCheck = *value;
    } else if (control == HDP_CTRL_CRC && hasAfl) {
        h->crcFlag = *value;
    } else {
        HDP_ERROR(h, "invlaid control(%d) for %d type hdpHandle", static_cast<int>(control),
                  static_cast<int>(h->kind));
        return HDP_ERR_ARGUMENT;
    }
    return HDP_OK;
}

uint32_t hdr_hdp_pack(hdpHandle_t* h, clHdr_t* r, uint8_t* out, uint32_t* outLen) {
    if (!h || h->kind != HDP_KIND_CL || !r || !outLen) return HDP_ERR_ARGUMENT;
    return clPack(h, r, out, outLen);
}

uint32_t hdr_hdp_pack(hdpHandle_t* h, aflHdr_t* r, uint8_t* out, uint32_t* outLen) {
    if (!h || h->kind != HDP_KIND_AFL || !r || !outLen) return HDP_ERR_ARGUMENT;
    return aflPack(h, r, out, outLen);
}

uint32_t hdr_hdp_pack(hdpHandle_t* h, clAflHdr_t* r, uint8_t* out, uint32_t* outLen) {
    if (!h || h->kind != HDP_KIND_CL_AFL || !r || !outLen) return HDP_ERR_ARGUMENT;
    if (!out) {
        HDP_ERROR(h, "output data memory is null");
        return HDP_ERR_ARGUMENT;
    }
    // The CL packet is packed straight into the frame's payload area.
    uint32_t clLen = 0;
    // Packing the CL part first lets the frame CRC cover it. A 10-byte body makes a 22-byte CL
    // packet at offset 14 and a 38-byte frame.
    const uint32_t result = clPack(h, &r->cl, out + aflHeadSize, &clLen);
    if (result != HDP_OK) return result;
    aflHdr_t frame{r->src, r->dst, r->aflSeqNum, clLen, nullptr};
    const uint32_t framed = aflPack(h, &frame, out, outLen);
    // The frame record is local, so the number aflPack used is handed back here.
    r->aflSeqNum = frame.seqNum;
    return framed;
}

uint32_t hdr_hdp_unpack(hdpHandle_t* h, const uint8_t* data, uint32_t length, clHdr_t* r) {
    if (!h || h->kind != HDP_KIND_CL || !r) return HDP_ERR_ARGUMENT;
    return clUnpack(h, data, length, r);
}

uint32_t hdr_hdp_unpack(hdpHandle_t* h, const uint8_t* data, uint32_t length, aflHdr_t* r) {
    if (!h || h->kind != HDP_KIND_AFL || !r) return HDP_ERR_ARGUMENT;
    return aflUnpack(h, data, length, r);
}

uint32_t hdr_hdp_unpack(hdpHandle_t* h, const uint8_t* data, uint32_t length, clAflHdr_t* r) {
    if (!h || h->kind != HDP_KIND_CL_AFL || !r) return HDP_ERR_ARGUMENT;
    *r = clAflHdr_t{};
    aflHdr_t frame{};
    const uint32_t framed = aflUnpack(h, data, length, &frame);
    r->src = frame.src;
    r->dst = frame.dst;
    r->aflSeqNum = frame.seqNum;
    // Any frame error, a sequence mismatch included, ends here: the CL part stays reset and the CL
    // counter does not move.
    if (framed != HDP_OK) return framed;
    return clUnpack(h, frame.payloadPtr, frame.payloadLen, &r->cl);
}

// Points into the handle, where the next error overwrites it. A successful call does not clear it,
// so it means something only after a failure.
const char* hdr_hdp_errorText(const hdpHandle_t* h) { return validKind(h) ? h->errorText : nullptr; }

uint32_t hdr_hdp_headerSize(const hdpHandle_t* h) {
    if (!validKind(h)) return 0;
    // Indexed by kind, so the order must follow the HDP_KIND values; the last entry is the sum of
    // the other two.
    static constexpr uint32_t sizes[] = {12, 32, 44};
    return sizes[h->kind];
}

// Finds the next frame start and moves it to the front of the buffer. *frameLength may exceed
// *length, which means that more bytes must be read before unpacking. Only sync, AR and PT are
// compared, so aflUnpack still has to check the frame.
uint32_t hdr_hdp_resync(hdpHandle_t* h, uint8_t* buffer, uint32_t* length, uint32_t* frameLength) {
    if (!validKind(h) || h->kind == HDP_KIND_CL || !buffer || !length || !frameLength) {
        return HDP_ERR_ARGUMENT;
    }
    *frameLength = 0;
    const uint32_t n = *length;
    // A match reads ten bytes, up to p[9]. The loop ends at n - 9 at the latest, so the unsigned
    // difference cannot wrap.
    for (uint32_t at = 0; n - at > 9; ++at) {
        const uint8_t* p = buffer + at;
        if (p[0] == 'A' && p[1] == 'F' && (p[8] == aflArPlain || p[8] == aflArCrc) &&
            p[9] == aflProtocol) {
            memmove(buffer, p, n - at);
            *length = n - at;
            *frameLength = loadBe32(buffer + 2) + 12;
            return HDP_OK;
        }
    }
    // The last nine bytes may begin a frame whose tenth has not arrived. Of 100 bytes without a
    // match, offsets 0 to 90 were tried and bytes 91 to 99 are kept for the next call.
    const uint32_t keep = n < 9 ? n : 9;
    memmove(buffer, buffer + (n - keep), keep);
    *length = keep;
    return HDP_ERR_ARGUMENT;
}

uint32_t hdr_hdp_version(char* version, size_t versionSize, char* date, size_t dateSize) {
    // Each text is optional and is cut to its buffer, terminator included.
    if (version && versionSize) snprintf(version, versionSize, "%s", "1.5");
    if (date && dateSize) snprintf(date, dateSize, "%s", "Jul 21 2008-16:10:14");
    return HDP_OK;
}
