// Encoder glue: set-up per codec mode, one encoder call per block, packets into PDUs at
// every framesPerPdu-th frame, and re-initialisation at PDU boundaries.
#include "radioCore/ruqenc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/coreTrace.h"
#include "radioCore/hdrCrc.h"
#include "radioCore/psdHdlc.h"
#include "radioCore/ruqencModes.h"

// Each block travels one path: ruqenc_encode copies the PCM into a shared buffer and calls the
// encoder, takeFrame queues each active stream's frame in its packetFifo, and at a PDU boundary
// assemblePdu drains that queue into an element of pduFifo. ruqenc_setupRates derives budgets and
// layout from the PDU sizes for both ruqenc_encodeInit, which has to run first, and ruqenc_reinit,
// which swaps the encoder later. New sizes are only recorded when requested and are normally
// applied once the PDUs in progress are finished. Stream state lives in the context, while the
// PCM, frame and packet buffers and the three operation tables are shared by the whole process.
const ruqencPduOps_t ruqencDefaultPduOps = {xprtasm_addPacket, xprtasm_assemblePdu};
const ruqencEncoderOps_t ruqencDefaultEncoderOps = {ruqcEncOpen, ruqcEncEncode, ruqcEncClose, ruqcEncGetVersion,
                                                    ruqcEncGetNumChannels};
const ruqencDecoderOps_t ruqencDefaultDecoderOps = {ruqcDecOpen, ruqcDecDecode, ruqcDecClose, ruqcDecGetVersion};

namespace {

constexpr char coreTraceSource[] = "ruqenc";

// Module-wide buffers: one set per process, which serves the single core instance.
int16_t pcmBlock[RUQC_ENC_MAX_SAMPLES];  // encoder input, then the monitor decoder's output
// The encoder writes here on every block, so takeFrame has to copy a frame into its FIFO before
// the next call overwrites it.
uint8_t frameBuffer[RUQENC_STREAMS][RUQENC_FRAME_BUFFER];
// Holds one popped packet, so that its FIFO element can be given back before the packet is added
// to a PDU.
uint8_t packetBuffer[RUQENC_FRAME_BUFFER];
int32_t psdAverageCount = 0;  // shared by both streams' running averages
const ruqencPduOps_t* pduOps = &ruqencDefaultPduOps;
const ruqencEncoderOps_t* encoderOps = &ruqencDefaultEncoderOps;
const ruqencDecoderOps_t* decoderOps = &ruqencDefaultDecoderOps;

constexpr float bitRatePerByte = 5.383272f;  // bits per second per budget byte, 33-packet streams
constexpr int32_t largestPduSize = 0xFFFF;   // what a transport record describes

bool isActive(const ruqenc_t* ctx, int32_t s) { return ctx->framesPerPdu[s] != 0; }

// An unknown codec mode counts as one without an enhanced stream.
bool hasEnhanced(int32_t codecMode) {
    const ruqencCodecMode_t* mode = ruqencFindCodecMode(codecMode);
    return mode && mode->hasEnhanced;
}

// Budget of a stream: what a PDU leaves for audio, spread over its frames; 0 when nothing.
int32_t frameBudget(int32_t available, int32_t framesPerPdu) {
    // An inactive stream has 0 frames per PDU; leaving here avoids dividing by it.
    if (framesPerPdu <= 0) return 0;
    // The division drops the remainder: 1000 bytes over 32 frames give 31 each, and 8 bytes stay
    // outside the budget. A negative rest, where the overhead exceeds the PDU, becomes 0.
    return std::max(available / framesPerPdu, 0);
}

// Multiplies the frame budget by the frames of a PDU and a rate constant, which is eight times
// larger for streams with 5 nominal packets. A budget of 100 bytes with 32 frames gives 5.383272 *
// 3200, cut to 17226; with 5 nominal packets and 4 frames the factor 8 leads to the same 17226. It
// reads nomPkts, maxAvgBytes and framesPerPdu, so those must be set before.
int32_t bitRate(const ruqenc_t* ctx, int32_t s) {
    const float perByte = ctx->nomPkts[s] == 5 ? bitRatePerByte * 8.0f : bitRatePerByte;
    const auto product =
        static_cast<float>(static_cast<long double>(perByte) * ctx->maxAvgBytes[s] * ctx->framesPerPdu[s]);
    return product > 0 ? static_cast<int32_t>(product) : 0;
}

// Starts from the codec mode's own channel mode, falls back to mono on a small budget, and lets
// the requested mode override both when the budget lies inside that mode's range. A request that
// matches no range entry changes nothing. It depends on maxAvgBytes[0], so ruqenc_setupRates calls
// it after the budgets are known. The enhanced stream takes its mode from the table alone.
void chooseCoreChannelMode(ruqenc_t* ctx, const ruqencCodecMode_t& mode) {
    const int32_t budget = ctx->maxAvgBytes[0];
    ctx->channelMode[0] = mode.channelMode[0];
    if (budget <= RUQENC_FORCED_MONO_BUDGET) ctx->channelMode[0] = DCC_MONO;
    for (const ruqencBudgetRange_t& range : ruqencBudgetRanges) {
        if (range.channelMode != ctx->reqChannelMode[0]) continue;
        if (budget >= range.lowest && budget <= range.highest) {
            ctx->channelMode[0] = range.channelMode;
        } else {
            // A refused request is only traced, and the mode chosen so far stays. The range's own
            // text serves as the format and must take the three numbers.
            CORE_TRACE(CORE_LOG_INFO, range.requestText, static_cast<int>(budget), static_cast<int>(range.lowest),
                       static_cast<int>(range.highest));
        }
    }
    ctx->channelMode[1] = mode.channelMode[1];
}

// Called before and after the open, because the encoder receives the arrays, the tuning and
// openOut through writable pointers; comparing the two lines shows what it changed.
void traceOpen(const ruqenc_t* ctx, const char* when) {
    CORE_TRACE(CORE_LOG_DEBUG, "%s ruqcEncOpen %d:%d :: %d:%d :: %d:%d :: %f :: %d :: %d :: %d", when,
               static_cast<int>(ctx->openBytes[0]), static_cast<int>(ctx->openBytes[1]),
               static_cast<int>(ctx->maxAvgBytes[0]), static_cast<int>(ctx->maxAvgBytes[1]),
               static_cast<int>(ctx->channelMode[0]), static_cast<int>(ctx->channelMode[1]),
               static_cast<double>(ctx->openTuning), static_cast<int>(ctx->openFlags),
               static_cast<int>(ctx->openFlag), static_cast<int>(ctx->openOut));
}

// On failure ctx->encoder is left null, which is the state ruqenc_encode tests to decide whether
// it must recover first.
int openEncoder(ruqenc_t* ctx) {
    traceOpen(ctx, " pre");
    ctx->encoder = encoderOps->open(ctx->openBytes, ctx->maxAvgBytes, ctx->channelMode, &ctx->openTuning, ctx->openFlags,
                               ctx->openFlag, &ctx->openOut);
    if (!ctx->encoder) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encodeInit unable to call ruqcEncOpen successfully ");
        return 2;
    }
    traceOpen(ctx, " post");
    return 1;
}

