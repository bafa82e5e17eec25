// The link packet: receive parser, builders, CRC, sending and the printed dump.
#include "hdpLib/hdpPacket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "osAbstraction/hexDump.h"
#include "osAbstraction/osaSocket.h"
#include "services/errTrcLog.h"

namespace {

// Turns incoming bytes into one framed packet by a two-step exchange: reqHdpData names a place and
// a byte count, the reader fills it, and newHdpData advances the state until rxComplete. The
// headers are known by their offsets into a single buffer, which the parser, both builders, the
// field accessors and the send share. A built packet reaches rxComplete too, since fillHdpCrc
// refuses to work before that; sendHdpPacket then takes its byte count from AFL LEN. The free
// functions over joinedBytes judge a datagram against the same layout without changing a packet,
// so a reader can tell a new packet from the rest of a waiting one before it feeds the parser.
constexpr const char* sourceName = "hdpLib/hdpPacket";
// The longest run of headers is 10 + 4 + 31 + 12 = 57 bytes, so with this floor the parser can
// read through the CL header before growForPayload first runs.
constexpr int32_t minimumCapacity = 64;

// Keeps only the low 32 bits of a pointer, to suit the 0x%08x formats; the result is for printing
// and must not be turned back into a pointer.
uint32_t address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The CRC table has to be set up here because computeCrc and the dump use crc_ without preparing
// it.
hdpPacket::hdpPacket(int32_t capacity) : buffer_(static_cast<size_t>(std::max(capacity, minimumCapacity))) {
    crc_.crcInitTable(16);
    QM_TRACE(pTraceLevel_, 0, "New buffer at 0x%08x\n", address32(buffer_.data()));
    resetHdpPacket();
}

// Forgets positions, state and marks but leaves the buffer's bytes and size alone, so a buffer
// that has grown is reused at its larger size. Until headers are placed again the getters read 0.
void hdpPacket::resetHdpPacket() {
    cursor_ = 0;
    rxState_ = rxIdle;
    requested_ = 0;
    afl_ = tal_ = options_ = cl_ = crcField_ = payload_ = none;
    neededSize_ = 0;
    coreGeneration_ = 0;
    queuedUs_ = 0;
}

// Runs on the first request after a completed packet as well, so that packet's fields must be read
// before reqHdpData is called again.
void hdpPacket::restartParser() {
    afl_ = 0;
    cursor_ = 0;
    tal_ = options_ = cl_ = crcField_ = none;
    neededSize_ = 0;
}

// Asks for no more than what is left of the current part, so a reader that delivers less is simply
// asked for the remainder next time. With 'A' and 'F' read, cursor_ is 2 and tal_ is 10, so the
// request is for 8 bytes at offset 2.
int32_t hdpPacket::reqHdpData(uint8_t** where, int32_t* length) {
    size_t end = 0;
    switch (rxState_) {
    case rxIdle:
    case rxSearching:
    case rxComplete:
        restartParser();
        // While hunting for sync the parser takes a single byte at offset 0, so it never reads
        // past a packet start it has not recognised yet.
        end = 1;
        break;
    case rxSync0: end = cursor_ + 1; break;
    case rxAfl: end = tal_; break;
    case rxTal: end = tal_ + hdpTalSize; break;
    case rxOptions: end = cl_; break;
    case rxCl: end = cl_ + hdpClSize; break;
    case rxPayload: end = crcField_; break;
    case rxCrc: end = crcField_ + hdpCrcSize; break;
    default:
        reportErrorIn(sourceName, "reqHdpData", __LINE__, "Invalid HD parser state %d\n", rxState_);
        // Falling back to rxIdle lets the next request start afresh instead of failing again.
        rxState_ = rxIdle;
        *where = nullptr;
        *length = 0;
        return -1;
    }
    *where = buffer_.data() + cursor_;
    *length = static_cast<int32_t>(end - cursor_);
    // Remembered so that newHdpData can refuse a report larger than the space offered.
    requested_ = *length;
    QM_TRACE(pTraceLevel_, 6, "reqHdpData(0x%08x, %d, %d) 0x%08x, 0x%08x, 0x%08x\n", address32(*where), *length,
             rxState_, address32(at(afl_)), address32(at(tal_)), address32(buffer_.data() + cursor_));
    return 0;
}

// MLN, the low five bits of the second TAL byte, shifts everything behind it: with MLN 4 the CL
// header starts at 18 and the payload at 30, with MLN 0 at 14 and 26.
void hdpPacket::placeClAndPayload() {
    cl_ = tal_ + hdpTalSize + (buffer_[tal_ + 1] & hdpMaxOptions);
    payload_ = cl_ + hdpClSize;
    QM_TRACE(pTraceLevel_, 0, "1: payload reassigned to 0x%08x 0x%08x\n", address32(at(cl_)), address32(at(payload_)));
}

// The buffer keeps its offsets when it grows, so every header stays in place relative
// to the buffer start and only the bytes read so far need to move.
void hdpPacket::growForPayload() {
    // The buffer only ever grows here; a shorter packet keeps the larger storage.
    if (neededSize_ <= capacity()) return;
    std::vector<uint8_t> grown(static_cast<size_t>(neededSize_));
    std::copy(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_), grown.begin());
    QM_TRACE(pTraceLevel_, 0, "Allocating new buffer (%d,%d) @ 0x%08x=>0x%08x 0x%08x", capacity(), neededSize_,
             address32(buffer_.data()), address32(grown.data()), address32(grown.data() + cursor_));
    // The old storage is released when grown goes out of scope, so pointers obtained earlier from
    // reqHdpData, getPayload or getPacketStart are no longer valid.
    buffer_.swap(grown);
    QM_TRACE(pTraceLevel_, 0, "1: payload reassigned to 0x%08x 0x%08x\n", address32(at(cl_)), address32(at(payload_)));
    QM_TRACE(pTraceLevel_, 0, "3: buffer reassigned to 0x%08x 0x%08x\n", address32(buffer_.data()),
             address32(at(cursor_)));
}

