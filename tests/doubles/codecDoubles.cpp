// The encoder double: see codecDoubles.h.
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/doubles/codecDoubles.h"

// Keeps up to four encoder handles in a static table and offers their operations to the glue as
// one struct. An open claims the first free slot and seeds its size generator, each encode draws a
// size per stream and fills the buffer from that stream's byte counter, and a close clears only
// the live flag. Settings, recorded frames and call counts are shared by all the encoders, so a
// test that relies on them has to call reset first.
struct ruqcEnc_t {
    bool live;
    int32_t streams;
    int32_t budget[2];
    int32_t channelMode[2];
    uint8_t counter[2];
    std::mt19937 sizes;
};

namespace {

constexpr int maxEncoders = 4;
ruqcEnc_t encoders[maxEncoders];
// Refusal and seed are read at open, the size range and recording at each encode, so a new range
// also affects encoders already open.
codecDouble::encoderSettings settings;
codecDouble::openCall lastCall{};
// Indexed by stream, not by encoder: two open encoders add their frames to the same lists in call
// order.
std::vector<std::vector<uint8_t>> recorded[2];
int staleCloseCount = 0;
int openCount = 0;

bool knownMode(int32_t mode) { return mode == 1 || mode == 2 || mode == 4; }

// Compares addresses and reads only table entries, so null or a foreign pointer gives false
// without being dereferenced.
bool live(const ruqcEnc_t* encoder) {
    return std::any_of(encoders, encoders + maxEncoders, [encoder](const ruqcEnc_t& e) { return &e == encoder && e.live; });
}

}  // namespace

namespace codecDouble {

void resetDecoder();

void reset() {
    resetDecoder();
    ruqenc_useEncoderOps(&encoderOps);
    ruqenc_useDecoderOps(&decoderOps);
    settings = encoderSettings{};
    lastCall = openCall{};
    recorded[0].clear();
    recorded[1].clear();
    staleCloseCount = 0;
    openCount = 0;
}
encoderSettings& encoder() { return settings; }
int liveEncoders() {
    return static_cast<int>(std::count_if(encoders, encoders + maxEncoders, [](const ruqcEnc_t& e) { return e.live; }));
}
int encoderOpens() { return openCount; }
const openCall& lastOpen() { return lastCall; }
const std::vector<std::vector<uint8_t>>& frames(int stream) { return recorded[stream]; }
int staleEncoderCloses() { return staleCloseCount; }

}  // namespace codecDouble

namespace {

ruqcEnc_t* open(int32_t frameBytesA[2], int32_t frameBytesB[2], int32_t channelMode[2], float* tuning,
                       int32_t flags, uint8_t flag, int32_t* out) {
    ++openCount;
    // Stored ahead of every refusal, so a test can inspect a failed open. tuning has to be copied
    // here because a successful open overwrites it with 1.
    lastCall = codecDouble::openCall{{frameBytesA[0], frameBytesA[1]}, {frameBytesB[0], frameBytesB[1]},
                                     {channelMode[0], channelMode[1]}, *tuning, flags, flag};
    // A non-zero second budget means two streams: {400, 0} opens one, while {400, -1} counts as
    // two and is then refused by the range check.
    const int32_t streams = frameBytesB[1] != 0 ? 2 : 1;
    if (settings.refuseOpen) return nullptr;
    for (int32_t s = 0; s < streams; ++s) {
        if (frameBytesB[s] <= 0 || frameBytesB[s] > 8192 || !knownMode(channelMode[s])) return nullptr;
    }
    ruqcEnc_t* slot = std::find_if(encoders, encoders + maxEncoders, [](const ruqcEnc_t& e) { return !e.live; });
    if (slot == encoders + maxEncoders) return nullptr;
    slot->live = true;
    slot->streams = streams;
    for (int32_t s = 0; s < 2; ++s) {
        slot->budget[s] = s < streams ? frameBytesB[s] : 0;
        slot->channelMode[s] = s < streams ? channelMode[s] : 0;
        slot->counter[s] = static_cast<uint8_t>(s * 0x80);
    }
    slot->sizes.seed(settings.seed);
    *tuning = 1.0f;
    *out = 44100;
    return slot;
}

int32_t encode(ruqcEnc_t* encoder, int16_t[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                      int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                      int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]) {
    if (!live(encoder) || samplesPerChannel <= 0 || 2 * samplesPerChannel > RUQC_ENC_MAX_SAMPLES) return 0;
    for (int32_t s = 0; s < 2; ++s) {
        stats1[s] = stats2[s] = stats3[s] = stats4[s] = 0;
        outBytes[s] = 0;
        stats5[s] = 0;
        if (s >= encoder->streams) continue;
        std::uniform_real_distribution<double> scale(settings.smallest, settings.largest);
        // With a budget of 400 and the default range this falls between about 200 and 600, before
        // the capacity caps it.
        const auto wanted = static_cast<int32_t>(encoder->budget[s] * scale(encoder->sizes));
        const int32_t size = std::clamp(wanted, 0, outCapacity[s]);
        // The counter runs on across frames and wraps from 255 to 0, so a lost or repeated byte
        // breaks the sequence.
        for (int32_t i = 0; i < size; ++i) outBuf[s][i] = encoder->counter[s]++;
        outBytes[s] = size;
        stats5[s] = size - encoder->budget[s];
        if (settings.recordFrames) recorded[s].emplace_back(outBuf[s], outBuf[s] + size);
    }
    return 1;
}

int32_t close(ruqcEnc_t* encoder) {
    // Null is refused but does not count as a stale close.
    if (!encoder) return 0;
    if (!live(encoder)) {
        ++staleCloseCount;
        return 0;
    }
    encoder->live = false;
    return 1;
}

int32_t getVersion(ruqcEnc_t* encoder, char out[RUQC_ENC_VERSION_SIZE]) {
    if (!live(encoder)) return 0;
    memset(out, 0, RUQC_ENC_VERSION_SIZE);
    strcpy(out, "Jan  1 2024 sbr: Jan  2 2024");
    strcpy(out + RUQC_ENC_VERSION_FIELD, "double 1.0 sbr: double 1.1");
    return 1;
}

int32_t getNumChannels(ruqcEnc_t* encoder, int32_t out[2]) {
    if (!live(encoder)) return 0;
    out[0] = out[1] = 0;
    for (int32_t s = 0; s < encoder->streams; ++s) {
        const int32_t mode = encoder->channelMode[s];
        out[s] = mode == 1 ? 1 : (mode >= 2 && mode <= 5 ? 2 : 0);
    }
    return 1;
}

}  // namespace

namespace codecDouble {

const ruqencEncoderOps_t encoderOps = {open, encode, close, getVersion, getNumChannels};

}  // namespace codecDouble
