// The frame driver: each call's samples go through the input ring into the frame target
// and the SBR element rings; a full frame runs the 2:1 converter, the SBR elements and
// the core, which writes one frame per stream.
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/interface/ruqcEncoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns blocks of arbitrary size into fixed-size frames for the coder. ruqcEncProcess scales the
// PCM into the input ring, fillTarget moves it to whichever buffer comes first in the chain, and
// feedElementRings hands the same samples to the SBR elements. When the target buffer is full,
// codeFrame runs the SBR elements and then the core. Fill counts, ring positions and the flushing
// and finished flags live in the instance, so a frame can build up over several calls.
constexpr float PCM_SCALE = 1.0f / 32768.0f;

// A view of a buffer owned elsewhere. fill is a pointer, so a copy passed by value still updates
// the owner's count.
struct frameTarget {
    float* samples;
    int32_t* fill;      // samples, all channels
    int32_t capacity;   // samples, all channels
    int32_t channels;
};

// Copies up to the target's room from the ring's read window: averaged pairs when the
// core input is mono from stereo. Returns the input frames taken.
int32_t fillTarget(const ruqcEncoder* enc, const float* frames, int32_t available, frameTarget target) {
    const int32_t inChannels = static_cast<int32_t>(enc->inputChannels);
    // Covers the mono and the parametric kinds alike. The averaged branch writes one value per
    // frame, so it relies on a target with one channel.
    const bool average = enc->coreInputKind != CORE_INPUT_AS_GIVEN && inChannels == 2;
    // Whole frames that still fit. With capacity 2048, fill 1536 and 2 channels there is room for
    // 256, so of 1024 available frames only 256 are taken.
    const int32_t room = (target.capacity - *target.fill) / target.channels;
    const int32_t taken = std::min(available, room);
    float* out = target.samples + *target.fill;
    for (int32_t f = 0; f < taken; ++f) {
        const float* in = frames + static_cast<ptrdiff_t>(f) * inChannels;
        if (average) {
            out[f] = (in[0] + in[1]) * 0.5f;
        } else {
            for (int32_t c = 0; c < target.channels; ++c) out[f * target.channels + c] = in[c];
        }
    }
    *target.fill += taken * target.channels;
    return taken;
}

// The same frames go to every SBR element ring, one channel each for single elements.
void feedElementRings(ruqcEncoder* enc, const float* frames, int32_t count) {
    const int32_t inChannels = static_cast<int32_t>(enc->inputChannels);
    // Large enough for any count, as ruqcEncProcess refuses blocks above RUQC_ENC_MAX_SAMPLES.
    float mono[RUQC_ENC_MAX_SAMPLES];
    for (int32_t e = 0; e < LAYOUT_MAX_ELEMENTS; ++e) {
        ruqcEncRing& ring = enc->elementRing[e];
        if (!enc->sbr[e] || !ring.samples) continue;
        if (ring.channels == inChannels) {
            ruqcEncRingWrite(&ring, frames, count);
            continue;
        }
        const bool average = enc->coreInputKind == CORE_INPUT_MONO;
        for (int32_t f = 0; f < count; ++f) {
            const float* in = frames + static_cast<ptrdiff_t>(f) * inChannels;
            // Without averaging, element 0 takes the first input channel and element 1 the second;
            // the limit lets both read the only channel of a mono input.
            mono[f] = average ? (in[0] + in[1]) * 0.5f : in[std::min(e, inChannels - 1)];
        }
        ruqcEncRingWrite(&ring, mono, count);
    }
}