// Advances by the bytes reported and changes state only when a part is complete; a short delivery
// just moves cursor_.
int32_t hdpPacket::newHdpData(int32_t n) {
    // A report of nothing leaves the outstanding request in force.
    if (n == 0) return 0;
    if (n < 0 || n > requested_) {
        reportErrorIn(sourceName, "newHdpData", __LINE__, "Only requested %d bytes, providing %d bytes", requested_, n);
        return -5;
    }
    if (rxState_ < rxIdle || rxState_ > rxComplete) {
        reportErrorIn(sourceName, "newHdpData", __LINE__, "Invalid HD parser state %d\n", rxState_);
        rxState_ = rxIdle;
        cursor_ = 0;
        return -1;
    }
    // Each request can be answered once: a second report without a new reqHdpData finds 0 here and
    // gets -5.
    requested_ = 0;
    QM_TRACE(pTraceLevel_, 5, "newHdpData (%d) rxState: %d\n", n, rxState_);
    const size_t count = static_cast<size_t>(n);
    switch (rxState_) {
    case rxIdle:
    case rxSearching:
    case rxComplete:
        // The byte lies at offset 0 because the request in these states went through
        // restartParser.
        if (buffer_[0] == hdpSync0) {
            QM_TRACE(pTraceLevel_, 5, "Valid sync0 of 0x%02x found (%d)\n", buffer_[0], rxState_);
            rxState_ = rxSync0;
            cursor_ = 1;
        } else {
            QM_TRACE(pTraceLevel_, 3, "Invalid sync0 of 0x%02x found - expected 0x%02x\n", buffer_[0], hdpSync0);
            rxState_ = rxSearching;
            cursor_ = 0;
        }
        break;
    case rxSync0:
        if (buffer_[cursor_] == hdpSync1) {
            QM_TRACE(pTraceLevel_, 5, "Valid sync1 of 0x%02x found\n", buffer_[cursor_]);
            rxState_ = rxAfl;
            cursor_ += 1;
            // tal_ doubles as the end of the AFL header, which is where the rxAfl request stops.
            tal_ = hdpAflSize;
        } else {
            QM_TRACE(pTraceLevel_, 4, "Invalid sync1 of 0x%02x found - expected 0x%02x\n", buffer_[cursor_], hdpSync1);
            rxState_ = rxSearching;
            cursor_ = 0;
        }
        break;
    case rxAfl:
        cursor_ += count;
        if (cursor_ == tal_) {
            QM_TRACE(pTraceLevel_, 5, "Got HDP AFL header of (0x%08x,0x%08x,0x%08x,0x%08x)\n", loadBe16(&buffer_[0]),
                     getAflLen(), getAflSeq(), loadBe16(&buffer_[8]));
            rxState_ = rxTal;
            // A provisional start for the options; the rxTal step drops it again when MLN turns
            // out to be 0.
            options_ = tal_ + hdpTalSize;
        }
        break;
    case rxTal:
        cursor_ += count;
        if (cursor_ == tal_ + hdpTalSize) {
            if (traceOn(pTraceLevel_, 5)) {
                tracePrint(pTraceLevel_, "Got TAL1 header of\n");
                osaHexDump(at(tal_), hdpTalSize);
            }
            placeClAndPayload();
            // With MLN 0 both offsets are 14, so the option state is skipped; otherwise its
            // request would be for zero bytes and the parser could not move on.
            if (cl_ > options_) {
                rxState_ = rxOptions;
            } else {
                rxState_ = rxCl;
                options_ = none;
            }
        }
        break;
    case rxOptions:
        cursor_ += count;
        if (cursor_ == cl_) {
            if (traceOn(pTraceLevel_, 5)) {
                tracePrint(pTraceLevel_, "Got TAL2 header of\n");
                osaHexDump(at(options_), static_cast<int>(cl_ - options_));
            }
            rxState_ = rxCl;
        }
        break;
    case rxCl:
        cursor_ += count;
        if (cursor_ == payload_) {
            if (traceOn(pTraceLevel_, 5)) {
                tracePrint(pTraceLevel_, "Got CL header of\n");
                osaHexDump(at(cl_), hdpClSize);
            }
            // The payload's end comes from CL LEN alone; the parser does not consult AFL LEN. With
            // CL LEN 100 and no options payload_ is 26, crcField_ is 126 and neededSize_ is 128.
            crcField_ = payload_ + getClLen();
            neededSize_ = static_cast<int32_t>(crcField_ + hdpCrcSize);
            // Has to happen before the payload is requested, because reqHdpData hands out a
            // pointer without checking it against the capacity.
            growForPayload();
            // An empty payload has nothing to wait for: the CRC comes next.
            rxState_ = crcField_ == payload_ ? rxCrc : rxPayload;
        }
        break;
    case rxPayload:
        cursor_ += count;
        if (cursor_ == crcField_) {
            if (traceOn(pTraceLevel_, 5)) {
                tracePrint(pTraceLevel_, "Got payload of\n");
                osaHexDump(at(payload_), static_cast<int>(crcField_ - payload_));
            }
            rxState_ = rxCrc;
        }
        break;
    case rxCrc:
        cursor_ += count;
        if (cursor_ == crcField_ + hdpCrcSize) {
            QM_TRACE(pTraceLevel_, 0, "HDP CRC check not yet implemented\n");
            // A packet completes whatever its check word says; checkHdpCrc gives the verdict on
            // request.
            rxState_ = rxComplete;
            cursor_ = 0;
        }
        break;
    default: break;
    }
    return 0;
}

