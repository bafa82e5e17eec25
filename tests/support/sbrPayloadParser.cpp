// Test-side SBR payload reader; see the header.
#include "sbrPayloadParser.h"

#include "encoder/sbr/sbrHuffman.h"

namespace {

// Reads SBR payloads bit by bit into the parsed structures. The grid comes before the flags,
// envelopes and noise because its envelope counts and resolutions set how much those steps read. A
// bad grid or envelope does not stop the two full-payload parsers: they read on and report through
// ok. The balance parser continues a payload whose core part is already parsed. The reader only
// refers to the bit vector, which must outlive it.
struct reader {
    const std::vector<uint8_t>& bits;
    std::size_t pos = 0;
    bool overrun = false;
    uint32_t get(int32_t n) {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t bit = 0;
            // Past the end the reader supplies zeros and notes the overrun. The position still
            // advances, so bitsRead can exceed the payload's length.
            if (pos < bits.size()) {
                bit = bits[pos];
            } else {
                overrun = true;
            }
            ++pos;
            v = (v << 1) | bit;
        }
        return v;
    }
    int32_t geti(int32_t n) { return static_cast<int32_t>(get(n)); }
    int32_t huffman(sbrHuffmanTableId id) {
        const sbrHuffmanTable& t = sbrHuffmanTables[id];
        int32_t node = 0;
        for (;;) {
            const int8_t next = t.tree[node][get(1)];
            // A negative entry is a leaf holding the symbol less 64, so -64 gives 0 and -61 gives
            // 3. Other entries are the next node.
            if (next < 0) return next + 64;
            node = next;
            if (overrun) return 0;
        }
    }
};

void readHeader(reader& r, parsedSbrHeader* h) {
    h->ampRes = r.geti(1);
    h->startFreq = r.geti(4);
    h->stopFreq = r.geti(4);
    h->xoverBand = r.geti(3);
    // These two bits are consumed to keep the position right, but not stored.
    r.get(2);
    h->extra1 = r.geti(1);
    h->extra2 = r.geti(1);
    // The defaults are set before the optional fields, so a header without them does not inherit
    // values from the header before it.
    h->freqScale = 2;
    h->alterScale = 1;
    h->noiseBands = 2;
    if (h->extra1) {
        h->freqScale = r.geti(2);
        h->alterScale = r.geti(1);
        h->noiseBands = r.geti(2);
    }
    h->limiterBands = 2;
    h->limiterGains = 2;
    h->interpolFreq = 1;
    h->smoothingMode = 1;
    if (h->extra2) {
        h->limiterBands = r.geti(2);
        h->limiterGains = r.geti(2);
        h->interpolFreq = r.geti(1);
        h->smoothingMode = r.geti(1);
    }
}

// The bits needed for a pointer from 0 to v: 1 gives 1, 2 and 3 give 2, 4 and 5 give 3.
int32_t bitLength(int32_t v) {
    int32_t n = 0;
    for (; v > 0; v >>= 1) ++n;
    return n;
}

