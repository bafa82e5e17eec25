// Inverse MDCT: the scaled coefficients through the DCT-IV, unfolded into 2M samples.
#include "decoder/filterbank/imdct.h"

#include "codecDsp/dctIV.h"

#include <cstddef>
#include <cstdint>

namespace {

// Scales by 2/N, transforms in the buffer's first half, and unfolds into 2M samples.
template <int32_t Log2M>
void inverseMdct(float* buffer) {
    constexpr int32_t M = int32_t{1} << Log2M;
    constexpr float scale = 1.0f / static_cast<float>(M);  // 2/N with N = 2M
    float t[static_cast<std::size_t>(M)];
    for (int32_t n = 0; n < M; ++n) t[n] = buffer[n] * scale;
    dctIV(t, Log2M);
    constexpr int32_t Q = M / 2;
    for (int32_t n = 0; n < Q; ++n) {
        buffer[n] = t[Q + n];
        buffer[M - 1 - n] = -t[Q + n];
        buffer[M + Q - 1 - n] = -t[n];
        buffer[M + Q + n] = -t[n];
    }
}

}  // namespace

void imdctLong(float* buffer) { inverseMdct<10>(buffer); }

void imdctShort(float* buffer) { inverseMdct<7>(buffer); }