// The byte count is crcField_ itself, so that offset must be placed first. The last argument
// starts a new sum, so earlier use of crc_ has no effect.
uint16_t hdpPacket::computeCrc() {
    return static_cast<uint16_t>(~crc_.crcUpdate(buffer_.data(), static_cast<uint32_t>(crcField_), true));
}

// A complete packet whose AR lacks the CRC bit passes, so true means that no check word
// contradicts the packet, not that one was compared.
bool hdpPacket::checkHdpCrc() {
    if (!isRxComplete() || crcField_ == none) return false;
    if ((getAflAr() & hdpArCrcBit) == 0) return true;
    return getCrcField() == computeCrc();
}

namespace {

// A packet's first bytes as two runs: what a partial packet holds, then a datagram.
struct joinedBytes {
    // Both runs are borrowed and must outlive this view. A datagram judged alone has a null held
    // run of length 0.
    const uint8_t* held;
    size_t heldLength;
    const uint8_t* added;
    size_t addedLength;

    size_t size() const { return heldLength + addedLength; }
    // No bounds check: callers compare with size() first. With 14 bytes held, index 16 is
    // added[2].
    uint8_t operator[](size_t i) const { return i < heldLength ? held[i] : added[i - heldLength]; }
    // Put together byte by byte because the four bytes can straddle the join between the two runs.
    uint32_t be32(size_t at) const {
        return static_cast<uint32_t>((*this)[at]) << 24 | static_cast<uint32_t>((*this)[at + 1]) << 16 |
               static_cast<uint32_t>((*this)[at + 2]) << 8 | (*this)[at + 3];
    }
};

// The parts end where the parser asks for its next: after the AFL header, the TAL header,
// its options, the CL header, the payload and the CRC.
hdpPacket::bytesFit fitOfJoined(const joinedBytes& b) {
    using fit = hdpPacket::bytesFit;
    const size_t n = b.size();
    // A lone 'A' is accepted so far and ends up as insideAPart on the next line.
    if (n == 0 || b[0] != hdpSync0 || (n > 1 && b[1] != hdpSync1)) return fit::notAPacket;
    if (n < hdpAflSize) return fit::insideAPart;  // a start is taken with its AFL header only
    // The sum is 64 bits wide so that an AFL LEN near the 32-bit limit cannot wrap to a small
    // packet. AFL LEN 116 claims 128 bytes.
    const uint64_t claimed = uint64_t{b.be32(2)} + hdpAflSize + hdpCrcSize;  // AFL LEN omits these
    const size_t talEnd = hdpAflSize + hdpTalSize;
    // The shortest packet is 14 + 12 + 2 = 28 bytes, without options or payload.
    if (claimed < talEnd + hdpClSize + hdpCrcSize || claimed > hdpMaxPacketBytes) return fit::beyondItsLengths;
    if (n == hdpAflSize) return fit::atAPart;
    if (n < talEnd) return fit::insideAPart;
    const size_t clStart = talEnd + (b[hdpAflSize + 1] & hdpMaxOptions);
    const size_t payloadStart = clStart + hdpClSize;
    // The options have to fit as well: MLN 4 raises the smallest acceptable claim from 28 to 32
    // bytes.
    if (claimed < payloadStart + hdpCrcSize) return fit::beyondItsLengths;
    if (n == talEnd || n == clStart) return fit::atAPart;
    if (n < payloadStart) return fit::insideAPart;
    // Masked to 16 bits like getClLen, so this judgement and the parser place the CRC at the same
    // offset.
    const size_t crcStart = payloadStart + (b.be32(clStart + 8) & 0xFFFFu);
    // Once CL LEN is readable the two lengths must agree exactly: without options, CL LEN 100
    // gives crcStart 126, and only a claim of 128 passes.
    if (claimed != crcStart + hdpCrcSize) return fit::beyondItsLengths;
    if (n == payloadStart || n == crcStart) return fit::atAPart;
    if (n < claimed) return fit::insideAPart;
    return n == claimed ? fit::whole : fit::beyondItsLengths;
}

// What a reading of the bytes makes of them, by the bytes the datagram adds to it (those
// before `from` are the waiting head's under either reading): a TAL or CL version other
// than the one every sender writes, or a check word that fails where AR asks for one, rules
// the reading out; a check word that checks confirms it.
enum class reading { ruledOut, open, confirmed };

reading judge(const joinedBytes& b, size_t from, hdpPacket::bytesFit fit) {
    const size_t n = b.size();
    // A version byte that has not arrived yet rules nothing out.
    const auto wrongVersion = [&](size_t at) { return at >= from && at < n && b[at] != hdpVersion; };
    if (wrongVersion(hdpAflSize)) return reading::ruledOut;
    // The CL version sits behind the options, so the MLN byte at offset 11 must be present before
    // its place can be worked out.
    if (n > hdpAflSize + 1 && wrongVersion(hdpAflSize + hdpTalSize + (b[hdpAflSize + 1] & hdpMaxOptions))) {
        return reading::ruledOut;
    }
    // A check word can be judged only on a whole packet; testing that first also guarantees that
    // b[8] exists.
    if (fit != hdpPacket::bytesFit::whole || (b[8] & hdpArCrcBit) == 0) return reading::open;
    crcObject crc;
    crc.crcInitTable(16);
    const size_t covered = n - hdpCrcSize;
    // The held run may already include the first byte of the check word, which the sum must leave
    // out: with 127 of 128 bytes held, 126 are summed here and none from the datagram.
    const size_t heldCovered = std::min(b.heldLength, covered);
    crc.crcUpdate(b.held, static_cast<uint32_t>(heldCovered), true);
    // Passing false continues the sum begun over the held bytes, so the result covers both runs as
    // if they were contiguous.
    const uint32_t sum = crc.crcUpdate(b.added, static_cast<uint32_t>(covered - heldCovered), false);
    const uint32_t stored = uint32_t{b[covered]} << 8 | b[covered + 1];
    return stored == (~sum & 0xFFFFu) ? reading::confirmed : reading::ruledOut;
}

}  // namespace

