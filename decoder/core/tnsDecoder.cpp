// TNS data and its inverse filter.
#include "decoder/core/tnsDecoder.h"

#include "decoder/core/channelStream.h"
#include "decoder/core/icsInfo.h"

#include <algorithm>
#include <cmath>

namespace {

// Reads TNS filters and runs them over a stream's spectrum in place. read stores each filter as a
// band range, order, direction and signed coefficient indices; apply turns the indices into
// prediction coefficients and filters the lines of that range. Ranges are kept as bands, so the
// lines they cover depend on the ICS handed to apply and on its band limit. A record without
// tnsPresent keeps its old filters, which apply ignores.
int32_t signExtend(uint32_t value, int32_t bits) {
    const int32_t v = static_cast<int32_t>(value);
    // Two's complement in the given width: in 3 bits, 6 becomes 6 - 8 = -2, while 3 stays 3.
    return (v & (1 << (bits - 1))) ? v - (1 << bits) : v;
}

// Prediction coefficients a[1..order] (a[0] = 1) from the transmitted indices.
void predictionCoefficients(const TnsFilter& filter, float* a) {
    constexpr float halfPi = 1.5707964f;
    // The two divisors keep the sine's argument inside a quarter turn. With 4 bits, index 7 gives
    // sin(7 / 7.5 * pi / 2) and -8 gives -sin(8 / 8.5 * pi / 2), both below 1 in magnitude, which
    // keeps the all-pole filter stable.
    const float steps = static_cast<float>(1 << (filter.coefBits - 1));
    const float positive = (steps - 0.5f) / halfPi;
    const float negative = (steps + 0.5f) / halfPi;
    float parcor[TNS_MAX_ORDER];
    for (int32_t i = 0; i < filter.order; ++i) {
        const float c = static_cast<float>(filter.coefficients[i]);
        parcor[i] = std::sin(c / (filter.coefficients[i] >= 0 ? positive : negative));
    }
    a[0] = 1.0f;
    float previous[TNS_MAX_ORDER + 1];
    for (int32_t m = 1; m <= filter.order; ++m) {
        // Each new order mixes the old coefficients from both ends, so they are copied before
        // being overwritten. Reflection values k1 and k2 end as a[1] = k1 + k2 * k1 and a[2] = k2.
        std::copy(a, a + m, previous);
        for (int32_t i = 1; i < m; ++i) a[i] = previous[i] + parcor[m - 1] * previous[m - i];
        a[m] = parcor[m - 1];
    }
}

// y[n] = x[n] - sum a[i] y[n - i] over count lines from first, stepping by step (+1 or -1).
void allPole(float* first, int32_t count, int32_t step, const float* a, int32_t order) {
    // The past outputs, newest first, start at zero for each range. With order 1 and a[1] = 0.5,
    // the input 1, 0, 0 becomes 1, -0.5, 0.25.
    float state[TNS_MAX_ORDER] = {};
    for (int32_t n = 0; n < count; ++n) {
        float* x = first + n * step;
        float y = *x;
        for (int32_t i = 0; i < order; ++i) y -= a[i + 1] * state[i];
        for (int32_t i = order - 1; i > 0; --i) state[i] = state[i - 1];
        if (order > 0) state[0] = y;
        *x = y;
    }
}

}  // namespace

void CTnsDecoder::read(TnsRecord& record, const CIcsInfo& ics, CBitSource& source) {
    record.tnsPresent.read(source);
    if (record.tnsPresent.value == 0) return;
    const bool isLong = ics.isLong();
    for (int32_t w = 0; w < ics.windowCount(); ++w) {
        const int32_t count = isLong ? 1 : static_cast<int32_t>(source.readBits(1));
        record.filterCount[w] = count;
        if (count == 0) continue;
        const int32_t coefRes = static_cast<int32_t>(source.readBits(1));
        // Filters are laid out from the highest band downwards, each starting where the one before
        // ended; a length beyond the bands left throws.
        int32_t remaining = ics.numSwb;
        for (int32_t f = 0; f < count; ++f) {
            TnsFilter& filter = record.filters[w][f];
            const int32_t length = static_cast<int32_t>(source.readBits(isLong ? 6 : 4));
            if (length > remaining) throw EFilterTooLarge();
            filter.top = remaining;
            filter.bottom = remaining - length;
            remaining = filter.bottom;
            filter.order = static_cast<int32_t>(source.readBits(isLong ? 5 : 3));
            // Order 0 has no further fields in the stream; its bands are still used up, and apply
            // skips it.
            if (filter.order == 0) continue;
            filter.direction = source.readBits(1) ? -1 : 1;
            const int32_t compress = static_cast<int32_t>(source.readBits(1));
            filter.coefBits = coefRes + 3;
            // Compression drops one transmitted bit but leaves coefBits alone, so 3-bit indices
            // may still be scaled as 4-bit ones.
            const int32_t width = filter.coefBits - compress;
            for (int32_t i = 0; i < filter.order; ++i)
                filter.coefficients[i] = signExtend(source.readBits(width), width);
        }
    }
}

void CTnsDecoder::apply(const TnsRecord& record, const CIcsInfo& bands, int32_t maxSfb, CChannelStream& stream) {
    if (record.tnsPresent.value == 0) return;
    const int16_t* offsets = bands.bandOffsets();
    const int32_t limit = std::min(bands.tnsMaxBands(), maxSfb);
    const int32_t windows = bands.windowCount();
    for (int32_t w = 0; w < windows; ++w) {
        // Long streams hold their lines as one run from window 0 on.
        float* lines = stream.spectrum(w);
        for (int32_t f = 0; f < record.filterCount[w] && f < TNS_MAX_FILTERS; ++f) {
            const TnsFilter& filter = record.filters[w][f];
            if (filter.order == 0) continue;
            // Both ends are cut to the limit: bands 30 to 48 with a limit of 40 filter bands 30 to
            // 39, and with a limit of 25 the range is empty.
            const int32_t start = offsets[std::min(filter.bottom, limit)];
            const int32_t end = offsets[std::min(filter.top, limit)];
            if (end <= start) continue;
            float a[TNS_MAX_ORDER + 1];
            predictionCoefficients(filter, a);
            // Direction -1 starts at the last line of the range and runs down, so each line is
            // predicted from the lines above it.
            if (filter.direction == -1)
                allPole(lines + end - 1, end - start, -1, a, filter.order);
            else
                allPole(lines + start, end - start, 1, a, filter.order);
        }
    }
}