// Runs the SBR elements and the core on the ready frame; 0, or -1 when a stage failed.
int32_t codeFrame(ruqcEncoder* enc, uint8_t* const outBuf[2], const int32_t capacity[2], int32_t bytesWritten[2],
                  const int32_t fillRequest[2], const int32_t fillEnable[2], int32_t fillGranted[2],
                  int32_t reservoirFree[2], int32_t extraBits, int32_t reservoirState[2]) {
    for (int32_t e = 0; e < LAYOUT_MAX_ELEMENTS; ++e) {
        if (!enc->sbr[e]) continue;
        // With parametric stereo the first element supplies the core's input through this pointer,
        // straight into the frame buffer. That is why the SBR elements run before the core. It is
        // set anew for each frame and null for the other cases.
        enc->sbr[e]->downmixTarget =
            e == 0 && enc->coreInputKind == CORE_INPUT_PARAMETRIC ? enc->frameBuffer.samples.get() : nullptr;
        if (sbrEncEncodeFrame(enc->sbr[e].get(), enc->sbrPayload[e].get(), ruqcEncRingRead(enc->elementRing[e])) != 0)
            return -1;
        // Releases one frame only after the element has read it; the samples behind it stay for
        // the next call.
        ruqcEncRingAdvance(&enc->elementRing[e], enc->frameLength);
    }
    sbrPayloadInfo* payloads[LAYOUT_MAX_ELEMENTS] = {enc->sbrPayload[0].get(), enc->sbrPayload[1].get()};
    uint32_t capacities[2];
    uint32_t requests[2];
    for (int32_t s = 0; s < 2; ++s) {
        // Negative values become 0 before the conversion, since -1 would otherwise turn into
        // 4294967295 bytes of room.
        capacities[s] = static_cast<uint32_t>(std::max(capacity[s], 0));
        requests[s] = static_cast<uint32_t>(std::max(fillRequest[s], 0));
    }
    const int32_t samples = enc->frameBuffer.channels * CORE_FRAME_SAMPLES;
    if (coreEncFrame(enc->core.get(), payloads, enc->frameBuffer.samples.get(), samples, outBuf, capacities, bytesWritten,
                     requests, fillEnable, fillGranted, reservoirFree, enc->layout, extraBits, reservoirState) != 0)
        return -1;
    ++enc->frameCounter;
    return 0;
}

}  // namespace

// Allocates window extra frames behind the ring, so that a read starting near the end can run on
// without wrapping. The array starts zeroed and the writer starts prefill frames ahead of the
// reader, so the reader first gets that many frames of silence, which acts as a delay. prefill is
// taken modulo length.
int32_t ruqcEncRingCreate(ruqcEncRing* ring, int32_t length, int32_t window, int32_t channels, int32_t prefill) {
    ring->samples = zeroedArray<float>((length + window) * channels);
    if (!ring->samples) return 0;
    ring->length = length;
    ring->window = window;
    ring->channels = channels;
    ring->readFrame = 0;
    ring->writeFrame = prefill % length;
    return 1;
}

void ruqcEncRingWrite(ruqcEncRing* ring, const float* frames, int32_t count) {
    const size_t channels = static_cast<size_t>(ring->channels);
    // In runs up to the ring's end; the frames at the start also go to the mirror behind it.
    while (count > 0) {
        // Example with length 8, window 4 and 6 frames written at position 6: the first run stores
        // 2 frames at 6 and 7 and mirrors none, as 4 - 6 is negative. The second stores 4 at 0 to
        // 3 and again at 8 to 11, so a read of 4 from position 6 is contiguous.
        const int32_t run = std::min(count, ring->length - ring->writeFrame);
        const size_t floats = static_cast<size_t>(run) * channels;
        float* at = ring->samples.get() + static_cast<size_t>(ring->writeFrame) * channels;
        std::copy(frames, frames + floats, at);
        const int32_t mirrored = std::min(run, ring->window - ring->writeFrame);
        if (mirrored > 0) {
            std::copy(frames, frames + static_cast<size_t>(mirrored) * channels,
                      at + static_cast<size_t>(ring->length) * channels);
        }
        ring->writeFrame = (ring->writeFrame + run) % ring->length;
        frames += floats;
        count -= run;
    }
}

// Does not compare with the write position; the caller must advance by no more than was written or
// prefilled.
void ruqcEncRingAdvance(ruqcEncRing* ring, int32_t count) { ring->readFrame = (ring->readFrame + count) % ring->length; }