hdpPacket::bytesFit hdpPacket::fitOf(const uint8_t* bytes, size_t length) {
    return fitOfJoined({nullptr, 0, bytes, length});
}

// Where the lengths allow the datagram both as a start and as the waiting head's rest, the
// bytes decide: the reading they rule out gives way to the other, and a check word that
// checks beats one that cannot be checked. AR only says whether there is a check word, so
// no AR or PT byte alone decides. Where the bytes leave both open, a whole packet is a
// start and parts are the rest.
bool hdpPacket::beginsPacket(const uint8_t* bytes, size_t length, const hdpPacket* waiting) {
    // A datagram that stops inside a part is never taken as a start, even when its sync bytes are
    // right.
    const bytesFit fit = fitOf(bytes, length);
    if (fit != bytesFit::whole && fit != bytesFit::atAPart) return false;
    if (!waiting || !waiting->takesAsRest(bytes, length)) return true;
    const reading asStart = judge({nullptr, 0, bytes, length}, 0, fit);
    const joinedBytes joined{waiting->buffer_.data(), waiting->cursor_, bytes, length};
    // Judging starts at cursor_, so a bad version among the bytes already held does not count
    // against the datagram.
    const reading asRest = judge(joined, waiting->cursor_, fitOfJoined(joined));
    // Relies on the order of the enumerators: ruledOut is below open, which is below confirmed. A
    // start whose check word fails loses to a rest that is merely open.
    if (asStart != asRest) return asStart > asRest;
    return fit == bytesFit::whole;
}