// The version buffer holds two adjacent fixed-width fields, the date and then the version. The
// precision in the format keeps the first print from running on into the second field.
void traceEncoder(ruqenc_t* ctx) {
    char version[RUQC_ENC_VERSION_SIZE] = {};
    if (encoderOps->getVersion(ctx->encoder, version) == 1) {
        CORE_TRACE(CORE_LOG_INFO, "RUQ CODEC date: codec: %.*s ", RUQC_ENC_VERSION_FIELD, version);
        CORE_TRACE(CORE_LOG_INFO, "RUQ CODEC version: codec: %.*s ", RUQC_ENC_VERSION_FIELD,
                   version + RUQC_ENC_VERSION_FIELD);
    }
    int32_t channels[2] = {0, 0};
    encoderOps->getNumChannels(ctx->encoder, channels);
    CORE_TRACE(CORE_LOG_INFO, "ruqenc_encodeInit numChannels --> %d :: %d ", static_cast<int>(channels[0]),
               static_cast<int>(channels[1]));
}

// The transport header values of an active stream from the context's sources.
void setStreamInfo(ruqenc_t* ctx, int32_t s, uint8_t blendCtrl) {
    // The sources are finer than the header fields: both delays are divided by 4 and the latency
    // by 2, with the low bits lost. A delay of 18 becomes 4 and a latency of 10 becomes 5.
    xprtasm_setInfo(static_cast<uint8_t>(ctx->codecMode), static_cast<uint8_t>(s), blendCtrl,
                    static_cast<uint8_t>(ctx->preDlySrc[s] >> 2), static_cast<uint8_t>(ctx->postDlySrc >> 2),
                    static_cast<uint8_t>(ctx->latencySrc >> 1), &ctx->xprt[s]);
}

// Hands over the values that ruqenc_setupRates derived, so it must run after it. The cast of the
// PDU size loses nothing, since sizes above 0xFFFF were refused there. Header values and sequence
// numbers are written after this call, not before.
void initStreamTransport(ruqenc_t* ctx, int32_t s) {
    xprtasm_init(&ctx->xprt[s], ctx->locatorBits[s], ctx->nomPkts[s], ctx->ancCapacity[s],
                 static_cast<uint16_t>(ctx->pduSize[s]), ctx->maxPsd[s], ctx->hdrExpLen[s]);
}

// Both texts are formats that take the stream number. The area must have RUQENC_FIFO_BYTES bytes,
// as packetArea and pduArea do.
int openFifo(stfifo_t* fifo, uint8_t* area, const char* markText, const char* openText, int32_t s) {
    if (stfifo_markClosed(fifo) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, markText, static_cast<int>(s));
        return 2;
    }
    if (stfifo_init(fifo, RUQENC_FIFO_LOCS, RUQENC_FIFO_BYTES, area) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, openText, static_cast<int>(s));
        return 2;
    }
    return 1;
}

void openMonitorDecoder(ruqenc_t* ctx) {
    // One frame each for fade-out and fade-in, no mute-release frames and a hold-off of 5 frames.
    ctx->monitorDecoder = decoderOps->open(1, 1, 0, 5);
    ruqcDecVersion_t version{};
    decoderOps->getVersion(&version);
    CORE_TRACE(CORE_LOG_INFO, "RUQ DECODER date: codec: %.*s ", RUQC_DEC_VERSION_FIELD, version.date);
    CORE_TRACE(CORE_LOG_INFO, "RUQ DECODER version: codec: %.*s ", RUQC_DEC_VERSION_FIELD, version.version);
    if (ctx->monitorDecoder) {
        CORE_TRACE(CORE_LOG_INFO, "Monitor decoder open OK version ");
    } else {
        // Monitor audio stays silent; the encoding does not depend on the decoder.
        CORE_TRACE(CORE_LOG_ERROR, "Monitor decoder could not be opened");
    }
}

// A PDU that cannot be sent: its element is given back and a packet rest that belongs to
// it is dropped, so that the next PDU does not continue a packet whose start never left.
void dropPdu(ruqenc_t* ctx, int32_t s) {
    stfifo_cancel(&ctx->pduFifo[s]);
    xprtasm_t& xprt = ctx->xprt[s];
    xprt.partialPktSize = 0;
    xprt.ruqInfo.lastPartialPktFlag = 0;
}

