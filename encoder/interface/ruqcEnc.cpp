// The encoder's plain interface over the instance: open with the caller's budgets and
// channel modes, encode one block into one frame per stream, report texts and channel
// counts, close.
#include "encoder/interface/ruqcEnc.h"

#include "encoder/interface/ruqcEncoder.h"

#include <cstring>
#include <memory>

namespace {

// Wraps the encoder instance in a handle-based interface with plain arguments. Both open functions
// fill a configuration record and share openWith, which creates the instance and applies the
// records in a fixed order; the encode calls convert sample counts and pass the work to
// ruqcEncProcess. The remaining functions read fields of the instance. The handle is the instance
// pointer under another type, so it is valid from a successful open until the close that deletes
// it.
constexpr uint32_t OPEN_INPUT_RATE = 44100;
constexpr uint32_t OPEN_INPUT_CHANNELS = 2;
constexpr int32_t BARE_FRAMES = 4;
constexpr int32_t AUTOMATIC_TOOLS = 2;
constexpr int32_t DELAY_OFFSET = 16384;
constexpr char SBR_DATE[] = "Jul  4 2008";
constexpr char SBR_VERSION[] = "4.0";

// The cast undoes the one at the end of openWith; a null handle stays null, which the callers test
// for.
ruqcEncoder* instance(ruqcEnc_t* handle) { return reinterpret_cast<ruqcEncoder*>(handle); }
const ruqcEncoder* instance(const ruqcEnc_t* handle) { return reinterpret_cast<const ruqcEncoder*>(handle); }

// "<own> sbr: <sbr>" into one 40-byte field, always terminated.
void joinText(char* field, const char* own, const char* sbr) {
    std::memset(field, 0, RUQC_ENC_VERSION_FIELD);
    std::strncat(field, own, RUQC_ENC_VERSION_FIELD - 1);
    // Each append gets the room still left below the final NUL. With an own text of 35 characters
    // 4 remain, so the field ends in " sbr" and the last text is dropped.
    std::strncat(field, " sbr: ", RUQC_ENC_VERSION_FIELD - 1 - std::strlen(field));
    std::strncat(field, sbr, RUQC_ENC_VERSION_FIELD - 1 - std::strlen(field));
}

// Creates, configures and sets the transport and bandwidth records; the handle or null.
ruqcEnc_t* openWith(ruqcEncConfig config, int32_t streams, float* bandwidth, int32_t* delay) {
    // Owned by the unique_ptr until release, so every early return below frees the instance.
    std::unique_ptr<ruqcEncoder> enc(ruqcEncCreate(OPEN_INPUT_RATE, OPEN_INPUT_CHANNELS, streams));
    if (!enc || !ruqcEncConfigure(enc.get(), &config)) return nullptr;
    ruqcEncTransport transport{};
    // Read, changed and written back, so the fields not set here keep the values the instance
    // already had. The bandwidth record below is handled the same way.
    ruqcEncGetTransport(enc.get(), &transport);
    transport.syntax = BARE_FRAMES;
    if (!ruqcEncSetTransport(enc.get(), &transport)) return nullptr;
    ruqcEncBandwidth tools{};
    ruqcEncGetBandwidth(enc.get(), &tools);
    tools.toolMode = AUTOMATIC_TOOLS;
    tools.requestedBandwidth = bandwidth ? *bandwidth : 0.0f;
    if (!ruqcEncSetBandwidth(enc.get(), &tools)) return nullptr;
    // Read only after the last setter, because each setter rebuilds the stages. bandwidth is both
    // request and result: the caller's wish goes in, the effective value comes out, and a failed
    // open leaves it untouched.
    if (bandwidth) *bandwidth = enc->bandwidth.effectiveBandwidth;
    if (delay) *delay = enc->bandwidth.delayOut + DELAY_OFFSET;
    return reinterpret_cast<ruqcEnc_t*>(enc.release());
}

}  // namespace

ruqcEnc_t* ruqcEncOpen(int32_t frameBytesA[2], int32_t frameBytesB[2], int32_t channelMode[2], float* tuning,
                       int32_t flags, uint8_t flag, int32_t* out) {
    if (!frameBytesA || !frameBytesB || !channelMode) return nullptr;
    // The second entry of frameBytesB alone decides the number of streams; with 0 there, the
    // second stream's mode and sizes keep the zeros of the record.
    const int32_t streams = frameBytesB[1] != 0 ? 2 : 1;
    ruqcEncConfig config{};
    config.sampleRate = OPEN_INPUT_RATE;
    config.channelMode[0] = channelMode[0];
    if (streams == 2) config.channelMode[1] = channelMode[1];
    config.codingMode = 1;
    for (int32_t s = 0; s < streams; ++s) {
        // frameBytesB gives the average size and frameBytesA the largest. 256 bytes become 2048
        // bits, which ruqcEncStreamBitRate turns into 44100 bit/s at 44100 Hz.
        config.frameBits[s] = static_cast<uint32_t>(frameBytesB[s]) * 8u;
        config.maxFrameBits[s] = static_cast<uint32_t>(frameBytesA[s]) * 8u;
    }
    config.optionWord = flags;
    config.optionByte = flag;
    return openWith(config, streams, tuning, out);
}