// Only a packet between its first sync byte and completion can take a rest. cursor_ counts the
// bytes it holds, and nothing in it is changed by asking.
bool hdpPacket::takesAsRest(const uint8_t* bytes, size_t length) const {
    if (!isRxPartial() || length == 0) return false;
    const bytesFit fit = fitOfJoined({buffer_.data(), cursor_, bytes, length});
    return fit == bytesFit::atAPart || fit == bytesFit::whole;
}

// Writes the AFL and TAL headers itself, then feeds the message through the parser as if it had
// just been received.
int32_t hdpPacket::populateFromBufferCl(const uint8_t* clBuffer, uint32_t length) {
    // Only a coarse limit; the exact match with CL LEN is tested after the feeding loop.
    if (length < 4 || length > 65536) {
        reportErrorIn(sourceName, "populateFromBufferCl", __LINE__, "Invalid packet length(%d)\n",
                      static_cast<int32_t>(length));
        return -1;
    }
    afl_ = 0;
    tal_ = hdpAflSize;
    options_ = none;
    cl_ = tal_ + hdpTalSize;
    payload_ = cl_ + hdpClSize;
    crcField_ = none;
    QM_TRACE(pTraceLevel_, 0, "4: payload reassigned to 0x%08x 0x%08x\n", address32(at(cl_)), address32(at(payload_)));
    uint8_t* p = buffer_.data();
    p[0] = hdpSync0;
    p[1] = hdpSync1;
    // AFL LEN leaves out its own header and the CRC: a 112-byte message gives 116, and
    // getPacketLength adds 12 for 128 in all.
    storeBe32(p + 2, length + hdpTalSize);
    storeBe16(p + 6, 0);
    p[8] = hdpArPlain | hdpArCrcBit;
    p[9] = hdpPtValue;
    p[10] = hdpVersion;
    // MTP and MLN are both 0, which matches cl_ being placed directly behind the TAL header.
    p[11] = 0;
    p[12] = hdpEndpointCore;
    p[13] = hdpEndpointExciterData;

    // The parser reads the CL header and grows the buffer for the payload; feeding stops
    // at the CRC field, so a length that reaches into it is refused below.
    rxState_ = rxCl;
    // Resumes the parser just behind the TAL header. From here on p must not be used, since the
    // loop can replace the buffer.
    cursor_ = cl_;
    uint32_t fed = 0;
    while (fed < length && rxState_ != rxCrc) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        reqHdpData(&where, &want);
        // Limits the copy to what the message still has, so a message that is too short ends the
        // loop in an unfinished state.
        const int32_t piece = std::min(want, static_cast<int32_t>(length - fed));
        memcpy(where, clBuffer + fed, static_cast<size_t>(piece));
        newHdpData(piece);
        fed += static_cast<uint32_t>(piece);
    }
    // With CL LEN 100 only a length of 112 passes: 111 stops in rxPayload, and 113 reaches rxCrc
    // with one byte left over.
    if (rxState_ != rxCrc || fed != length) {
        reportErrorIn(sourceName, "populateFromBufferCl", __LINE__, "HDP packet has not reached CHECK_CRC state (%d)\n",
                      rxState_);
        return -1;
    }
    rxState_ = rxComplete;
    cursor_ = 0;
    // AR already announces a check word, so checkHdpCrc needs fillHdpCrc to run after the last
    // field is set.
    setCrcField(0);
    return 0;
}