// A running average whose weights settle over the first 200 calls. At count 1 the old value weighs
// 0 and the new one 1, so 40 gives 40; at count 2 the weights are 1/3 and 2/3, so a following 10
// gives 40/3 + 20/3 = 20. From count 200 on a new value weighs 2/201.
void updatePsdAverage(ruqenc_t* ctx, int32_t s, uint8_t psdBytes) {
    if (psdAverageCount < 200) ++psdAverageCount;
    const float c = static_cast<float>(psdAverageCount);
    ctx->avgPsd[s] = ctx->avgPsd[s] * (c - 1) / (c + 1) + static_cast<float>(psdBytes) * 2 / (c + 1);
    CORE_TRACE(CORE_LOG_DEBUG, "ruqenc_encode dataSizeInBytes(%d) Avg --> %f, instant %d", static_cast<int>(s),
               static_cast<double>(ctx->avgPsd[s]), static_cast<int>(psdBytes));
}

// Moves waiting packets into the PDU until it is complete or none is left. 1, or 2 when a
// packet could not be added.
int fillPdu(ruqenc_t* ctx, int32_t s, uint8_t* pdu) {
    xprtasm_t& xprt = ctx->xprt[s];
    // Set by the transport calls once the PDU can take no more. If the FIFO runs dry first it
    // stays 0, and the PDU goes on with what it holds.
    int complete = 0;
    // The rest of a packet split by the previous PDU must go in ahead of the new packets to keep
    // their order. It can fill the PDU by itself, and then the loop below takes nothing from the
    // FIFO.
    if (xprt.ruqInfo.firstPartialPktFlag == 1 && xprtasm_insertPartial(&xprt, pdu, &complete) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encode xprtasm ret failed ");
        return 2;
    }
    while (!complete) {
        uint8_t* packet = nullptr;
        uint32_t length = 0;
        if (stfifo_pop(&ctx->packetFifo[s], &packet, &length) != 1) break;
        // The copy has to precede stfifo_free, since the element's memory may be reused
        // afterwards. It fits because ruqenc_encode rejects frames longer than
        // RUQENC_FRAME_BUFFER.
        if (length) memcpy(packetBuffer, packet, length);
        stfifo_free(&ctx->packetFifo[s]);
        if (pduOps->addPacket(packetBuffer, length, &xprt, pdu, &complete) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encode xprtasm ret failed ");
            return 2;
        }
    }
    return 1;
}

// One PDU of stream s from its waiting packets into its PDU FIFO. A PDU that could not be
// assembled is not sent. 1, or 2 when no element could be had, a packet could not be added
// or the PDU would exceed its size.
int assemblePdu(ruqenc_t* ctx, int32_t s) {
    xprtasm_t& xprt = ctx->xprt[s];
    xprtasm_newPdu(&xprt);
    if (ctx->curSize[s] <= 0) return 1;  // no element to build it in: the stream sends nothing
    uint8_t* pdu = nullptr;
    // curSize is the full granted size, whereas the core's transport size may be smaller by the
    // embedded bytes, so the element is at least as large as the PDU built in it.
    const uint32_t elementSize = std::max<uint32_t>(static_cast<uint32_t>(ctx->curSize[s]), XPRTASM_MIN_PDU_BUFFER);
    // From here on an element is reserved, and every way out must either push it or give it back
    // through dropPdu.
    if (stfifo_get(&ctx->pduFifo[s], &pdu, elementSize) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo get buf failed on stream %d  ", static_cast<int>(s));
        return 2;
    }
    if (fillPdu(ctx, s, pdu) != 1) {
        dropPdu(ctx, s);
        return 2;
    }
    uint8_t psdBytes = 0;
    xprtasm_psdBytes(&xprt, ctx->ancCapacity[s], &psdBytes);
    ctx->auxTaken[s] = psdBytes;
    updatePsdAverage(ctx, s, psdBytes);
    // The locator bytes depend on how many packets went in, so the total is known only after
    // fillPdu. A PDU that comes out exactly at pduSize is still accepted.
    const uint32_t needed = xprt.bodyBytes + ctx->hdrExpLen[s] +
                            xprtasm_locatorBytes(&xprt, xprt.ruqInfo.curPktsInPdu) + psdBytes + XPRTASM_HDR_BYTES;
    if (xprt.pduSize < needed) {
        CORE_TRACE(CORE_LOG_ERROR, "Max PDU size (%d) exceeded (%d) with %s", static_cast<int>(xprt.pduSize),
                   static_cast<int>(needed), "current encoder configuration");
        dropPdu(ctx, s);
        return 2;
    }
    // A failure here or in the push costs just this PDU and returns 1, so ruqenc_encode carries on
    // with the other stream. The earlier failures return 2 and end the whole call.
    if (pduOps->assemblePdu(&xprt, ctx->hdrExp[s], ctx->hdrExpLen[s], ctx->auxData[s], psdBytes, pdu) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encode ruqEncEncode error in assemble Pdu");
        dropPdu(ctx, s);
        return 1;
    }
    // The length pushed is what assembly really used, which can be less than the reserved element.
    if (stfifo_push(&ctx->pduFifo[s], pdu, xprt.pduUsed) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "error on pdu fifo on %d stream", static_cast<int>(s));
        dropPdu(ctx, s);
        return 1;
    }
    CORE_TRACE(CORE_LOG_DEBUG, "ruqenc_encode ruqEncEncode Pdu[%d] size %d", static_cast<int>(s),
               static_cast<int>(xprt.pduUsed));
    return 1;
}

