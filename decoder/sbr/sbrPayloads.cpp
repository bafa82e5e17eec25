// Parsing a stream's SBR payloads; see the header.
#include "decoder/sbr/sbrPayloads.h"

namespace {

// Takes a header that arrived for the channel at index (and the next one). Returns 0 or the
// parse result that ends the frame.
int32_t takeHeader(SbrPayloadTarget& t, int32_t index, bool pair, CSbrBitReader& r) {
    SbrHeader& header = t.frameData(index).header;
    // Kept before parsing, because readSbrHeader overwrites the header in place and a failed reset
    // has to bring this one back.
    const SbrHeader previous = header;
    const int32_t changed = readSbrHeader(&header, r);
    // The neighbour gets the header for a single channel too: the loop below resets both channels,
    // and the single-channel reader is also handed the second record.
    t.frameData(index + 1).header = header;
    t.headerState(index) = SBR_HEADER_VALID;
    if (pair) t.headerState(index + 1) = SBR_HEADER_VALID;
    if (changed == 1) {
        for (int32_t ch = index; ch <= index + 1; ++ch) {
            if (t.resetChannel(ch)) continue;
            SbrHeader& failed = t.frameData(ch).header;
            const int32_t reset = failed.reset;
            failed = previous;
            // The restored header keeps the reset value of the new one, so the rebuild from the
            // old tables still counts as the reset that the stream asked for.
            failed.reset = reset;
            if (!t.resetChannel(ch)) return SBR_PARSE_RESET_FAILED;
            // This state makes parseSbrPayloads skip the payload body, whose layout belongs to the
            // rejected header. For a single channel, a failure of the neighbour is noted on index
            // itself.
            t.headerState(pair ? ch : index) = SBR_HEADER_PREVIOUS;
        }
    }
    if (!t.channelInitialised(index) || (pair && !t.channelInitialised(index + 1))) return SBR_PARSE_NO_CHANNEL;
    return SBR_PARSE_OK;
}

}  // namespace

int32_t parseSbrPayloads(SbrPayloadTarget& t, const CSbrPayloadList& list) {
    int32_t index = 0;
    for (int32_t p = 0; p < list.payloadCount(); ++p) {
        const SbrPayload& payload = list.entry(p);
        CSbrBitReader r;
        r.init(payload.bytes, payload.bitCount);
        r.getBits(4);
        if (payload.elementType != SBR_ELEMENT_SCE && payload.elementType != SBR_ELEMENT_CPE) {
            return SBR_PARSE_BAD_ELEMENT;
        }
        const bool pair = payload.elementType == SBR_ELEMENT_CPE;
        // Even a single channel needs a record after it, so with two channels just index 0 passes.
        if (index + 1 >= SbrPayloadTarget::CHANNELS) return SBR_PARSE_NO_CHANNEL;
        // A balance-only pair carries no header flag; testing balanceOnly first keeps the reader
        // from consuming a bit for it.
        const bool balanceOnly = pair && t.stereoEnhancement();
        if (!balanceOnly && r.getBits(1)) {
            const int32_t result = takeHeader(t, index, pair, r);
            if (result != SBR_PARSE_OK) return result;
        }
        SbrFrameData& first = t.frameData(index);
        SbrFrameData& second = t.frameData(index + 1);
        bool ok = false;
        if (t.headerState(index) == SBR_HEADER_VALID) {
            if (!pair) {
                ok = readSbrCoupledSce(&first, &second, r, t.psReader()) != 0;
            } else if (balanceOnly) {
                ok = readSbrBalanceData(&second, r) != 0;
                t.headerState(index + 1) = t.headerState(index);
            } else {
                ok = readSbrCpe(&first, &second, r) != 0;
            }
            // A body that parsed but ran past the payload's end counts as failed.
            ok = ok && payload.bitCount >= r.bitsRead();
        }
        if (!ok) {
            // The first channel of a balance-only pair took no data from this payload, so its
            // record is not marked.
            if (!balanceOnly) first.header.frameError = 1;
            if (pair) second.header.frameError = 1;
            if (t.headerState(index) == SBR_HEADER_NEVER) return SBR_PARSE_NO_CHANNEL;
        }
        index += pair ? 2 : 1;
    }
    return SBR_PARSE_OK;
}
