// Decoder-side temporal noise shaping for the tests.
#include "isoTns.h"

#include <cmath>

namespace {

const double pi = 3.14159265358979323846;

}  // namespace

double isoInverseQuantise(int32_t index, int32_t coefRes) {
    const double half = std::ldexp(1.0, coefRes - 1);
    // The two signs use different steps, keeping the sine inside ±1. With coefRes 4, index 7 gives
    // sin(7 · 90°/7.5) = sin 84°, and -8 gives -sin(8 · 90°/8.5), about -sin 84.7°.
    const double factor = index >= 0 ? (half - 0.5) / (pi / 2) : (half + 0.5) / (pi / 2);
    return std::sin(index / factor);
}

void isoInverseFilter(const tnsResult& result, int32_t w, std::vector<double>& lines, int32_t start, int32_t end) {
    const int32_t order = result.order[w];
    std::vector<double> a(static_cast<size_t>(order) + 1, 0.0);
    a[0] = 1.0;
    for (int32_t m = 1; m <= order; ++m) {
        const double k = isoInverseQuantise(result.coef[w][m - 1], result.coefRes[w]);
        // Order m needs the unchanged order m - 1 coefficients from both ends, hence the copy.
        std::vector<double> next(a);
        for (int32_t i = 1; i < m; ++i) {
            next[static_cast<size_t>(i)] = a[static_cast<size_t>(i)] + k * a[static_cast<size_t>(m - i)];
        }
        next[static_cast<size_t>(m)] = k;
        a = next;
    }
    // Lines are filtered upwards in place, since each uses earlier outputs; those before start
    // count as zero.
    for (int32_t n = start; n < end; ++n) {
        double y = lines[static_cast<size_t>(n)];
        for (int32_t i = 1; i <= order && n - i >= start; ++i) {
            y -= a[static_cast<size_t>(i)] * lines[static_cast<size_t>(n - i)];
        }
        lines[static_cast<size_t>(n)] = y;
    }
}