bool readGrid(reader& r, parsedSbrGrid* g) {
    constexpr int32_t SLOTS = 16;
    g->frameClass = r.geti(2);
    g->transientEnvelope = -1;
    if (g->frameClass == 0) {
        const int32_t raw = r.geti(2);
        const int32_t freqRes = r.geti(1);
        // Three would mean eight envelopes, more than the border array holds.
        if (raw == 3) return false;
        g->envelopes = 1 << raw;
        // Equal parts of the 16 slots: four envelopes give the borders 0, 4, 8, 12 and 16.
        for (int32_t i = 0; i <= g->envelopes; ++i) g->borders[i] = i * SLOTS / g->envelopes;
        for (int32_t i = 0; i < g->envelopes; ++i) g->freqRes[i] = freqRes;
        g->noiseEnvelopes = g->envelopes == 1 ? 1 : 2;
        g->noiseBorders[0] = 0;
        // With one envelope this is already the end border, and the third entry goes unused.
        g->noiseBorders[1] = g->envelopes == 1 ? SLOTS : 8;
        g->noiseBorders[2] = SLOTS;
        return true;
    }
    int32_t pointer = 0;
    if (g->frameClass == 1 || g->frameClass == 2) {
        const int32_t varBord = r.geti(2);
        const int32_t numRel = r.geti(2);
        int32_t rel[3];
        // Two bits code an even length, so 0 to 3 become 2, 4, 6 and 8 slots.
        for (int32_t i = 0; i < numRel; ++i) rel[i] = 2 * r.geti(2) + 2;
        g->envelopes = numRel + 1;
        pointer = r.geti(bitLength(g->envelopes));
        if (pointer > g->envelopes) return false;
        if (g->frameClass == 1) {
            g->borders[g->envelopes] = varBord + SLOTS;
            // Borders are laid backwards from the variable end. With varBord 1 and lengths 4 and 2
            // they become 17, 13 and 11, and the first is fixed at 0.
            for (int32_t i = 0; i < numRel; ++i) g->borders[g->envelopes - 1 - i] = g->borders[g->envelopes - i] - rel[i];
            g->borders[0] = 0;
            // In this class the resolutions arrive from the last envelope to the first.
            for (int32_t i = 0; i < g->envelopes; ++i) g->freqRes[g->envelopes - 1 - i] = r.geti(1);
            // The pointer counts back from the end: with three envelopes, 1 gives 3, which is the
            // end border, and 3 gives 1.
            g->transientEnvelope = pointer == 0 ? -1 : g->envelopes + 1 - pointer;
        } else {
            g->borders[0] = varBord;
            for (int32_t i = 0; i < numRel; ++i) g->borders[i + 1] = g->borders[i] + rel[i];
            g->borders[g->envelopes] = SLOTS;
            for (int32_t i = 0; i < g->envelopes; ++i) g->freqRes[i] = r.geti(1);
            // Here the pointer counts from the front, and both 0 and 1 mean no transient envelope.
            g->transientEnvelope = pointer > 1 ? pointer - 1 : -1;
        }
    } else {
        const int32_t lead = r.geti(2);
        const int32_t trail = r.geti(2);
        const int32_t numLead = r.geti(2);
        const int32_t numTrail = r.geti(2);
        g->envelopes = numLead + numTrail + 1;
        if (g->envelopes > 5) return false;
        int32_t relLead[3];
        int32_t relTrail[3];
        for (int32_t i = 0; i < numLead; ++i) relLead[i] = 2 * r.geti(2) + 2;
        for (int32_t i = 0; i < numTrail; ++i) relTrail[i] = 2 * r.geti(2) + 2;
        pointer = r.geti(bitLength(g->envelopes));
        if (pointer > g->envelopes) return false;
        g->borders[0] = lead;
        // Leading borders grow from the start and trailing ones shrink from the end, leaving the
        // envelope between them to take the rest. Lead 1 with length 4 and trail 0 with length 6
        // give 1, 5, 10 and 16.
        for (int32_t i = 0; i < numLead; ++i) g->borders[i + 1] = g->borders[i] + relLead[i];
        g->borders[g->envelopes] = trail + SLOTS;
        for (int32_t i = 0; i < numTrail; ++i) g->borders[g->envelopes - 1 - i] = g->borders[g->envelopes - i] - relTrail[i];
        for (int32_t i = 0; i < g->envelopes; ++i) g->freqRes[i] = r.geti(1);
        g->transientEnvelope = pointer == 0 ? -1 : g->envelopes + 1 - pointer;
    }
    g->pointer = pointer;
    const int32_t l = g->envelopes;
    g->noiseEnvelopes = l == 1 ? 1 : 2;
    g->noiseBorders[0] = g->borders[0];
    g->noiseBorders[g->noiseEnvelopes] = g->borders[l];
    if (l > 1) {
        if (g->frameClass == 2) {
            // A pointer of 2 or more picks the start of the transient envelope, since pointer - 1
            // is transientEnvelope in this class.
            g->noiseBorders[1] = pointer == 0 ? g->borders[1] : (pointer == 1 ? g->borders[l - 1] : g->borders[pointer - 1]);
        } else {
            // Pointers 0 and 1 need their own case: transientEnvelope would be -1 for the first,
            // and for the second the end border, leaving the second noise envelope empty.
            g->noiseBorders[1] = pointer <= 1 ? g->borders[l - 1] : g->borders[g->transientEnvelope];
        }
    }
    return sbrGridPassesCheck(*g);
}

void readDtdf(reader& r, parsedSbrChannel* c) {
    for (int32_t e = 0; e < c->grid.envelopes; ++e) c->dfEnvelope[e] = r.geti(1);
    for (int32_t q = 0; q < c->grid.noiseEnvelopes; ++q) c->dfNoise[q] = r.geti(1);
}