// Keeps a stream's new frame as a packet and assembles the PDU when one is due. 1, or 2;
// *boundary is set when the frame completed a PDU's worth.
int takeFrame(ruqenc_t* ctx, int32_t s, int32_t n, bool* boundary) {
    CORE_TRACE(CORE_LOG_DEBUG, "ruqenc_encode Encoder Consumed(%d) --> %d bytes !!!!! ", static_cast<int>(s),
               static_cast<int>(n));
    // Carries the surplus over the budget from frame to frame and never drops below 0. With a
    // budget of 100, frames of 130, 90 and 60 bytes leave 30, 20 and then 0.
    ctx->elasticAcc[s] = std::max(ctx->elasticAcc[s] + n - ctx->maxAvgBytes[s], 0);
    CORE_TRACE(CORE_LOG_DEBUG, "ruqenc_encode Encoder elasticB used %d reported %d!!!", static_cast<int>(s),
               static_cast<int>(ctx->elasticAcc[s]));
    uint8_t* packet = nullptr;
    if (stfifo_get(&ctx->packetFifo[s], &packet, static_cast<uint32_t>(n)) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo get buf failed on stream %d  ", static_cast<int>(s));
        return 2;
    }
    // An empty frame has nothing to copy but still takes an element, so it keeps its place among
    // the packets of the PDU.
    if (n) memcpy(packet, frameBuffer[s], static_cast<size_t>(n));
    // A failed push is only traced; the frame is counted all the same, so the PDU rhythm does not
    // shift.
    if (stfifo_push(&ctx->packetFifo[s], packet, static_cast<uint32_t>(n)) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "error on packet on %d stream", static_cast<int>(s));
    }
    // With 4 frames per PDU the count runs 1, 2, 3, 0, and the fourth frame brings the boundary.
    // The divisor is not 0, because ruqenc_encode passes only active streams.
    ctx->frameCount[s] = (ctx->frameCount[s] + 1) % ctx->framesPerPdu[s];
    if (ctx->frameCount[s] != 0) return 1;
    *boundary = true;
    return assemblePdu(ctx, s);
}

// Without an encoder (its re-opening failed) a pending request is applied at once: no PDU
// boundary would ever come. 1 when there is an encoder afterwards.
int recoverEncoder(ruqenc_t* ctx, int32_t* reinitDone) {
    // The attempt uses up the request even when it fails, since ruqenc_setupRates clears it before
    // the encoder is opened. Another try then needs a new ruqenc_requestReinit, and until that
    // comes each block ends with 2.
    if (ctx->reSizeRequest == 1 && ruqenc_reinit(ctx) == 1) *reinitDone = 1;
    if (ctx->encoder) return 1;
    CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encode no encoder is open");
    return 2;
}

}  // namespace

// The pointer is kept, not the table's contents, so the table must outlive its use. The choice
// applies to the whole process.
void ruqenc_usePduOps(const ruqencPduOps_t* ops) { pduOps = ops ? ops : &ruqencDefaultPduOps; }

// Change the table only while no encoder is open: a handle made by one table's open would
// otherwise reach another table's encode and close.
void ruqenc_useEncoderOps(const ruqencEncoderOps_t* ops) { encoderOps = ops ? ops : &ruqencDefaultEncoderOps; }

// As with the encoder, the table that opened the monitor decoder should stay in place until
// ruqenc_destroy has closed it.
void ruqenc_useDecoderOps(const ruqencDecoderOps_t* ops) { decoderOps = ops ? ops : &ruqencDefaultDecoderOps; }

// The header expansion is not set here, yet ruqenc_setupRates reads its bytes and length from the
// context, so they must hold defined values on entry. The steps build on each other: rates before
// the encoder, which is opened with the budgets, and before the transport state, which copies the
// layout. A monitor decoder that cannot be opened does not make the call fail.
int ruqenc_encodeInit(ruqenc_t* ctx, int32_t codecMode, const int32_t pduSizes[2], int32_t preDlySrc[2],
                      int32_t postDlySrc, int32_t latencySrc, int32_t corePreDlySrc, uint8_t blendCtrl,
                      const int32_t framesPerPdu[2], int32_t reqCoreMode, int32_t reqEnhMode) {
    // Stored before the rates are set up, because the choice of the core channel mode reads the
    // request.
    ctx->reqChannelMode[0] = reqCoreMode;
    ctx->reqChannelMode[1] = reqEnhMode;
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        if (openFifo(&ctx->packetFifo[s], ctx->packetArea[s], "stfifo_init failed on io buffer(%d)",
                     " stfifo Cap Que Failed open: on data(%d)", s) != 1) {
            return 2;
        }
        // Both streams start counting at 0 together, which keeps their PDU boundaries aligned for
        // a later re-initialisation.
        ctx->frameCount[s] = 0;
        ctx->curSize[s] = pduSizes[s];
        if (openFifo(&ctx->pduFifo[s], ctx->pduArea[s], "stfifo_init failed on pdu fifo(%d)",
                     " stfifo pdu fifo Failed open: on (%d)", s) != 1) {
            return 2;
        }
    }
    if (ruqenc_setupRates(ctx, codecMode, pduSizes, framesPerPdu) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encodeInit unable to obtain a valid mode specific cfg");
        return 2;
    }
    if (openEncoder(ctx) != 1) return 2;
    traceEncoder(ctx);
    preDlySrc[0] = corePreDlySrc;
    ctx->preDlySrc[0] = corePreDlySrc;
    ctx->preDlySrc[1] = preDlySrc[1];
    ctx->postDlySrc = postDlySrc;
    ctx->latencySrc = latencySrc;
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        if (!isActive(ctx, s)) continue;
        initStreamTransport(ctx, s);
        setStreamInfo(ctx, s, blendCtrl);
        ctx->auxTaken[s] = 0;
        // Filled with flag bytes, the idle pattern of HDLC framing, so PDUs sent before PSD
        // arrives carry no data there.
        memset(ctx->auxData[s], PSD_FLAG, MAX_AUX_DATA_IN_BYTES);
    }
    if (hdr_crc_init() != 1) CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encodeInit unable to call hdr crc init SUCCESSFULLY ");
    xprtasm_openRs();
    openMonitorDecoder(ctx);
    return 1;
}