int32_t ruqcEncProcess(ruqcEncoder* enc, const int16_t* pcm, uint32_t count, uint32_t* consumed,
                       uint8_t* const outBuf[2], const int32_t capacity[2], int32_t bytesWritten[2],
                       const int32_t fillRequest[2], const int32_t fillEnable[2], int32_t fillGranted[2],
                       int32_t reservoirFree[2], int32_t extraBits, int32_t reservoirState[2]) {
    // Done before any check, so a refused call also reports 0 bytes for both streams.
    bytesWritten[0] = bytesWritten[1] = 0;
    // This limit also guards the fixed arrays scaled and mono, which hold just that many samples.
    if (!enc || count > static_cast<uint32_t>(RUQC_ENC_MAX_SAMPLES)) return -1;
    // Returns before consumed is touched, so the caller's own starting value remains.
    if (enc->finished) return 0;
    if (!consumed || enc->inputChannels == 0 || count % enc->inputChannels != 0 || !enc->built ||
        (count != 0 && !pcm))
        return -1;
    *consumed = 0;
    // An empty block marks the end of the input. If the rounds below then write nothing, finished
    // is set and later calls return 0 at once.
    if (count == 0) enc->flushing = 1;

    const int32_t inChannels = static_cast<int32_t>(enc->inputChannels);
    const int32_t frames = static_cast<int32_t>(count) / inChannels;
    ruqcEncRateStage& down = enc->sbrDownsampler;
    // The buffer whose filling completes a frame: the 2:1 converter's input when that stage is in
    // use, otherwise the core's frame buffer itself.
    const frameTarget target = down.inUse
                                   ? frameTarget{down.input.get(), &down.fill, down.capacity, down.channels}
                                   : frameTarget{enc->frameBuffer.samples.get(), &enc->frameBuffer.fill,
                                                 enc->frameBuffer.channels * CORE_FRAME_SAMPLES,
                                                 enc->frameBuffer.channels};
    ruqcEncRateStage& converter = enc->inputConverter;
    // Where new samples land first. Without an input converter it is the target itself, and both
    // views share one fill count.
    const frameTarget gatherer =
        converter.inUse ? frameTarget{converter.input.get(), &converter.fill, converter.capacity, converter.channels}
                        : target;
    float scaled[RUQC_ENC_MAX_SAMPLES];
    bool produced = false;
    for (int32_t round = 0; round < (enc->flushing ? 2 : 1); ++round) {
        // Maps 16-bit samples to -1.0 up to just below 1.0: -32768 becomes exactly -1 and 32767
        // about 0.99997.
        for (uint32_t i = 0; i < count; ++i) scaled[i] = static_cast<float>(pcm[i]) * PCM_SCALE;
        ruqcEncRingWrite(&enc->inputRing, scaled, frames);
        const float* window = ruqcEncRingRead(enc->inputRing);
        const int32_t taken = fillTarget(enc, window, frames, gatherer);
        *consumed += static_cast<uint32_t>(taken * inChannels);
        if (converter.inUse) {
            if (converter.fill == converter.capacity) {
                // The converter runs only on a full input and appends its output behind what the
                // target already holds, so the fill must be raised by produced afterwards.
                ruqcEncRateStageRun(&converter, target.samples + *target.fill);
                *target.fill += converter.produced;
            }
        } else {
            // Passes taken, not frames, so the element rings receive exactly the samples that
            // entered the target and stay in step with it.
            feedElementRings(enc, window, taken);
        }
        // Advances by as many frames as were written, which keeps the distance between writer and
        // reader at its prefill.
        ruqcEncRingAdvance(&enc->inputRing, frames);

        bool ready = false;
        // For example, a stereo core of 1024 samples per channel without the 2:1 stage has a
        // capacity of 2048. A block of 512 per channel fills 1024 of it and gives no frame; the
        // second such block completes one.
        if (*target.fill == target.capacity) {
            if (down.inUse) {
                ruqcEncRateStageRun(&down, enc->frameBuffer.samples.get());
                // The stage may take a full input and still deliver nothing, in which case no
                // frame is coded in this round.
                ready = down.produced > 0;
            } else {
                ready = true;
            }
            *target.fill = 0;
        }
        if (ready) {
            enc->frameBuffer.gain = 1.0f;
            if (codeFrame(enc, outBuf, capacity, bytesWritten, fillRequest, fillEnable, fillGranted, reservoirFree,
                          extraBits, reservoirState) != 0)
                return -1;
        }
        if (bytesWritten[0] != 0 || bytesWritten[1] != 0) produced = true;
        if (!enc->flushing || bytesWritten[0] != 0) break;
    }
    if (enc->flushing && !produced) enc->finished = 1;
    // The length of stream 0's frame, where 0 means that no frame was written for it; failures
    // have already returned -1. Stream 1's length is found only in bytesWritten.
    return bytesWritten[0];
}