bool readEnvelope(reader& r, const sbrParseBands& b, const parsedSbrHeader& h, parsedSbrChannel* c) {
    // A class 0 frame with a single envelope uses resolution 0 whatever the header says, which
    // changes both the start value's width and the Huffman tables.
    c->ampRes = c->grid.frameClass == 0 && c->grid.envelopes == 1 ? 0 : h.ampRes;
    const bool balance = c->coupling == 2;
    // The start value takes 7 bits at resolution 0 and 6 at 1, with one bit less for balance.
    const int32_t startBits = (c->ampRes == 0 ? 7 : 6) - (balance ? 1 : 0);
    sbrHuffmanTableId tTable = c->ampRes == 0 ? SBR_T_HUFFMAN_ENV_1_5DB : SBR_T_HUFFMAN_ENV_3_0DB;
    sbrHuffmanTableId fTable = c->ampRes == 0 ? SBR_F_HUFFMAN_ENV_1_5DB : SBR_F_HUFFMAN_ENV_3_0DB;
    if (balance) {
        tTable = c->ampRes == 0 ? SBR_T_HUFFMAN_ENV_BAL_1_5DB : SBR_T_HUFFMAN_ENV_BAL_3_0DB;
        fTable = c->ampRes == 0 ? SBR_F_HUFFMAN_ENV_BAL_1_5DB : SBR_F_HUFFMAN_ENV_BAL_3_0DB;
    }
    int32_t total = 0;
    for (int32_t e = 0; e < c->grid.envelopes; ++e) total += c->grid.freqRes[e] ? b.highBands : b.lowBands;
    // This leaves before any envelope bit is read, so what a caller reads afterwards is out of
    // step and only the failure counts.
    if (total > 240) return false;
    c->envelope.clear();
    for (int32_t e = 0; e < c->grid.envelopes; ++e) {
        const int32_t n = c->grid.freqRes[e] ? b.highBands : b.lowBands;
        for (int32_t i = 0; i < n; ++i) {
            // Without the df flag, an envelope opens with a plain number and continues with fTable
            // symbols. With it, all bands use tTable. Symbols are stored unsummed.
            if (i == 0 && !c->dfEnvelope[e]) {
                c->envelope.push_back(r.geti(startBits));
            } else {
                c->envelope.push_back(r.huffman(c->dfEnvelope[e] ? tTable : fTable));
            }
        }
    }
    return true;
}

void readNoise(reader& r, const sbrParseBands& b, parsedSbrChannel* c) {
    const bool balance = c->coupling == 2;
    c->noise.clear();
    for (int32_t q = 0; q < c->grid.noiseEnvelopes; ++q) {
        for (int32_t i = 0; i < b.noiseBands; ++i) {
            if (c->dfNoise[q]) {
                c->noise.push_back(r.huffman(balance ? SBR_T_HUFFMAN_NOISE_BAL_3_0DB : SBR_T_HUFFMAN_NOISE_3_0DB));
            } else if (i == 0) {
                c->noise.push_back(r.geti(5));
            } else {
                // Noise coded across frequency shares the 3 dB envelope trees; only the other
                // direction has noise trees of its own.
                c->noise.push_back(r.huffman(balance ? SBR_F_HUFFMAN_ENV_BAL_3_0DB : SBR_F_HUFFMAN_ENV_3_0DB));
            }
        }
    }
}

void readSines(reader& r, const sbrParseBands& b, parsedSbrChannel* c) {
    for (int32_t& f : c->sineFlags) f = 0;
    c->addHarmonic = r.geti(1);
    if (c->addHarmonic) {
        for (int32_t i = 0; i < b.highBands; ++i) c->sineFlags[i] = r.geti(1);
    }
}

void readExtended(reader& r, parsedSbrPayload* p) {
    p->extended = r.get(1) == 1;
    if (!p->extended) return;
    int32_t size = r.geti(4);
    // Fifteen is an escape: a following byte of 3 makes the size 18.
    if (size == 15) size += r.geti(8);
    p->extensionBytes = size;
    int32_t bits = 8 * size;
    // An empty extension has no id, so extensionId stays -1. Two bytes leave 14 bits after the id.
    if (bits > 7) {
        p->extensionId = r.geti(2);
        bits -= 2;
    }
    for (; bits > 0; --bits) p->psBits.push_back(r.geti(1));
}

void readHeaderFlag(reader& r, parsedSbrHeader* header, parsedSbrPayload* p) {
    p->headerPresent = r.get(1) == 1;
    if (p->headerPresent) readHeader(r, header);
    // The payload keeps a copy of the header in force, even when it brought none, since the
    // caller's header may change with the next frame.
    p->header = *header;
}

void finish(reader& r, parsedSbrPayload* p, bool ok) {
    p->bitsRead = static_cast<int32_t>(r.pos);
    // Success needs the payload used up exactly; a single leftover bit fails it.
    p->ok = ok && !r.overrun && r.pos == r.bits.size();
}

}  // namespace