// Everything derived is cleared before the first check. When the mode or a size is refused, both
// streams are therefore left inactive, with 0 frames per PDU and no budget, rather than with a
// mixture of old and new values.
int ruqenc_setupRates(ruqenc_t* ctx, int32_t codecMode, const int32_t pduSizes[2], const int32_t framesPerPdu[2]) {
    ctx->reSizeRequest = 0;
    ctx->openFlag = 0;
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        ctx->framesPerPdu[s] = 0;
        ctx->locatorBits[s] = 0;
        ctx->nomPkts[s] = 0;
        ctx->ancCapacity[s] = 0;
        ctx->pduSize[s] = 0;
        ctx->maxPsd[s] = 0;
        ctx->channelMode[s] = 0;
        ctx->elasticAcc[s] = 0;
        ctx->avgPsd[s] = 0;
        ctx->maxAvgBytes[s] = 0;
        ctx->bitRate[s] = 0;
    }
    int32_t embBytes = 0;
    // All three bits of the mask must be set in the first expansion byte before the next two are
    // read as a size.
    if ((ctx->hdrExp[0][0] & 0x91) == 0x91) {
        // Each byte gives 7 bits, high part first, and the number counts in units of two bytes.
        // For 0x81 and 0x85 this is 2 * (1 * 128 + 5) = 266 bytes.
        embBytes = 2 * ((ctx->hdrExp[0][1] & 0x7F) * 128 + (ctx->hdrExp[0][2] & 0x7F));
        CORE_TRACE(CORE_LOG_INFO, "embBytes --> %d", static_cast<int>(embBytes));
    }
    const ruqencCodecMode_t* mode = ruqencFindCodecMode(codecMode);
    if (!mode) {
        CORE_TRACE(CORE_LOG_ERROR, "CODEC mode not supported ");
        return 2;
    }
    // Stored only once the mode is known to exist, as later calls look it up again from here.
    ctx->codecMode = codecMode;
    // Sizes come from the configuration; the transport record holds 16 bits.
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        if (pduSizes[s] < 0 || pduSizes[s] > largestPduSize) {
            CORE_TRACE(CORE_LOG_ERROR, "PDU size %d of stream %d out of range", static_cast<int>(pduSizes[s]),
                       static_cast<int>(s));
            return 2;
        }
    }
    ctx->framesPerPdu[0] = framesPerPdu[0];
    // Without an enhanced stream the entry stays 0, and that alone keeps stream 1 out of the
    // per-stream work elsewhere.
    if (mode->hasEnhanced) ctx->framesPerPdu[1] = framesPerPdu[1];
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        ctx->locatorBits[s] = mode->locatorBits[s];
        ctx->nomPkts[s] = mode->nomPkts[s];
    }
    // Only the core stream gets a PSD limit and, below, an ancillary capacity; both stay 0 for the
    // enhanced one.
    ctx->maxPsd[0] = mode->maxPsd;

    // The embedded bytes come off the core PDU before anything else is budgeted.
    ctx->pduSize[0] = std::max(pduSizes[0] - embBytes, 0);
    const int32_t region = mode->ancRegion;
    const int32_t h = ctx->hdrExpLen[0];
    const int32_t excess = h > region ? h - region : 0;
    // Header expansion and PSD share one region. With a region of 20 and an expansion of 5, PSD
    // gets 15 and both together still take 20, so an expansion that fits the region does not
    // change the frame budget. One that fills it leaves PSD no room.
    ctx->ancCapacity[0] = static_cast<uint8_t>(h > region ? 0 : region - h);
    // For a PDU of 5000 bytes, 15 for PSD, an overhead of 100 and an expansion of 5, 4880 bytes
    // remain; over 32 frames that is a budget of 152.
    ctx->maxAvgBytes[0] =
        frameBudget(ctx->pduSize[0] - ctx->ancCapacity[0] - mode->overhead[0] - h - excess, ctx->framesPerPdu[0]);
    if (!mode->hasEnhanced) {
        CORE_TRACE(CORE_LOG_INFO, "CODEC maxAvgBytes  --> %d bytes", static_cast<int>(ctx->maxAvgBytes[0]));
    } else if (codecMode == 10) {
        CORE_TRACE(CORE_LOG_INFO, "core maxAvgBytes --> %d bytes out of %d bytes %d %d",
                   static_cast<int>(ctx->maxAvgBytes[0]), static_cast<int>(ctx->pduSize[0]),
                   static_cast<int>(ctx->ancCapacity[0]), static_cast<int>(h));
    } else {
        CORE_TRACE(CORE_LOG_INFO, "CODEC core maxAvgBytes --> %d bytes out of %d bytes",
                   static_cast<int>(ctx->maxAvgBytes[0]), static_cast<int>(ctx->pduSize[0]));
    }
    if (mode->hasEnhanced) {
        ctx->pduSize[1] = pduSizes[1];
        // The enhanced PDU has neither embedded bytes nor a PSD region to subtract, just its
        // overhead and its own expansion.
        ctx->maxAvgBytes[1] =
            frameBudget(ctx->pduSize[1] - mode->overhead[1] - ctx->hdrExpLen[1], ctx->framesPerPdu[1]);
        CORE_TRACE(CORE_LOG_INFO, "CODEC enh maxAvgBytes  --> %d bytes out of %d bytes",
                   static_cast<int>(ctx->maxAvgBytes[1]), static_cast<int>(ctx->pduSize[1]));
    }
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) ctx->bitRate[s] = bitRate(ctx, s);
    CORE_TRACE(CORE_LOG_INFO, "CODEC Core bitrate --> %d bits/s", static_cast<int>(ctx->bitRate[0]));
    CORE_TRACE(CORE_LOG_INFO, "CODEC Enhanced bitrate --> %d bits/s", static_cast<int>(ctx->bitRate[1]));
    // The encoder's open takes two arrays of frame sizes, and both start out with the same
    // budgets.
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) ctx->openBytes[s] = ctx->maxAvgBytes[s];
    ctx->openTuning = 0;
    ctx->openFlags = 0;
    chooseCoreChannelMode(ctx, *mode);
    return 1;
}

