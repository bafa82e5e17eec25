// Writes the SBR payload of one element and frame into the bit buffers of its payload
// record, or only counts its bits when the buffers are null: header, element data of a
// single channel or a pair, and the extension that carries parametric stereo.
#pragma once

#include "encoder/bitstream/bitBuf.h"

#include <cstdint>

struct sbrBitstreamState;
struct sbrChannelData;
struct sbrEncoder;
struct sbrGridParams;
struct sbrHeaderData;
struct sbrPayloadInfo;
struct psEncoder;

// Each writer returns the bits it wrote (or would write into a null buffer).
int32_t sbrWriteSce(sbrEncoder* encoder, sbrPayloadInfo* payload, int32_t variant);
int32_t sbrWriteCpe(sbrEncoder* encoder, sbrPayloadInfo* payload, int32_t variant);
// The bits a pair would take; the payload's buffers are left as they are.
int32_t sbrCountCpeBits(sbrEncoder* encoder, sbrPayloadInfo* payload, int32_t variant);

int32_t sbrWriteHeaderFlag(const sbrHeaderData* header, const sbrBitstreamState* state, sbrPayloadInfo* payload,
                           int32_t variant);
int32_t sbrWriteHeader(const sbrHeaderData* header, bitBuf* buffer, int32_t variant);
int32_t sbrWriteSceData(const sbrEncoder* encoder, bitBuf* buffer);
// *enhancedBits receives the bits that went into the enhanced stream.
int32_t sbrWriteCpeData(const sbrEncoder* encoder, bitBuf* core, int32_t splitStreams, bitBuf* enhanced,
                        int32_t* enhancedBits);

int32_t sbrWriteGrid(const sbrGridParams* grid, int32_t fixedFreqRes, bitBuf* buffer);
int32_t sbrWriteDtdf(const sbrChannelData* data, bitBuf* buffer);
int32_t sbrWriteInvf(const sbrChannelData* data, bitBuf* buffer);
int32_t sbrWriteEnvelope(const sbrChannelData* data, bitBuf* buffer, int32_t pairFlag);
int32_t sbrWriteNoise(const sbrChannelData* data, bitBuf* buffer, int32_t pairFlag);
int32_t sbrWriteSinusoids(const sbrChannelData* data, bitBuf* buffer);
// The extension that carries psBits parameter bits of ps (none when 0): they move out of
// the stage's payload into buffer, or are only counted when buffer is null.
int32_t sbrWriteExtension(psEncoder* ps, int32_t psBits, bitBuf* buffer);
// Bytes of the extension payload for psBits parameter bits: 0 without any.
int32_t sbrExtensionBytes(int32_t psBits);
