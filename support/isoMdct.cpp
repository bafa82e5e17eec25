// The MDCT pair written straight from the ISO/IEC 14496-3 formulas.
#include "isoMdct.h"

#include <cmath>

namespace {

// cos(2 pi / N (n + n0)(k + 1/2)) with n0 = N/4 + 1/2 is cos(2 pi m / 4N) for the integer
// m = (2n + N/2 + 1)(2k + 1): one table of 4N cosines serves every term.
struct kernelTable {
    size_t length;
    std::vector<double> cosine;

    explicit kernelTable(size_t n) : length(n), cosine(4 * n) {
        const double pi = 3.14159265358979323846;
        for (size_t m = 0; m < cosine.size(); ++m) cosine[m] = std::cos(2.0 * pi * double(m) / double(4 * n));
    }
    // The sum of values[i] times the kernel at m = first + i * step (modulo 4N), in the
    // order of i < count: along a row or a column of the kernel m moves by a fixed step, so
    // the index is stepped rather than divided out for every term.
    double sumAlong(const std::vector<double>& values, size_t count, size_t first, size_t step) const {
        const size_t period = cosine.size();
        size_t m = first % period;
        step %= period;
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            sum += values[i] * cosine[m];
            m += step;
            if (m >= period) m -= period;
        }
        return sum;
    }
};

}  // namespace

std::vector<double> isoForwardMdct(const std::vector<double>& z) {
    const kernelTable kernel(z.size());
    std::vector<double> spec(z.size() / 2, 0.0);
    for (size_t k = 0; k < spec.size(); ++k) {
        spec[k] = 2.0 * kernel.sumAlong(z, z.size(), (z.size() / 2 + 1) * (2 * k + 1), 2 * (2 * k + 1));
    }
    return spec;
}

std::vector<double> isoInverseMdct(const std::vector<double>& spec) {
    const size_t length = 2 * spec.size();
    const kernelTable kernel(length);
    // A coded spectrum ends in zeros above its bandwidth; their terms add exactly nothing.
    size_t used = spec.size();
    while (used > 0 && spec[used - 1] == 0.0) --used;
    std::vector<double> x(length, 0.0);
    // The kernel makes x[N/2 - 1 - n] = -x[n] and x[3N/2 - 1 - n] = x[n]: a quarter of
    // each half is summed, the rest follows.
    auto sumAt = [&](size_t n) {
        const size_t row = 2 * n + length / 2 + 1;
        return 2.0 / static_cast<double>(length) * kernel.sumAlong(spec, used, row, 2 * row);
    };
    for (size_t n = 0; n < length / 4; ++n) {
        x[n] = sumAt(n);
        x[length / 2 - 1 - n] = -x[n];
        x[length / 2 + n] = sumAt(length / 2 + n);
        x[length - 1 - n] = x[length / 2 + n];
    }
    return x;
}