ruqcEnc_t* ruqcEncOpenCoreOnly(int32_t frameBytes, float* bandwidth, uint8_t optionByte, int32_t* delay) {
    ruqcEncConfig config{};
    config.sampleRate = OPEN_INPUT_RATE;
    config.channelMode[0] = 2;
    config.codingMode = 2;
    // Average and largest frame size are the same here, unlike in ruqcEncOpen.
    config.frameBits[0] = config.maxFrameBits[0] = static_cast<uint32_t>(frameBytes) * 8u;
    config.optionByte = optionByte;
    return openWith(config, 1, bandwidth, delay);
}

int32_t ruqcEncEncode(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                      int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                      int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]) {
    // Refused before the conversion to unsigned: the most negative value times 2 would wrap to 0,
    // and a count of 0 starts the flush.
    if (samplesPerChannel < 0) {
        outBytes[0] = outBytes[1] = 0;
        return 0;
    }
    const uint32_t count = static_cast<uint32_t>(samplesPerChannel) * 2u;
    uint32_t consumed = 0;
    // stats1 and stats2 go in as fill requests and enables; stats3, stats4 and stats5 come back as
    // granted fill, free reservoir and reservoir state.
    const int32_t result = ruqcEncProcess(instance(encoder), pcm, count, &consumed, outBuf, outCapacity, outBytes,
                                          stats1, stats2, stats3, stats4, 0, stats5);
    // A result of 0 bytes still counts as success, since a call may only gather samples. consumed
    // stays 0 when the call is refused, so a refused block with samples gives 0.
    return result >= 0 && consumed == count ? 1 : 0;
}

int32_t ruqcEncEncodeOne(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf,
                         int32_t capacity, int32_t* bytes, int32_t* reservoirState) {
    // The second stream gets a null buffer with capacity 0. The zeros array can serve as both fill
    // request and fill enable because ruqcEncProcess only reads them.
    uint8_t* buffers[2] = {outBuf, nullptr};
    int32_t capacities[2] = {capacity, 0};
    int32_t written[2] = {};
    int32_t zeros[2] = {};
    int32_t granted[2] = {};
    int32_t freeRoom[2] = {};
    int32_t state[2] = {};
    const int32_t ok = ruqcEncEncode(encoder, pcm, samplesPerChannel, buffers, capacities, written, zeros, zeros,
                                     granted, freeRoom, state);
    if (bytes) *bytes = written[0];
    if (reservoirState) *reservoirState = state[0];
    return ok;
}

int32_t ruqcEncClose(ruqcEnc_t* encoder) {
    if (!encoder) return 0;
    // The unique_ptr deletes the instance on return; the handle must not be used afterwards.
    const std::unique_ptr<ruqcEncoder> closing(instance(encoder));
    return 1;
}

int32_t ruqcEncCloseHandle(ruqcEnc_t* encoder) { return ruqcEncClose(encoder); }

int32_t ruqcEncGetVersion(ruqcEnc_t* encoder, char out[RUQC_ENC_VERSION_SIZE]) {
    const ruqcEncoder* enc = instance(encoder);
    if (!enc || !out) return 0;
    joinText(out, enc->dateText, SBR_DATE);
    joinText(out + RUQC_ENC_VERSION_FIELD, enc->versionText, SBR_VERSION);
    return 1;
}

int32_t ruqcEncGetNumChannels(ruqcEnc_t* encoder, int32_t out[2]) {
    // Cleared before the handle is checked, so out holds zeros even when the call returns 0.
    out[0] = out[1] = 0;
    const ruqcEncoder* enc = instance(encoder);
    if (!enc) return 0;
    for (int32_t s = 0; s < enc->streamCount; ++s) {
        const int32_t mode = enc->config.channelMode[s];
        // Parametric stereo, mode 4, counts as 2 channels although its core input is mono.
        out[s] = mode == 1 ? 1 : (mode >= 2 && mode <= 5 ? 2 : 0);
    }
    return 1;
}

int32_t ruqcEncGetExactDelay(const ruqcEnc_t* encoder, double* samples) {
    const ruqcEncoder* enc = instance(encoder);
    if (!enc || !samples) return 0;
    // The stage build counts the 2:1 converter's delay as half its tap count, integer
    // division: one of 2N taps, whose linear phase delays by N - 1/2, is counted half a sample
    // too long. The parametric-stereo path takes the core's input from its own downmix, past
    // the converter.
    const resampler* converter = enc->sbrDownsampler.converter.get();
    // With 48 taps the build counts 24 where the true delay is 23.5, so 0.5 comes off; with 47
    // taps the count of 23 is already exact.
    const bool throughConverter = converter && enc->coreInputKind != CORE_INPUT_PARAMETRIC;
    *samples = enc->delay - (throughConverter && converter->tapsPerBranch % 2 == 0 ? 0.5 : 0.0);
    return 1;
}

int32_t ruqcEncGetSbrCrossover(const ruqcEnc_t* encoder, double* hz) {
    const ruqcEncoder* enc = instance(encoder);
    // sbr[0] is null when the encoder has no SBR element, so there is no crossover to report.
    if (!enc || !hz || !enc->sbr[0]) return 0;
    *hz = enc->sbr[0]->settings->crossoverHz;
    return 1;
}
