// The QMF window layouts, derived at compile time from c[0..639], and the start-offset
// rows by rate.
#include "encoder/sbr/sbrTables.h"

#include <cstddef>

namespace {

constexpr std::array<float, QMF_WINDOW_640_FAMILY_SIZE> family640() {
    std::array<float, QMF_WINDOW_640_FAMILY_SIZE> out{};
    for (std::size_t j = 0; j < 128; ++j)
        for (std::size_t k = 0; k < 5; ++k) out[5 * j + k] = sbrQmfWindowC[j + 128 * k];
    for (std::size_t i = 640; i < out.size(); ++i) out[i] = out[644 - i];
    return out;
}

constexpr std::array<float, 640> fromC1() {
    std::array<float, 640> out{};
    for (std::size_t i = 0; i + 1 < 640; ++i) out[i] = sbrQmfWindowC[i + 1];
    return out;
}

}  // namespace

const std::array<float, QMF_WINDOW_640_FAMILY_SIZE> qmfWindow640Family = family640();
const std::array<float, 640> qmfWindowFromC1 = fromC1();

const int8_t* sbrStartOffsets(int32_t sampleRate) {
    switch (sampleRate) {
    case 16000: return sbrStartOffsetRows[0];
    case 22050: return sbrStartOffsetRows[1];
    case 24000: return sbrStartOffsetRows[2];
    case 32000: return sbrStartOffsetRows[3];
    case 44100:
    case 48000:
    case 64000: return sbrStartOffsetRows[4];
    case 88200:
    case 96000: return sbrStartOffsetRows[5];
    default: return sbrStartOffsetRows[6];
    }
}
