// The SBR payload syntax of this codec: header, the coupled single-channel form, channel
// pairs, the balance data of the enhanced stream, grids, delta directions, envelopes, noise
// floors, sinusoids and extended data. Each reader returns 1 on success, 0 on a syntax or
// range error; none throws.
#pragma once

#include "decoder/sbr/sbrBitReader.h"
#include "decoder/sbr/sbrFrameData.h"

#include <cstdint>

// Takes the parametric stereo data behind extension id 0.
class PsDataReader {
public:
    virtual ~PsDataReader() = default;
    // bits: the extension's declared bits after the id.
    virtual void readPsData(CSbrBitReader& reader, int32_t bits) = 0;
};

// Parses into header and returns its changed word (1 when the tables must be rebuilt).
int32_t readSbrHeader(SbrHeader* header, CSbrBitReader& reader);
int32_t readSbrCoupledSce(SbrFrameData* first, SbrFrameData* second, CSbrBitReader& reader, PsDataReader* ps);
int32_t readSbrCpe(SbrFrameData* first, SbrFrameData* second, CSbrBitReader& reader);
int32_t readSbrBalanceData(SbrFrameData* second, CSbrBitReader& reader);

int32_t readSbrGrid(SbrFrameData* data, CSbrBitReader& reader);
int32_t checkSbrGrid(const SbrFrameData* data);
void copySbrGrid(const SbrFrameData* from, SbrFrameData* to);
int32_t readSbrDtdf(SbrFrameData* data, CSbrBitReader& reader);
int32_t readSbrEnvelope(SbrFrameData* data, CSbrBitReader& reader);
int32_t readSbrNoise(SbrFrameData* data, CSbrBitReader& reader);
// second may be null; the frame error flags of the channels passed record a short or
// unexpected extension.
int32_t readSbrExtendedData(CSbrBitReader& reader, PsDataReader* ps, SbrFrameData* first, SbrFrameData* second);