int ruqenc_encode(ruqenc_t* ctx, const uint8_t* words, int32_t* reinitDone, uint8_t* monitor) {
    if (!ctx->encoder && recoverEncoder(ctx, reinitDone) != 1) return 2;
    // One word is a stereo pair, so 2048 words fill 4096 samples, or 8192 bytes, of the block. No
    // swap: the halves stay in the order they arrived.
    ruqenc_copyPcm(reinterpret_cast<uint8_t*>(pcmBlock), words, RUQENC_SAMPLES_PER_CHANNEL, 0);
    uint8_t* outBuf[2] = {frameBuffer[0], frameBuffer[1]};
    int32_t capacity[2] = {RUQENC_FRAME_BUFFER, RUQENC_FRAME_BUFFER};
    int32_t bytes[2] = {0, 0};
    // The encoder needs somewhere to put these figures, but nothing here reads them afterwards.
    int32_t stats[4][2] = {};
    int32_t elastic[2] = {0, 0};
    // A 0 result (input not all consumed) is traced inside; the frames it reported still go.
    if (ruqenc_encodeFrame(ctx->encoder, ctx->monitorDecoder, pcmBlock, RUQENC_SAMPLES_PER_CHANNEL, outBuf, capacity,
                           bytes, stats[0], stats[1], stats[2], stats[3], elastic, monitor) < 0) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encode ruqcEncEncode Failed !!!!! ");
        return 2;
    }
    bool boundary[RUQENC_STREAMS] = {false, false};
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        // A skipped stream keeps its frame count and reports no boundary.
        if (!isActive(ctx, s) || ctx->xprt[s].pduSize == 0) continue;
        // Checked before takeFrame, because the length drives copies out of frameBuffer and later
        // into packetBuffer, both of this size.
        if (bytes[s] < 0 || bytes[s] > RUQENC_FRAME_BUFFER) {
            CORE_TRACE(CORE_LOG_ERROR, "ruqcEncEncode reported %d bytes on stream %d", static_cast<int>(bytes[s]),
                       static_cast<int>(s));
            return 2;
        }
        if (takeFrame(ctx, s, bytes[s], &boundary[s]) != 1) return 2;
    }
    // Waiting for the boundary of every stream in use keeps frames made under the old budgets from
    // being left for PDUs of the new layout. With 32 core frames and 4 enhanced frames per PDU,
    // the two coincide on every 32nd block, so a request may wait that long.
    if (ctx->reSizeRequest == 1 && boundary[0] && (!hasEnhanced(ctx->codecMode) || boundary[1])) {
        ruqenc_reinit(ctx);
        *reinitDone = 1;
    }
    return 1;
}

// The PCM block does double duty: once the encoder has read it, the decoder writes its output over
// it. Callers must not expect the input to survive when a monitor output is given.
int ruqenc_encodeFrame(ruqcEnc_t* encoder, ruqcDec_t* decoder, int16_t* pcm, int32_t samplesPerChannel,
                       uint8_t* outBuf[2], int32_t capacity[2], int32_t bytes[2], int32_t stats1[2],
                       int32_t stats2[2], int32_t stats3[2], int32_t stats4[2], int32_t elastic[2],
                       uint8_t* monitor) {
    CORE_TRACE(CORE_LOG_DEBUG, "ruqcEncEncode in: samples %d capacity %d:%d", static_cast<int>(samplesPerChannel),
               static_cast<int>(capacity[0]), static_cast<int>(capacity[1]));
    const int32_t result = encoderOps->encode(encoder, pcm, samplesPerChannel, outBuf, capacity, bytes, stats1, stats2,
                                         stats3, stats4, elastic);
    CORE_TRACE(CORE_LOG_DEBUG, "ruqcEncEncode out: bytes %d:%d elastic %d:%d", static_cast<int>(bytes[0]),
               static_cast<int>(bytes[1]), static_cast<int>(elastic[0]), static_cast<int>(elastic[1]));
    CORE_TRACE(CORE_LOG_DEBUG, "after the ruqcEncEncode bytes --> %d", static_cast<int>(result));
    // Without a monitor output the decoder is not run at all, so it sees only the frames of
    // monitored blocks.
    if (!monitor) return result;
    if (decoder) {
        const int32_t status =
            decoderOps->decode(decoder, outBuf[0], static_cast<uint16_t>(bytes[0]), 1, outBuf[1],
                          static_cast<uint16_t>(bytes[1]), 1, pcm);
        // A decoder error is only traced; it neither stops the monitor output nor changes the
        // encoder's result.
        if (status != RUQC_DEC_OK) CORE_TRACE(CORE_LOG_INFO, "DECODER RETURNED %x", static_cast<unsigned>(status));
    } else {
        // The block still holds the encoder's input here; without clearing it, the undecoded audio
        // would be passed on as monitor audio.
        memset(pcm, 0, sizeof(int16_t) * RUQC_DEC_OUT_SAMPLES);
    }
    // The decoder delivers one channel after the other, so the second starts
    // RUQC_DEC_SAMPLES_PER_CHANNEL samples in. Order 1 puts the first channel in the low half of
    // each word.
    ruqenc_interleave(monitor, pcm, pcm + RUQC_DEC_SAMPLES_PER_CHANNEL, RUQC_DEC_SAMPLES_PER_CHANNEL, 1);
    return result;
}

