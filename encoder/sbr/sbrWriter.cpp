// The SBR payload syntax of this codec: a single-channel element sends a fixed 1 where a
// pair sends its coupling flag, parametric stereo is extension 0 in 2 bits, and a coupled
// pair may send its balance channel in the enhanced stream.
#include "encoder/sbr/sbrWriter.h"

#include "encoder/sbr/sbrEncoder.h"

namespace {

// Fields and Huffman codes pass through here, so one code path serves both writing and counting: a
// null buffer still yields the bit count.
int32_t put(bitBuf* b, int32_t value, int32_t bits) { return bitBufWriteBits(b, static_cast<uint32_t>(value), bits); }

int32_t putCode(bitBuf* b, const sbrHuffmanTable* table, int32_t symbol) {
    // Symbols are signed and the tables start at symbol -lav: with a lav of 31, symbol -2 is entry
    // 29. Symbols must already lie within the table's range, as there is no clamping here.
    const int32_t index = symbol + table->lav;
    return put(b, table->code[index], table->length[index]);
}

// ceil(log2(n)): how often n - 1 can be halved before it reaches 0.
int32_t ceilLog2(int32_t n) {
    // Gives 0 for 1, 1 for 2, 2 for 3 and 4, and 3 for 5.
    int32_t bits = 0;
    for (int32_t v = n - 1; v > 0; v >>= 1) ++bits;
    return bits;
}

// A frame with several envelopes carries two noise envelopes. The direction flags and the noise
// values both use this count, so the two stay in step.
int32_t noiseEnvelopes(const sbrChannelData* d) { return d->envelopes > 1 ? 2 : 1; }

// The pair flag says that the pair is sent coupled, the channel's own coupling field which of the
// two it is. Level tables remain in use unless both are 1.
bool balanceTables(const sbrChannelData* d, int32_t pairFlag) { return pairFlag == 1 && d->coupling == 1; }

// The plain first value, then the codes of every further symbol, of one envelope of n values.
int32_t writeDeltas(bitBuf* b, const int32_t* symbols, int32_t n, int32_t timeDirection, int32_t startBits,
                    const sbrHuffmanTable* table) {
    int32_t bits = 0;
    int32_t first = 0;
    // Coding along frequency has no predecessor for the lowest band, so that value goes out plain
    // in startBits. Along time all n symbols are deltas and startBits is unused.
    if (!timeDirection) {
        bits += put(b, symbols[0], startBits);
        first = 1;
    }
    for (int32_t i = first; i < n; ++i) bits += putCode(b, table, symbols[i]);
    return bits;
}

int32_t writeData(sbrEncoder* enc, sbrPayloadInfo* payload, int32_t variant, bool pair) {
    // The counts are cleared before the channel checks, so a missing channel leaves zero bits in
    // the record as well as in the return value.
    payload->headerBits = 0;
    payload->dataBitsCore = 0;
    payload->crcFlagCore = 0;
    if (pair) {
        payload->dataBitsEnhanced = 0;
        payload->crcFlagEnhanced = 0;
        if (!enc->channel[0] || !enc->channel[1]) return 0;
    } else if (!enc->channel[0]) {
        return 0;
    }
    // The header flag has to precede the element data in the core buffer, and this call also fills
    // in the CRC flags cleared above.
    payload->headerBits = sbrWriteHeaderFlag(enc->header.get(), enc->bitstreamState.get(), payload, variant);
    if (!pair) {
        payload->dataBitsEnhanced = 0;
        payload->dataBitsCore = sbrWriteSceData(enc, payload->coreBuffer);
        return payload->headerBits + payload->dataBitsCore;
    }
    int32_t enhanced = 0;
    // The returned total includes the enhanced part, which is then subtracted to get the core
    // share. Without split streams the enhanced share is 0.
    const int32_t all =
        sbrWriteCpeData(enc, payload->coreBuffer, enc->settings->splitStreams, payload->enhancedBuffer, &enhanced);
    payload->dataBitsEnhanced = enhanced;
    payload->dataBitsCore = all - enhanced;
    return payload->headerBits + payload->dataBitsCore + payload->dataBitsEnhanced;
}

}  // namespace