bool sbrGridPassesCheck(const parsedSbrGrid& g) {
    const int32_t l = g.envelopes;
    // The count is checked first because it indexes the borders below.
    if (l < 1 || l > 5 || g.noiseEnvelopes > 2) return false;
    if (g.borders[0] >= g.borders[l] || g.borders[0] > 3) return false;
    if (g.borders[l] < 16 || g.borders[l] > 19) return false;
    for (int32_t i = 0; i < l; ++i) {
        if (g.borders[i] >= g.borders[i + 1]) return false;
    }
    // A transient index equal to the envelope count is accepted, as is -1 for none.
    if (l < g.transientEnvelope) return false;
    if (l == 1 && g.noiseEnvelopes == 2) return false;
    const int32_t lq = g.noiseEnvelopes;
    if (g.noiseBorders[0] != g.borders[0] || g.noiseBorders[lq] != g.borders[l]) return false;
    for (int32_t i = 0; i < lq; ++i) {
        if (g.noiseBorders[i] >= g.noiseBorders[i + 1]) return false;
        bool found = false;
        // Each noise envelope must start on an envelope border.
        for (int32_t j = 0; j < l; ++j) found = found || g.noiseBorders[i] == g.borders[j];
        if (!found) return false;
    }
    return true;
}

parsedSbrPayload parseSbrCoupledSce(const std::vector<uint8_t>& bits, const sbrParseBands& bands,
                                    parsedSbrHeader* header) {
    parsedSbrPayload p;
    reader r{bits};
    readHeaderFlag(r, header, &p);
    if (r.get(1)) r.get(8);
    if (r.get(1) != 1) {
        finish(r, &p, false);
        return p;
    }
    parsedSbrChannel& c = p.channels[0];
    c.coupling = 1;
    // Channel 1 gets only its coupling, grid and inverse filtering here. parseSbrBalanceData fills
    // in the rest.
    p.channels[1].coupling = 2;
    bool ok = readGrid(r, &c.grid);
    p.channels[1].grid = c.grid;
    readDtdf(r, &c);
    for (int32_t i = 0; i < bands.noiseBands; ++i) c.invf[i] = p.channels[1].invf[i] = r.geti(2);
    // The read stands before ok so that its bits are consumed even after a bad grid.
    ok = readEnvelope(r, bands, *header, &c) && ok;
    readNoise(r, bands, &c);
    readSines(r, bands, &c);
    readExtended(r, &p);
    finish(r, &p, ok);
    return p;
}

parsedSbrPayload parseSbrCpe(const std::vector<uint8_t>& bits, const sbrParseBands& bands, parsedSbrHeader* header) {
    parsedSbrPayload p;
    reader r{bits};
    readHeaderFlag(r, header, &p);
    if (r.get(1)) r.get(8);
    const bool coupled = r.get(1) == 1;
    parsedSbrChannel& c0 = p.channels[0];
    parsedSbrChannel& c1 = p.channels[1];
    bool ok = true;
    if (coupled) {
        c0.coupling = 1;
        c1.coupling = 2;
        ok = readGrid(r, &c0.grid);
        c1.grid = c0.grid;
        readDtdf(r, &c0);
        readDtdf(r, &c1);
        for (int32_t i = 0; i < bands.noiseBands; ++i) c0.invf[i] = c1.invf[i] = r.geti(2);
        // Coupled channels interleave envelope and noise per channel, while separate channels send
        // both envelopes before both noises. Swapping the reads would put the position out of
        // step.
        ok = readEnvelope(r, bands, *header, &c0) && ok;
        readNoise(r, bands, &c0);
        ok = readEnvelope(r, bands, *header, &c1) && ok;
        readNoise(r, bands, &c1);
    } else {
        ok = readGrid(r, &c0.grid);
        ok = readGrid(r, &c1.grid) && ok;
        readDtdf(r, &c0);
        readDtdf(r, &c1);
        for (int32_t i = 0; i < bands.noiseBands; ++i) c0.invf[i] = r.geti(2);
        for (int32_t i = 0; i < bands.noiseBands; ++i) c1.invf[i] = r.geti(2);
        ok = readEnvelope(r, bands, *header, &c0) && ok;
        ok = readEnvelope(r, bands, *header, &c1) && ok;
        readNoise(r, bands, &c0);
        readNoise(r, bands, &c1);
    }
    readSines(r, bands, &c0);
    readSines(r, bands, &c1);
    readExtended(r, &p);
    finish(r, &p, ok);
    return p;
}

bool parseSbrBalanceData(const std::vector<uint8_t>& bits, const sbrParseBands& bands, const parsedSbrHeader& header,
                         parsedSbrPayload* p) {
    reader r{bits};
    parsedSbrChannel& c = p->channels[1];
    // The core payload must already be in p, since the grid sizes each read below. The result is
    // only returned; p's ok and bitsRead keep the core's values.
    c.grid = p->channels[0].grid;
    c.coupling = 2;
    readDtdf(r, &c);
    const bool ok = readEnvelope(r, bands, header, &c);
    readNoise(r, bands, &c);
    readSines(r, bands, &c);
    return ok && !r.overrun && r.pos == bits.size();
}