// Nothing is applied here. A second request before the boundary replaces the first, and a size for
// the enhanced stream is taken only if that stream has a PDU size now.
int ruqenc_requestReinit(ruqenc_t* ctx, int32_t coreSize, int32_t enhSize, int32_t coreMode, int32_t enhMode) {
    ctx->reqSize[0] = coreSize;
    ctx->reqSize[1] = ctx->pduSize[1] != 0 ? enhSize : 0;
    ctx->reqChannelMode[0] = coreMode;
    ctx->reqChannelMode[1] = enhMode;
    ctx->reSizeRequest = 1;
    return 1;
}

// Replaces the encoder and the transport state but leaves the FIFOs alone, so PDUs already
// assembled stay queued. Because the transport state starts afresh, it belongs at a PDU boundary
// or where no encoder is open.
int ruqenc_reinit(ruqenc_t* ctx) {
    // Compares with the channel modes in force, not with the previous request: asking again for a
    // mode that the budget refused counts as a change.
    const bool unchanged = ctx->reqSize[0] == ctx->curSize[0] && ctx->reqSize[1] == ctx->curSize[1] &&
                           ctx->channelMode[0] == ctx->reqChannelMode[0] &&
                           ctx->channelMode[1] == ctx->reqChannelMode[1];
    // With no encoder open, even unchanged values have to go the whole way, since opening one is
    // then the purpose.
    if (unchanged && ctx->encoder) return 1;
    ctx->curSize[0] = ctx->reqSize[0];
    ctx->curSize[1] = ctx->reqSize[1];
    if (ctx->encoder) {
        const int32_t closed = encoderOps->close(ctx->encoder);
        // Cleared before the result is looked at, so that a handle already given to close is not
        // used again.
        ctx->encoder = nullptr;
        if (closed != 1) {
            CORE_TRACE(CORE_LOG_ERROR, " ReInit error closing the ruqc encoder");
            return 2;
        }
    }
    // The set-up clears the context's own framesPerPdu before it reads its arguments.
    const int32_t framesPerPdu[2] = {ctx->framesPerPdu[0], ctx->framesPerPdu[1]};
    if (ruqenc_setupRates(ctx, ctx->codecMode, ctx->reqSize, framesPerPdu) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "ruqenc_encodeInit unable to obtain a valid mode specific cfg");
        return 2;
    }
    if (openEncoder(ctx) != 1) return 2;
    for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
        if (!isActive(ctx, s)) continue;
        xprtasm_t& xprt = ctx->xprt[s];
        // Copied first, because setting up the transport again overwrites the record these values
        // come from.
        const ruqInfo_t before = xprt.ruqInfo;
        // The last PDU's first packet number plus its packets gives the next one, less one if that
        // PDU began with the rest of a split packet. From 60 with 5 packets this is 65, which the
        // 6-bit mask below turns into 1; with a leading rest it is 64, hence 0.
        const auto nextFirstPkt = static_cast<uint8_t>(before.firstPktSeqNo + before.curPktsInPdu -
                                                       (before.firstPartialPktFlag == 1 ? 1 : 0));
        initStreamTransport(ctx, s);
        // The context keeps no source for the blend control, so it is carried over from the
        // previous header values.
        setStreamInfo(ctx, s, before.blendCtrl);
        xprt.ruqInfo.pduSeqNo = before.pduSeqNo;
        xprt.ruqInfo.firstPktSeqNo = static_cast<uint8_t>(nextFirstPkt & 0x3F);
    }
    xprtasm_openRs();
    return 1;
}

// Changes the transport header values directly, without touching the encoder or waiting for a
// boundary.
int ruqenc_setInfoField(ruqenc_t* ctx, int32_t fieldId, int32_t value) {
    switch (fieldId) {
    case RUQENC_INFO_BLEND:
        // The core stream's value stands for both in this comparison; if it matches, neither is
        // written.
        if (value == ctx->xprt[0].ruqInfo.blendCtrl) return 1;
        for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
            if (isActive(ctx, s)) ctx->xprt[s].ruqInfo.blendCtrl = static_cast<uint8_t>(value);
        }
        return 1;
    case RUQENC_INFO_POST_DELAY:
        for (int32_t s = 0; s < RUQENC_STREAMS; ++s) {
            if (isActive(ctx, s)) ctx->xprt[s].ruqInfo.postDecodeDly = static_cast<uint8_t>(static_cast<uint32_t>(value) >> 2);
        }
        return 1;
    case RUQENC_INFO_PRE_DELAY:
        // Applies to the core stream alone, and the value is stored without the shift that the
        // post delay gets.
        if (isActive(ctx, 0)) ctx->xprt[0].ruqInfo.preDecodeDly = static_cast<uint8_t>(value);
        return 1;
    default:
        CORE_TRACE(CORE_LOG_ERROR, "Attempted to set unsupported field id (%d) %s", static_cast<int>(fieldId),
                   " in ruqInfo structure");
        return 2;
    }
}

