// Main programme service audio: the digital blocks go to the encoder glue (and, when
// asked, come back monitor-decoded); the analog audio of the AM modes goes on to the
// multiplexer.
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/mpstx.h"
#include "radioCore/ruqenc.h"
#include "radioCore/smxChanMsgs.h"

namespace {

// Turns queued audio message bodies into encoder input or into multiplexer messages. A digital
// block hands its header words to the encoder glue, has the PSD area topped up by updatePds and is
// then encoded; with decodeDigital set, the decoded samples replace the input in the same buffer
// and go out behind the same body header. Analog audio bypasses the encoder: its samples are
// copied, or mixed down to mono, into the multiplexer's response queue. Both paths compare the
// sample count with the received body length before touching samples.
constexpr char coreTraceSource[] = "mpstx";

// Audio ids are accepted from any source: nothing is read beyond the body received.
bool bodyHolds(const clHdr_t& hdr, uint64_t sampleBytes) {
    // Adding in 64 bits keeps a huge sample count from wrapping past the check: 0x40000000 stereo
    // samples take 2^32 bytes, which 32 bits would hold as 0. With sampleBytes 0 only the 32-byte
    // header is checked.
    if (uint64_t{MPS_AUDIO_HDR_SIZE} + sampleBytes <= hdr.bodyLen) return true;
    CORE_TRACE(CORE_LOG_ERROR, "audio body of %d bytes too short for %d sample bytes", static_cast<int>(hdr.bodyLen),
               static_cast<int>(sampleBytes));
    return false;
}

// Expects body to hold the decoded samples already, since ruqenc_encode wrote them over the input;
// the message keeps the input's sequence number.
int sendMonitorAudio(mpstxState_t& mps, const clHdr_t& hdr, const uint8_t* body, EEXPX_IO_t* out) {
    auto* header = static_cast<uint8_t*>(bp_malloc(mps.mpsVarsPtr->hdrSize));
    if (!header) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL");
        return 2;
    }
    // 2048 samples of 4 bytes plus the 32 header bytes make 8224; the header words are those
    // received.
    clHdr_t monitor{EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, hdr.seqNum, 0,
                    MPS_DIGITAL_SAMPLES * 4 + MPS_AUDIO_HDR_SIZE, nullptr};
    const clOutResult_t sent = clOut_append(mps.mpsVarsPtr->hdpHandle, header, &monitor, body,
                                            EEXPX_TO_MONITOR_AUDIO, out);
    bp_freebuf(header);
    switch (sent) {
    case CL_OUT_SENT: return 1;
    case CL_OUT_PACK_FAILED:
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(mps.mpsVarsPtr->hdpHandle));
        return 2;
    case CL_OUT_APPEND_FAILED: CORE_TRACE(CORE_LOG_ERROR, "problem with copyAndBuild in mps"); return 2;
    }
    return 2;
}

// Reserves the analog audio message in the multiplexer's response queue; the caller
// writes the sample bytes behind the returned pointer.
uint8_t* queueAnalog(eexpxState_t* state, const clHdr_t& hdr, uint32_t numSamples, uint32_t sampleBytes,
                     uint32_t monoFlag) {
    uint8_t* msg = nullptr;
    if (queueInMsg(&state->smx.responseQueue, QUEUE_DERIVED, sampleBytes + MPS_ANALOG_HDR_SIZE + INT_MSG_HDR_SIZE,
                   &msg) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with mps queueInMsg call");
        return nullptr;
    }
    storeHost32(msg, INT_MSG_ANALOG_AUDIO);
    // The length word leaves out INT_MSG_HDR_SIZE: 1024 mono samples give 2048 + 16 = 2064.
    storeHost32(msg + 4, sampleBytes + MPS_ANALOG_HDR_SIZE);
    uint8_t* header = msg + INT_MSG_HDR_SIZE;
    storeHost32(header, hdr.seqNum);
    storeHost32(header + 4, numSamples);
    storeHost32(header + 8, static_cast<uint32_t>(state->mps.mpsState.analogSrcCfg));
    storeHost32(header + 12, monoFlag);
    return header + MPS_ANALOG_HDR_SIZE;
}

}  // namespace

void mpstx_stereoToMono(const uint8_t* stereo, uint8_t* mono, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = loadHost32(stereo + 4 * i);
        const auto upper = static_cast<int16_t>(word >> 16);
        const auto lower = static_cast<int16_t>(word & 0xFFFF);
        // The sum is formed in int, so 32767 + 32767 does not overflow before the halving. The
        // division rounds toward zero, so a sum of -3 gives -1.
        const auto sample = static_cast<int16_t>((upper + lower) / 2);
        memcpy(mono + 2 * i, &sample, 2);
    }
}