// Lays out offsets and lengths for a packet the caller fills in. For 100 payload and 4 option
// bytes it needs 132 bytes, with cl_ at 18, payload_ at 30 and crcField_ at 130. rxState_ is not
// touched, so setRxComplete is needed before fillHdpCrc.
void hdpPacket::resizeHdpBuffer(uint32_t payloadSize, uint32_t optionLength) {
    payloadSize = std::min<uint32_t>(payloadSize, 65535);
    optionLength = std::min(optionLength, hdpMaxOptions);
    // 28 is the three headers plus the CRC: 10 + 4 + 12 + 2.
    const uint32_t needed = optionLength + payloadSize + 28;
    if (static_cast<uint32_t>(capacity()) < needed) {
        const uint32_t oldPayload = address32(at(payload_));
        // Unlike growForPayload this discards the old contents, and the old payload address is
        // taken beforehand for the trace.
        buffer_.assign(needed, 0);
        tracePrint(pTraceLevel_, "5: buffer reassigned to 0x%08x 0x%08x %d->%d\n", oldPayload,
                   address32(buffer_.data()), neededSize_, static_cast<int32_t>(needed));
    }
    afl_ = 0;
    tal_ = hdpAflSize;
    options_ = optionLength > 0 ? tal_ + hdpTalSize : none;
    cl_ = tal_ + hdpTalSize + optionLength;
    payload_ = cl_ + hdpClSize;
    crcField_ = payload_ + payloadSize;
    // Clears the headers and options only. The caller supplies the payload bytes and the remaining
    // fields, including MLN when there are options, since it is left at 0.
    std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(payload_), 0);
    setCrcField(0);
    buffer_[0] = hdpSync0;
    buffer_[1] = hdpSync1;
    // 16 is the TAL and CL headers, which AFL LEN counts along with the options and the payload.
    setAflLen(optionLength + payloadSize + 16);
    setClLen(payloadSize);
}

// Call this last: the sum covers every byte before the CRC field, so a later change to any header
// or payload byte makes the check word wrong.
void hdpPacket::fillHdpCrc() {
    if (!isRxComplete()) {
        printf("HDP packet not complete\n");
        setCrcField(0);
        return;
    }
    // The AR byte is itself under the sum, so the bit has to be set before computeCrc runs.
    setAflAr(static_cast<uint8_t>(getAflAr() | hdpArCrcBit));
    setCrcField(computeCrc());
}

void hdpPacket::closeConnection(sockObject* socket) {
    if (socket->type == OSA_TCP_SERVER) {
        osaCloseDataSocket(socket);
    } else {
        osaSockClose(socket);
    }
}

namespace {

// A datagram the socket could not take for now; a stream reports that as a write of 0.
bool transientDatagramFailure(const sockObject& socket) {
    const int e = socket.error;
    return socket.isOpen && socket.type != OSA_TCP_CLIENT && socket.type != OSA_TCP_SERVER &&
           (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ENOBUFS);
}

bool roomWithin(sockObject* socket, int32_t waitMs) {
    pollfd waitFor{osaGetFileDescriptor(socket), POLLOUT, 0};
    // poll skips a negative descriptor and would just wait out the time, hence the test first. A
    // timeout or a poll error counts as no room.
    return waitFor.fd >= 0 && poll(&waitFor, 1, waitMs) > 0 && (waitFor.revents & POLLOUT) != 0;
}

}  // namespace