int ruqenc_setHeaderExpansion(ruqenc_t* ctx, const uint8_t* bytes, uint32_t count, int32_t stream) {
    if (count > RUQENC_MAX_HDR_EXP || stream < 0 || stream >= RUQENC_STREAMS) return 2;
    xprtasm_t& xprt = ctx->xprt[stream];
    uint8_t& length = ctx->hdrExpLen[stream];
    CORE_TRACE(CORE_LOG_DEBUG, "maxBytesBefore %d", static_cast<int>(xprt.bodyCapacity));
    // The room is the present expansion plus the PSD space beside it. With a length of 4 and a
    // capacity of 6 it is 10: a request for 6 leaves PSD 4, while one for 12 is turned into 0,
    // which removes the present expansion and gives PSD all 10. A room of 0 skips the limit, as
    // for a zeroed context whose transport is not set up yet.
    const uint32_t room = uint32_t{length} + xprt.ancCapacity;
    if (room != 0 && room < count) {
        CORE_TRACE(CORE_LOG_ERROR, "Requested number of header expansion bytes (%d) %s", static_cast<int>(count),
                   "requires encoder reset -- Ignoring.");
        count = 0;
    }
    if (count != length) {
        // The ancillary region keeps its size: PSD room gives way to the expansion.
        xprt.ancCapacity = static_cast<uint8_t>(xprt.ancCapacity + length - count);
        // This writes through to the context's length, so it must follow the line above, which
        // still needs the old one.
        length = static_cast<uint8_t>(count);
    }
    CORE_TRACE(CORE_LOG_DEBUG, "maxBytesAfter %d", static_cast<int>(xprt.bodyCapacity));
    // The whole field is cleared, since ruqenc_setupRates looks at the first three bytes whatever
    // the length; leftovers could be read there as an embedded size.
    memset(ctx->hdrExp[stream], 0, RUQENC_MAX_HDR_EXP);
    if (count) memcpy(ctx->hdrExp[stream], bytes, count);
    return 1;
}

int ruqenc_getVersionText(ruqenc_t* ctx, char* text, uint32_t size) {
    char version[RUQC_ENC_VERSION_SIZE];
    if (encoderOps->getVersion(ctx->encoder, version) != 1) return 2;
    snprintf(text, size, " Codec Date --> %.*s :: Codec Version --> %.*s", RUQC_ENC_VERSION_FIELD, version,
             RUQC_ENC_VERSION_FIELD, version + RUQC_ENC_VERSION_FIELD);
    return 1;
}

int ruqenc_getChannelInfo(const ruqenc_t* ctx, int32_t* coreMode, int32_t* enhMode,
                          uint8_t flags[RUQENC_CHANNEL_FLAGS]) {
    *coreMode = ctx->channelMode[0];
    *enhMode = ctx->channelMode[1];
    // Entries that no flag names stay 0.
    memset(flags, 0, RUQENC_CHANNEL_FLAGS);
    const int32_t budget = ctx->maxAvgBytes[0];
    for (const ruqencBudgetRange_t& range : ruqencBudgetRanges) {
        // The flags tell which modes the current budget would allow, not which one is in force, so
        // more than one may be set if the ranges overlap. A range that is neither mono nor stereo
        // goes to the parametric flag.
        const uint32_t flag = range.channelMode == DCC_MONO     ? RUQENC_FLAG_MONO
                              : range.channelMode == DCC_STEREO ? RUQENC_FLAG_STEREO
                                                                : RUQENC_FLAG_PARAMETRIC;
        flags[flag] = budget >= range.lowest && budget <= range.highest ? 1 : 0;
    }
    flags[RUQENC_FLAG_TWO_STREAMS] = hasEnhanced(ctx->codecMode) ? 1 : 0;
    return 1;
}

int ruqenc_destroy(ruqenc_t* ctx) {
    // Also 2 when the close itself fails. The handle is cleared either way, so a second call does
    // not close it again.
    const int result = ctx->encoder && encoderOps->close(ctx->encoder) == 1 ? 1 : 2;
    ctx->encoder = nullptr;
    // Closed also without an encoder: it would be left open for the life of the process.
    if (ctx->monitorDecoder) decoderOps->close(&ctx->monitorDecoder);
    ctx->monitorDecoder = nullptr;
    return result;
}

// The two buffers must not overlap, as the plain path uses memcpy.
int32_t ruqenc_copyPcm(uint8_t* dest, const uint8_t* src, int32_t count, int swap) {
    if (!swap) {
        memcpy(dest, src, sizeof(uint32_t) * static_cast<size_t>(count));
        return count;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t word = loadHost32(src + 4 * i);
        // 0x11112222 becomes 0x22221111: the halves change places while the bits within each keep
        // their order.
        storeHost32(dest + 4 * i, (word << 16) | (word >> 16));
    }
    return count;
}

void ruqenc_interleave(uint8_t* dest, const int16_t* first, const int16_t* second, int32_t count, int order) {
    for (int32_t i = 0; i < count; ++i) {
        // Going through uint16_t stops sign extension. With order set, first = -1 and second = 1
        // give 0x0001FFFF; a sign-extended -1 would fill the upper half with ones and wipe out the
        // second sample.
        const uint32_t a = static_cast<uint16_t>(first[i]);
        const uint32_t b = static_cast<uint16_t>(second[i]);
        storeHost32(dest + 4 * i, order ? (b << 16) | a : (a << 16) | b);
    }
}
