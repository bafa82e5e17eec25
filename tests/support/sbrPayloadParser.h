// A reader of the encoder's SBR payloads for tests, written from the monitor decoder's
// payload syntax alone: header, the coupled single-channel form, channel pairs, the balance
// data of the enhanced stream, grids with the decoder's grid check, and extended data. It
// shares nothing with the writer but the Huffman trees.
#pragma once

#include <cstdint>
#include <vector>

// The band counts the reader needs beforehand (they follow from the header's tables).
struct sbrParseBands {
    int32_t lowBands = 0;
    int32_t highBands = 0;
    int32_t noiseBands = 0;
};

struct parsedSbrHeader {
    int32_t ampRes = 0, startFreq = 0, stopFreq = 0, xoverBand = 0;
    int32_t extra1 = 0, extra2 = 0;
    int32_t freqScale = 2, alterScale = 1, noiseBands = 2;
    int32_t limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
};

struct parsedSbrGrid {
    int32_t frameClass = 0;
    int32_t envelopes = 0;
    int32_t borders[6] = {};
    int32_t freqRes[5] = {};
    int32_t transientEnvelope = -1;
    int32_t noiseEnvelopes = 0;
    int32_t noiseBorders[3] = {};
    int32_t pointer = 0;
};

struct parsedSbrChannel {
    parsedSbrGrid grid;
    int32_t dfEnvelope[5] = {};
    int32_t dfNoise[2] = {};
    int32_t invf[5] = {};
    int32_t coupling = 0;  // 0 none, 1 level, 2 balance
    int32_t ampRes = 0;    // in use for this frame
    // Symbols as read (balance symbols not yet doubled), envelope after envelope.
    std::vector<int32_t> envelope;
    std::vector<int32_t> noise;
    int32_t addHarmonic = 0;
    int32_t sineFlags[48] = {};
};

struct parsedSbrPayload {
    bool ok = false;
    bool headerPresent = false;
    parsedSbrHeader header;
    parsedSbrChannel channels[2];
    bool extended = false;
    int32_t extensionBytes = 0;
    int32_t extensionId = -1;
    std::vector<int32_t> psBits;  // the bits behind extension id 0, byte padding included
    int32_t bitsRead = 0;
};

// bits holds the payload, one bit per entry. header carries the header in force and is
// updated by one the payload brings.
parsedSbrPayload parseSbrCoupledSce(const std::vector<uint8_t>& bits, const sbrParseBands& bands,
                                    parsedSbrHeader* header);
parsedSbrPayload parseSbrCpe(const std::vector<uint8_t>& bits, const sbrParseBands& bands,
                             parsedSbrHeader* header);
// The enhanced stream's balance data of channel 1, on the grid and inverse filtering of
// channel 0 of the core stream's payload.
bool parseSbrBalanceData(const std::vector<uint8_t>& bits, const sbrParseBands& bands,
                         const parsedSbrHeader& header, parsedSbrPayload* payload);
// The decoder's grid check.
bool sbrGridPassesCheck(const parsedSbrGrid& grid);