// Loops until the whole packet is written, since one write may take only part of it.
int32_t hdpPacket::sendHdpPacket(sockObject* socket, int32_t roomWaitMs) {
    const uint32_t total = getPacketLength();
    // Without a placed AFL header the length would read as 12 and stray bytes would go out; a
    // length beyond the buffer would read past its end.
    if (afl_ == none || total > static_cast<uint32_t>(capacity())) {
        reportErrorIn(sourceName, "sendHdpPacket", __LINE__, "Packet length %u outside its buffer of %d bytes\n", total,
                      capacity());
        return -1;
    }
    uint32_t sent = 0;
    while (sent < total) {
        const int32_t written =
            osaSockWrite(socket, buffer_.data() + sent, static_cast<int32_t>(total - sent));
        QM_TRACE(pTraceLevel_, 2, "sendHdpPacket() osaSockWrite==%d\n", written);
        if (written > 0) {
            sent += static_cast<uint32_t>(written);
            continue;
        }
        // The limit applies to each wait, not to the whole send: every time room appears the write
        // is retried, and the next stall gets a full wait again.
        if (written == 0 && roomWithin(socket, sent == 0 ? roomWaitMs : hdpSendDeadlineMs)) continue;
        // Nothing of the packet is on the wire: the peer is busy, not gone.
        if (sent == 0 && (written == 0 || transientDatagramFailure(*socket))) return hdpSendBusy;
        // Half a packet on the wire would desynchronise the peer: a connection that fails
        // or stalls in the middle of a packet is closed instead, and said so. One that failed
        // before the packet's first byte is a lost peer, which its link reports.
        if (sent > 0) {
            // Reported before the close, while the socket still carries the error of the failed
            // write.
            reportErrorIn(sourceName, "sendHdpPacket", __LINE__, "Connection closed after %u of %u bytes (%d)\n",
                          sent, total, socket->error);
        }
        // Also reached with nothing sent, when the write failed for a reason that is not
        // transient.
        closeConnection(socket);
        return -1;
    }
    return 0;
}

// Each header is printed only once the state has moved past it, so a built packet shows its fields
// only after it is marked complete.
void hdpPacket::dumpHdpPacket(int32_t payloadBytes) {
    printf("This HDP packet @ 0x%08x %d\n", address32(this), rxState_);
    if (rxState_ < rxTal) {
        printf("AFL(0x%08x): LEN-  TBD SEQ-  TBD AR -  TBD PT -  TBD\n", address32(at(afl_)));
    } else {
        printf("AFL(0x%08x): LEN-%5i SEQ-%5i AR - 0x%02x PT - 0x%02x\n", address32(at(afl_)),
               static_cast<int32_t>(getAflLen()), getAflSeq(), getAflAr(), getAflPt());
    }
    if (rxState_ < rxCl) {
        printf("TAL(0x%08x): VER-  TBD MTP-  TBD MLN-  TBD SRC-     TBD DST-  TBD\n", address32(at(tal_)));
    } else {
        printf("TAL(0x%08x): VER- 0x%02x MTP-%5i MLN-%5i SRC-%8i DST-%5i\n", address32(at(tal_)), getTalVer(),
               getTalMtp(), getTalMln(), getTalSrc(), getTalDst());
    }
    if (rxState_ < rxPayload) {
        printf("CL (0x%08x): VER-  TBD RSR-  TBD SEQ-  TBD MSG-     TBD LEN-  TBD\n", address32(at(cl_)));
    } else {
        printf("CL (0x%08x): VER- 0x%02x RSR-%5i SEQ-%5i MSG-%8x LEN-%5d\n", address32(at(cl_)), getClVer(),
               getClRsr(), getClSeq(), getClMsg(), static_cast<int32_t>(getClLen()));
    }
    if (afl_ != none && payload_ != none) {
        printf("Headers:\n");
        // Runs from the first sync byte to the payload, so any option bytes are included.
        osaHexDump(at(afl_), static_cast<int>(payload_ - afl_));
    }
    if (payloadBytes > 0 && payload_ != none && rxState_ > rxPayload) {
        printf("Payload:\n");
        osaHexDump(at(payload_), std::min(payloadBytes, static_cast<int32_t>(getClLen())));
    }
    if (rxState_ == rxComplete && crcField_ != none) {
        printf("CRC:  V 0x%04x\n", getCrcField());
        // Prints the sum before the ones' complement, so in an intact packet the two values
        // differ: a stored 0x1234 goes with 0xEDCB in the low 16 bits here.
        printf("Computed CRC of 0x%08x\n", crc_.crcUpdate(buffer_.data(), static_cast<uint32_t>(crcField_), true));
    } else {
        printf("CRC:  V    TBD\n");
    }
    fflush(stdout);
}

