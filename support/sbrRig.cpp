// Test set-up of an SBR element encoder; see the header.
#include "sbrRig.h"

// Starts from the encoder's defaults, overrides rate, channels and stereo mode, then creates an
// encoder that writes into two buffers the rig owns; drainBits empties such a buffer one bit at a
// time.
sbrConfig sbrRigConfig(int32_t channels, int32_t stereoMode) {
    sbrConfig cfg;
    sbrConfigDefaults(&cfg, 0, 2, 1024);
    cfg.channels = channels;
    cfg.coreRate = 22050;
    cfg.totalBitRate = 24000 * channels;
    cfg.stereoMode = stereoMode;
    return cfg;
}

sbrRig::sbrRig(int32_t channels, int32_t stereoMode, int32_t split, int32_t ampRes)
    : core(bitBufCreate(16384)), enhanced(bitBufCreate(16384)) {
    sbrConfig cfg = sbrRigConfig(channels, stereoMode);
    cfg.splitMode = split;
    // A negative ampRes, the constructor's default, keeps the value the configuration already has.
    if (ampRes >= 0) cfg.ampRes = ampRes;
    payload.coreBuffer = core.get();
    payload.enhancedBuffer = enhanced.get();
    result = sbrEncCreate(&enc, &cfg, &payload);
}

std::vector<uint8_t> drainBits(bitBuf* buffer) {
    std::vector<uint8_t> bits;
    while (bitBufGetBitCount(buffer) > 0) bits.push_back(static_cast<uint8_t>(bitBufReadBits(buffer, 1)));
    return bits;
}
