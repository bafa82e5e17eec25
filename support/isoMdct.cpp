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
    double operator()(size_t n, size_t k) const {
        return cosine[(2 * n + length / 2 + 1) * (2 * k + 1) % (4 * length)];
    }
};

}  // namespace

std::vector<double> isoForwardMdct(const std::vector<double>& z) {
    const kernelTable kernel(z.size());
    std::vector<double> spec(z.size() / 2, 0.0);
    for (size_t k = 0; k < spec.size(); ++k) {
        double sum = 0.0;
        for (size_t n = 0; n < z.size(); ++n) {
            sum += z[n] * kernel(n, k);
        }
        spec[k] = 2.0 * sum;
    }
    return spec;
}

std::vector<double> isoInverseMdct(const std::vector<double>& spec) {
    const size_t length = 2 * spec.size();
    const kernelTable kernel(length);
    std::vector<double> x(length, 0.0);
    // The kernel makes x[N/2 - 1 - n] = -x[n] and x[3N/2 - 1 - n] = x[n]: a quarter of
    // each half is summed, the rest follows.
    auto sumAt = [&](size_t n) {
        double sum = 0.0;
        for (size_t k = 0; k < spec.size(); ++k) sum += spec[k] * kernel(n, k);
        return 2.0 / static_cast<double>(length) * sum;
    };
    for (size_t n = 0; n < length / 4; ++n) {
        x[n] = sumAt(n);
        x[length / 2 - 1 - n] = -x[n];
        x[length / 2 + n] = sumAt(length / 2 + n);
        x[length - 1 - n] = x[length / 2 + n];
    }
    return x;
}
