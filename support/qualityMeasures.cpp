// Quality measures over direct DFTs of short test signals.
#include "qualityMeasures.h"

#include <algorithm>
#include <cmath>

namespace {

// |X[k]|^2 of the bins whose frequency lies in [lowHz, highHz). The twiddles come from
// one table of the n roots of unity, indexed by k i mod n.
double bandPower(const std::vector<double>& x, double rate, double lowHz, double highHz) {
    const size_t n = x.size();
    std::vector<double> cosine(n), sine(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(n);
        cosine[i] = std::cos(a);
        sine[i] = std::sin(a);
    }
    double sum = 0.0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const double hz = double(k) * rate / double(n);
        if (hz < lowHz || hz >= highHz) continue;
        double re = 0.0;
        double im = 0.0;
        size_t index = 0;
        for (size_t i = 0; i < n; ++i) {
            re += x[i] * cosine[index];
            im -= x[i] * sine[index];
            index += k;
            if (index >= n) index -= n;
        }
        sum += re * re + im * im;
    }
    return sum;
}

std::vector<double> slice(const std::vector<float>& x, size_t from, size_t count) {
    return std::vector<double>(x.begin() + long(from), x.begin() + long(from + count));
}

// The input at a time between samples.
double between(const std::vector<float>& in, double at) {
    if (at < 0.0 || at + 1.0 >= double(in.size())) return 0.0;
    const size_t i = size_t(at);
    const double f = at - double(i);
    return (1.0 - f) * in[i] + f * in[i + 1];
}

std::vector<double> difference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t count) {
    std::vector<double> d(count);
    for (size_t i = 0; i < count; ++i) d[i] = double(b[from + i]) - double(a[from + i]);
    return d;
}

}  // namespace

double qualitySnrInBand(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                        double lowHz, double highHz) {
    const size_t n = std::min(reference.size(), decoded.size());
    const double signal = bandPower(slice(reference, 0, n), rate, lowHz, highHz);
    const double noise = bandPower(difference(reference, decoded, 0, n), rate, lowHz, highHz);
    return 10.0 * std::log10((signal + 1e-30) / (noise + 1e-30));
}

double qualitySegmentalSnr(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                           double lowHz, double highHz, int32_t segment) {
    const size_t n = std::min(reference.size(), decoded.size());
    const size_t step = size_t(segment);
    double sum = 0.0;
    int32_t count = 0;
    for (size_t from = 0; from + step <= n; from += step) {
        const double signal = bandPower(slice(reference, from, step), rate, lowHz, highHz);
        if (signal <= 0.0) continue;
        const double noise = bandPower(difference(reference, decoded, from, step), rate, lowHz, highHz);
        sum += std::clamp(10.0 * std::log10(signal / (noise + 1e-30)), -10.0, 80.0);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

std::vector<double> qualityBandEnergies(const std::vector<float>& x, double rate, const std::vector<double>& edges) {
    std::vector<double> energies;
    const std::vector<double> samples(x.begin(), x.end());
    for (size_t b = 0; b + 1 < edges.size(); ++b) energies.push_back(bandPower(samples, rate, edges[b], edges[b + 1]));
    return energies;
}

std::vector<double> qualityBandLevelDifferences(const std::vector<float>& reference, const std::vector<float>& decoded,
                                                double rate, const std::vector<double>& edges) {
    const std::vector<double> a = qualityBandEnergies(reference, rate, edges);
    const std::vector<double> b = qualityBandEnergies(decoded, rate, edges);
    std::vector<double> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = 10.0 * std::log10((b[i] + 1e-12) / (a[i] + 1e-12));
    return d;
}

double qualityLogSpectralDistance(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                                  const std::vector<double>& edges) {
    const std::vector<double> d = qualityBandLevelDifferences(reference, decoded, rate, edges);
    double sum = 0.0;
    for (const double v : d) sum += v * v;
    return d.empty() ? 0.0 : std::sqrt(sum / double(d.size()));
}

qualityDelayFit qualityFitDelay(const std::vector<float>& out, std::size_t first, double step,
                                const std::function<double(double)>& reference, double maxDelay) {
    auto fit = [&](double delay, std::size_t end, double* gain) {
        double xy = 0.0, yy = 0.0, xx = 0.0;
        for (std::size_t j = first; j < end; ++j) {
            const double y = reference(step * double(j) - delay);
            xy += out[j] * y;
            yy += y * y;
            xx += double(out[j]) * out[j];
        }
        *gain = xy / yy;
        const double err = xx - 2 * *gain * xy + *gain * *gain * yy;
        return 10.0 * std::log10(*gain * *gain * yy / std::max(err, 1e-30));
    };
    qualityDelayFit best{0.0, 0.0, -1e9};
    for (double delay = 0.0; delay < maxDelay; delay += 0.5) {
        double gain = 0.0;
        const double snr = fit(delay, std::min(out.size(), first + 256), &gain);
        if (snr > best.snrDb) best = {delay, gain, snr};
    }
    best.snrDb = fit(best.delay, out.size(), &best.gain);
    return best;
}

std::vector<float> qualityHalfSampleDelayed(const std::vector<float>& x) {
    constexpr int32_t HALF = 32;  // taps each side
    double taps[2 * HALF];
    for (int32_t k = -HALF + 1; k <= HALF; ++k) {
        const double t = k - 0.5;
        const double hann = 0.5 + 0.5 * std::cos(M_PI * t / HALF);
        taps[k + HALF - 1] = std::sin(M_PI * t) / (M_PI * t) * hann;
    }
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    std::vector<float> y(x.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int32_t k = -HALF + 1; k <= HALF; ++k)
            if (i - k >= 0 && i - k < n) sum += taps[k + HALF - 1] * x[static_cast<size_t>(i - k)];
        y[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
    return y;
}

std::vector<float> qualityDelayed(const std::vector<float>& in, double delay, std::size_t from, std::size_t count) {
    std::vector<float> x(count);
    for (size_t j = 0; j < count; ++j) x[j] = float(between(in, double(from + j) - delay));
    return x;
}

qualityDelayFit qualityWindowDelay(const std::vector<float>& in, const std::vector<float>& out, std::size_t from,
                                   std::size_t length, double expected, double range) {
    const std::vector<float> window(out.begin() + long(from), out.begin() + long(from + length));
    qualityDelayFit best{expected, 0.0, -1e9};
    for (double delay = expected - range; delay <= expected + range; delay += 0.5) {
        // A search of one delay: the fit over the whole window at this one.
        const double origin = double(from) - delay;
        const qualityDelayFit fit =
            qualityFitDelay(window, 0, 1.0, [&](double t) { return between(in, origin + t); }, 0.5);
        if (fit.snrDb > best.snrDb) best = {delay, fit.gain, fit.snrDb};
    }
    return best;
}