int32_t sbrWriteHeaderFlag(const sbrHeaderData* header, const sbrBitstreamState* state, sbrPayloadInfo* payload,
                           int32_t variant) {
    payload->crcFlagCore = payload->crcFlagEnhanced = state->crcFlag != 0 ? 1 : 0;
    // Without a header the flag is a single 0 bit. Any value of sendHeader other than 1 counts as
    // no header.
    if (state->sendHeader != 1) return put(payload->coreBuffer, 0, 1);
    return put(payload->coreBuffer, 1, 1) + sbrWriteHeader(header, payload->coreBuffer, variant);
}

int32_t sbrWriteHeader(const sbrHeaderData* h, bitBuf* b, int32_t) {
    // The fixed part takes 16 bits. The first optional group adds 5 and the second 6, so a header
    // is 16, 21, 22 or 27 bits long.
    int32_t bits = put(b, h->ampRes, 1) + put(b, h->startFreq, 4) + put(b, h->stopFreq, 4) +
                   put(b, h->xoverBand, 3) + put(b, 0, 2) + put(b, h->headerExtra1, 1) + put(b, h->headerExtra2, 1);
    if (h->headerExtra1) bits += put(b, h->freqScale, 2) + put(b, h->alterScale, 1) + put(b, h->noiseBands, 2);
    if (h->headerExtra2)
        bits += put(b, h->limiterBands, 2) + put(b, h->limiterGains, 2) + put(b, h->interpolFreq, 1) +
                put(b, h->smoothingMode, 1);
    return bits;
}

int32_t sbrWriteSce(sbrEncoder* enc, sbrPayloadInfo* payload, int32_t variant) {
    return writeData(enc, payload, variant, false);
}

int32_t sbrWriteCpe(sbrEncoder* enc, sbrPayloadInfo* payload, int32_t variant) {
    return writeData(enc, payload, variant, true);
}

// Runs the complete pair writer with both buffers set to null and then puts them back. The bit
// counts and CRC flags in the payload record are overwritten by the count. The parametric stereo
// payload is not consumed, because the extension writer copies it only into a real buffer.
int32_t sbrCountCpeBits(sbrEncoder* enc, sbrPayloadInfo* payload, int32_t variant) {
    bitBuf* core = payload->coreBuffer;
    bitBuf* enhanced = payload->enhancedBuffer;
    payload->coreBuffer = payload->enhancedBuffer = nullptr;
    const int32_t bits = sbrWriteCpe(enc, payload, variant);
    payload->coreBuffer = core;
    payload->enhancedBuffer = enhanced;
    return bits;
}

int32_t sbrWriteSceData(const sbrEncoder* enc, bitBuf* b) {
    const sbrChannelData* d = &enc->channel[0]->data;
    return put(b, 0, 1) + put(b, 1, 1) + sbrWriteGrid(d->grid, d->fixedFreqRes, b) + sbrWriteDtdf(d, b) +
           sbrWriteInvf(d, b) + sbrWriteEnvelope(d, b, 0) + sbrWriteNoise(d, b, 0) + sbrWriteSinusoids(d, b) +
           sbrWriteExtension(enc->psEncoder.get(), enc->psPayloadBits, b);
}