int mpstx_digitalAudio(eexpxState_t* state, const clHdr_t& hdr, uint8_t* body, EEXPX_IO_t* out) {
    mpstxState_t& mps = state->mps;
    ruqenc_t* ctx = mps.ruqHdle;
    // Covers the header words read next; the samples are checked once their count is known.
    if (!bodyHolds(hdr, 0)) return 2;
    const uint32_t numSamples = loadHost32(body + MPS_AUDIO_NUM_SAMPLES);
    // The glue's fields are set before the sample count is checked, so a block refused below has
    // still changed them.
    ruqenc_setInfoField(ctx, RUQENC_INFO_BLEND, static_cast<int32_t>(loadHost32(body + MPS_AUDIO_BLEND)));
    ruqenc_setInfoField(ctx, RUQENC_INFO_PRE_DELAY, static_cast<int32_t>(loadHost32(body + MPS_AUDIO_VOLUME)));
    for (uint32_t i = 0; i < 4; ++i) mps.audioWords[i] = static_cast<int32_t>(loadHost32(body + MPS_AUDIO_WORDS + 4 * i));
    if (numSamples != MPS_DIGITAL_SAMPLES) {
        CORE_TRACE(CORE_LOG_ERROR, "unsupported size of audio in mps process digital %d", static_cast<int>(numSamples));
        return 2;
    }
    if (!bodyHolds(hdr, uint64_t{numSamples} * 4)) return 2;
    if (updatePds(&mps) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem w/updatePds call");
        return 2;
    }
    uint8_t* samples = body + MPS_AUDIO_HDR_SIZE;
    const bool monitor = mps.mpsState.decodeDigital == 1;
    // With monitoring on, input and output are the same buffer, so the received samples are gone
    // after this call.
    if (ruqenc_encode(ctx, samples, &mps.reinitDone, monitor ? samples : nullptr) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem w/ruqenc_encode call");
        return 2;
    }
    if (mps.reinitDone == 1) {
        CORE_TRACE(CORE_LOG_INFO, "reinitialized the codec !!!!!!");
        mps.reinitDone = 0;
    }
    return monitor ? sendMonitorAudio(mps, hdr, body, out) : 1;
}

int mpstx_analogAudio(eexpxState_t* state, const clHdr_t& hdr) {
    const uint32_t amFlag = state->core.amFlag;
    // Audio under any other flag value is dropped without an error.
    if (amFlag > 1) return 1;
    if (!bodyHolds(hdr, 0)) return 2;
    const int32_t source = state->mps.mpsState.analogSrcCfg;
    const uint8_t* body = hdr.bodyPtr;
    const uint32_t numSamples = loadHost32(body + MPS_AUDIO_NUM_SAMPLES);
    const uint32_t stereoMono = loadHost32(body + MPS_AUDIO_STEREO_MONO);
    const uint8_t* samples = body + MPS_AUDIO_HDR_SIZE;
    const uint64_t stereoBytes = uint64_t{numSamples} * 4;
    // Stereo goes on only for amFlag 0 with EEXPX_PCMS; what passes below needs EEXPX_PCMM and
    // ends as mono, amFlag 0 included.
    if (amFlag == 0 && source == EEXPX_PCMS) {
        if (stereoMono != 0) {
            CORE_TRACE(CORE_LOG_ERROR, "problem with mps FM PCMS, data is %d which is not supported",
                       static_cast<int>(stereoMono));
            return 2;
        }
        if (!bodyHolds(hdr, stereoBytes)) return 2;
        uint8_t* to = queueAnalog(state, hdr, numSamples, static_cast<uint32_t>(stereoBytes), 0);
        if (!to) return 2;
        memcpy(to, samples, stereoBytes);
        return 1;
    }
    if (source != EEXPX_PCMM) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with mps AM analogSrcCfg %d not allowed only PCMM allowed",
                   static_cast<int>(source));
        return 2;
    }
    if (stereoMono > 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with mps AM PCMM, data is %d", static_cast<int>(stereoMono));
        return 2;
    }
    const uint64_t monoBytes = uint64_t{numSamples} * 2;
    // The body is measured by its input format, the queue space by the output: 1024 stereo samples
    // need 4096 bytes here but 2048 in the queue.
    if (!bodyHolds(hdr, stereoMono == 0 ? stereoBytes : monoBytes)) return 2;
    uint8_t* to = queueAnalog(state, hdr, numSamples, static_cast<uint32_t>(monoBytes), 1);
    if (!to) return 2;
    if (stereoMono == 0) {
        mpstx_stereoToMono(samples, to, numSamples);
    } else {
        memcpy(to, samples, monoBytes);
    }
    return 1;
}