// Field accessors: a field whose header is not placed reads 0 and ignores writes.
uint32_t hdpPacket::getAflLen() const { return afl_ == none ? 0 : loadBe32(at(afl_) + 2); }
// Changes what getPacketLength returns, and with it how many bytes sendHdpPacket writes.
void hdpPacket::setAflLen(uint32_t value) { if (afl_ != none) storeBe32(at(afl_) + 2, value); }
uint16_t hdpPacket::getAflSeq() const { return afl_ == none ? 0 : loadBe16(at(afl_) + 6); }
void hdpPacket::setAflSeq(uint16_t value) { if (afl_ != none) storeBe16(at(afl_) + 6, value); }
uint8_t hdpPacket::getAflAr() const { return afl_ == none ? 0 : at(afl_)[8]; }
void hdpPacket::setAflAr(uint8_t value) { if (afl_ != none) at(afl_)[8] = value; }
uint8_t hdpPacket::getAflPt() const { return afl_ == none ? 0 : at(afl_)[9]; }
void hdpPacket::setAflPt(uint8_t value) { if (afl_ != none) at(afl_)[9] = value; }
uint8_t hdpPacket::getTalVer() const { return tal_ == none ? 0 : at(tal_)[0]; }
void hdpPacket::setTalVer(uint8_t value) { if (tal_ != none) at(tal_)[0] = value; }
uint8_t hdpPacket::getTalMtp() const { return tal_ == none ? 0 : static_cast<uint8_t>(at(tal_)[1] >> 5); }
void hdpPacket::setTalMtp(uint8_t value) {
    // MTP shares its byte with MLN, which is kept. The cast drops all but the low three bits of
    // value: MTP 3 beside MLN 4 gives 0x64.
    if (tal_ != none) at(tal_)[1] = static_cast<uint8_t>(static_cast<unsigned>(value << 5) | (at(tal_)[1] & hdpMaxOptions));
}
uint8_t hdpPacket::getTalMln() const { return tal_ == none ? 0 : static_cast<uint8_t>(at(tal_)[1] & hdpMaxOptions); }
// Only the low five bits are stored, so 36 becomes 4. The offsets do not follow: cl_ and payload_
// stay where they were placed.
void hdpPacket::setTalMln(uint8_t value) {
    if (tal_ != none) at(tal_)[1] = static_cast<uint8_t>((at(tal_)[1] & ~hdpMaxOptions) | (value & hdpMaxOptions));
}
uint8_t hdpPacket::getTalSrc() const { return tal_ == none ? 0 : at(tal_)[2]; }
void hdpPacket::setTalSrc(uint8_t value) { if (tal_ != none) at(tal_)[2] = value; }
uint8_t hdpPacket::getTalDst() const { return tal_ == none ? 0 : at(tal_)[3]; }
void hdpPacket::setTalDst(uint8_t value) { if (tal_ != none) at(tal_)[3] = value; }
uint8_t hdpPacket::getClVer() const { return cl_ == none ? 0 : at(cl_)[0]; }
void hdpPacket::setClVer(uint8_t value) { if (cl_ != none) at(cl_)[0] = value; }
uint8_t hdpPacket::getClRsr() const { return cl_ == none ? 0 : at(cl_)[1]; }
void hdpPacket::setClRsr(uint8_t value) { if (cl_ != none) at(cl_)[1] = value; }
uint16_t hdpPacket::getClSeq() const { return cl_ == none ? 0 : loadBe16(at(cl_) + 2); }
void hdpPacket::setClSeq(uint16_t value) { if (cl_ != none) storeBe16(at(cl_) + 2, value); }
uint32_t hdpPacket::getClMsg() const { return cl_ == none ? 0 : loadBe32(at(cl_) + 4); }
void hdpPacket::setClMsg(uint32_t value) { if (cl_ != none) storeBe32(at(cl_) + 4, value); }
uint32_t hdpPacket::getClLen() const { return cl_ == none ? 0 : loadBe32(at(cl_) + 8) & 0xFFFFu; }
// Stores all 32 bits although getClLen returns the low 16: 0x00010004 reads back as 4.
void hdpPacket::setClLen(uint32_t value) { if (cl_ != none) storeBe32(at(cl_) + 8, value); }
uint16_t hdpPacket::getCrcField() const { return crcField_ == none ? 0 : loadBe16(at(crcField_)); }
void hdpPacket::setCrcField(uint16_t value) { if (crcField_ != none) storeBe16(at(crcField_), value); }
// Null until the payload is placed; the pointer lasts only until the buffer is replaced.
uint8_t* hdpPacket::getPayload() { return at(payload_); }