int32_t sbrWriteCpeData(const sbrEncoder* enc, bitBuf* core, int32_t splitStreams, bitBuf* enhanced,
                        int32_t* enhancedBits) {
    const sbrChannelData* d0 = &enc->channel[0]->data;
    const sbrChannelData* d1 = &enc->channel[1]->data;
    // Without split streams the second channel's fields go to the core buffer too, and the order
    // of the statements below then interleaves the two channels.
    bitBuf* second = splitStreams ? enhanced : core;
    int32_t coreBits = put(core, 0, 1) + put(core, enc->couplingNow, 1);
    int32_t secondBits = 0;
    if (enc->couplingNow == 1) {
        // A coupled pair shares the first channel's grid and inverse-filtering modes, so the
        // second channel sends neither. Its directions, envelopes and noise go to the second
        // destination.
        coreBits += sbrWriteGrid(d0->grid, d0->fixedFreqRes, core) + sbrWriteDtdf(d0, core);
        secondBits += sbrWriteDtdf(d1, second);
        coreBits += sbrWriteInvf(d0, core) + sbrWriteEnvelope(d0, core, 1) + sbrWriteNoise(d0, core, 1);
        secondBits += sbrWriteEnvelope(d1, second, 1) + sbrWriteNoise(d1, second, 1);
    } else {
        coreBits += sbrWriteGrid(d0->grid, d0->fixedFreqRes, core) + sbrWriteGrid(d1->grid, d1->fixedFreqRes, core) +
                    sbrWriteDtdf(d0, core) + sbrWriteDtdf(d1, core) + sbrWriteInvf(d0, core) +
                    sbrWriteInvf(d1, core) + sbrWriteEnvelope(d0, core, 0) + sbrWriteEnvelope(d1, core, 0) +
                    sbrWriteNoise(d0, core, 0) + sbrWriteNoise(d1, core, 0);
    }
    coreBits += sbrWriteSinusoids(d0, core);
    secondBits += sbrWriteSinusoids(d1, second);
    coreBits += sbrWriteExtension(enc->psEncoder.get(), enc->psPayloadBits, core);
    *enhancedBits = splitStreams ? secondBits : 0;
    // secondBits belongs to the total in both modes; the split setting decides only whether it is
    // also reported as enhanced bits.
    return coreBits + secondBits;
}

int32_t sbrWriteGrid(const sbrGridParams* g, int32_t fixedFreqRes, bitBuf* b) {
    int32_t bits = put(b, g->frameClass, 2);
    switch (g->frameClass) {
        case SBR_FIXFIX:
            // The envelope count is sent as its logarithm: 1, 2 and 4 envelopes become 0, 1 and 2.
            // One frequency resolution holds for the whole frame.
            return bits + put(b, ceilLog2(g->fixEnvelopes), 2) + put(b, fixedFreqRes, 1);
        case SBR_FIXVAR:
        case SBR_VARFIX: {
            // A variable end border is sent as its distance past the nominal frame end, a variable
            // start border as it is. With 16 border slots, an end at 18 is sent as 2. Two bits
            // allow 0 to 3.
            bits += g->frameClass == SBR_FIXVAR ? put(b, g->absBorder - g->borderSlots, 2) : put(b, g->absBorder, 2);
            bits += put(b, g->numRel, 2);
            // Relative borders must be 2, 4, 6 or 8, which map to 0 to 3.
            for (int32_t i = 0; i < g->numRel; ++i) bits += put(b, (g->relBorders[i] - 2) / 2, 2);
            // The pointer has numRel + 2 possible values: 2 relative borders need 2 bits, 3 need 3
            // bits.
            bits += put(b, g->pointer, ceilLog2(g->numRel + 2));
            // The loop includes numRel because n relative borders delimit n + 1 envelopes.
            for (int32_t i = 0; i <= g->numRel; ++i) bits += put(b, g->freqRes[i], 1);
            return bits;
        }
        // Both borders vary here, with relative borders counted from either end. The pointer width
        // and the resolution flags follow from their sum: 2 leading and 1 trailing give a 3-bit
        // pointer and 4 flags.
        default: {
            bits += put(b, g->leadBorder, 2) + put(b, g->trailBorder - g->borderSlots, 2) + put(b, g->numRelLead, 2) +
                    put(b, g->numRelTrail, 2);
            for (int32_t i = 0; i < g->numRelLead; ++i) bits += put(b, (g->relLead[i] - 2) / 2, 2);
            for (int32_t i = 0; i < g->numRelTrail; ++i) bits += put(b, (g->relTrail[i] - 2) / 2, 2);
            const int32_t both = g->numRelLead + g->numRelTrail;
            bits += put(b, g->pointer, ceilLog2(both + 2));
            for (int32_t i = 0; i <= both; ++i) bits += put(b, g->freqResVv[i], 1);
            return bits;
        }
    }
}

