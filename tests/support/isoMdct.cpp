// The MDCT pair written straight from the ISO/IEC 14496-3 formulas.
#include "isoMdct.h"

#include <cmath>

namespace {

// Evaluates the transform sums directly, one cosine per sample and coefficient, so the cost grows
// with the square of the length. Both directions share this kernel, whose phase offset is a
// quarter of the length plus a half: 512.5 for 2048 samples.
double kernel(size_t n, size_t k, size_t length) {
    const double pi = 3.14159265358979323846;
    const double n0 = static_cast<double>(length) / 4.0 + 0.5;
    return std::cos(2.0 * pi / static_cast<double>(length) * (static_cast<double>(n) + n0) *
                    (static_cast<double>(k) + 0.5));
}

}  // namespace

std::vector<double> isoForwardMdct(const std::vector<double>& z) {
    std::vector<double> spec(z.size() / 2, 0.0);
    for (size_t k = 0; k < spec.size(); ++k) {
        double sum = 0.0;
        for (size_t n = 0; n < z.size(); ++n) {
            sum += z[n] * kernel(n, k, z.size());
        }
        spec[k] = 2.0 * sum;
    }
    return spec;
}

std::vector<double> isoInverseMdct(const std::vector<double>& spec) {
    const size_t length = 2 * spec.size();
    std::vector<double> x(length, 0.0);
    for (size_t n = 0; n < length; ++n) {
        double sum = 0.0;
        for (size_t k = 0; k < spec.size(); ++k) {
            sum += spec[k] * kernel(n, k, length);
        }
        // Together with the forward factor of 2 this gives unit gain: each sample returns once,
        // plus its time alias, which windowed overlap-add has to cancel.
        x[n] = 2.0 / static_cast<double>(length) * sum;
    }
    return x;
}