int32_t sbrWriteDtdf(const sbrChannelData* d, bitBuf* b) {
    int32_t bits = 0;
    // These flags announce the direction in which the envelope and noise writers later pick their
    // tables, so both must read the same fields. Three envelopes give 3 + 2 = 5 bits.
    for (int32_t e = 0; e < d->envelopes; ++e) bits += put(b, d->dfEnvelope[e], 1);
    for (int32_t q = 0; q < noiseEnvelopes(d); ++q) bits += put(b, d->dfNoise[q], 1);
    return bits;
}

int32_t sbrWriteInvf(const sbrChannelData* d, bitBuf* b) {
    int32_t bits = 0;
    for (int32_t i = 0; i < d->noiseBandCount; ++i) bits += put(b, d->invfMode[i], 2);
    return bits;
}

int32_t sbrWriteEnvelope(const sbrChannelData* d, bitBuf* b, int32_t pairFlag) {
    const bool balance = balanceTables(d, pairFlag);
    const int32_t startBits = balance ? d->balanceStartBits : d->levelStartBits;
    int32_t bits = 0;
    for (int32_t e = 0; e < d->envelopes; ++e) {
        // The four tables are ordered as a level pair followed by a balance pair, hence the offset
        // of 2.
        const int32_t slot = (d->dfEnvelope[e] ? SBR_TABLE_TIME : SBR_TABLE_FREQ) + (balance ? 2 : 0);
        bits += writeDeltas(b, d->envelope[e], d->envelopeBands[e], d->dfEnvelope[e], startBits,
                            d->envelopeTables[slot]);
    }
    return bits;
}

int32_t sbrWriteNoise(const sbrChannelData* d, bitBuf* b, int32_t pairFlag) {
    const bool balance = balanceTables(d, pairFlag);
    const int32_t startBits = balance ? d->noiseBalanceStartBits : d->noiseLevelStartBits;
    const int32_t n = d->noiseBandCount;
    int32_t bits = 0;
    for (int32_t q = 0; q < noiseEnvelopes(d); ++q) {
        const int32_t slot = (d->dfNoise[q] ? SBR_TABLE_TIME : SBR_TABLE_FREQ) + (balance ? 2 : 0);
        // Noise values lie in one array, n per noise envelope, so envelope q starts at q * n.
        bits += writeDeltas(b, d->noise + q * n, n, d->dfNoise[q], startBits, d->noiseTables[slot]);
    }
    return bits;
}

int32_t sbrWriteSinusoids(const sbrChannelData* d, bitBuf* b) {
    int32_t bits = put(b, d->sinePresent, 1);
    // Without sinusoids the field is one bit long; the per-band flags follow only when it is 1.
    if (d->sinePresent == 1) {
        for (int32_t i = 0; i < d->sineBands; ++i) bits += put(b, d->sineFlags[i], 1);
    }
    return bits;
}

// Adds the 2 bits of the extension number and rounds up to whole bytes: 14 parameter bits fit in 2
// bytes, 15 need 3.
int32_t sbrExtensionBytes(int32_t psBits) { return psBits > 0 ? (psBits + 2 + 7) / 8 : 0; }

int32_t sbrWriteExtension(psEncoder* ps, int32_t psBits, bitBuf* b) {
    const int32_t n = ps ? sbrExtensionBytes(psBits) : 0;
    if (n == 0) return put(b, 0, 1);
    int32_t bits = put(b, 1, 1);
    // Lengths below 15 fit the 4-bit field. From 15 on that field holds 15 and 8 more bits hold
    // the rest: 20 bytes are sent as 15 and 5.
    bits += n < 15 ? put(b, n, 4) : put(b, 15, 4) + put(b, n - 15, 8);
    int32_t payloadBits = put(b, 0, 2);
    // Counting must not take the parameters out of the stage, so without a buffer their known size
    // is used instead.
    payloadBits += b ? psCopyPayload(ps, b) : psBits;
    // Zero bits fill the announced bytes. For 15 parameter bits, 2 + 15 = 17 of 24 bits are used
    // and 7 are padding.
    payloadBits += put(b, 0, 8 * n - payloadBits);
    return bits + payloadBits;
}
