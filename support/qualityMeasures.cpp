// Quality measures over DFTs of test signals.
#include "qualityMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// The DFT of x in place, n a power of two (iterative radix 2).
void fftInPlace(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    // Bit-reversal order: j counts upwards with the carry running from the top bit down. For n = 8
    // it goes 4, 2, 6, 1, 5, 3, 7 as i goes 1 to 7. Swapping only when i < j exchanges each pair
    // once; twice would undo it.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Joins transforms of half the length into ones of length len, doubling until the whole is
    // covered. The negative angle makes it the forward transform, and nothing is scaled, so an
    // inverse has to divide by the length.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t start = 0; start < n; start += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> t = x[start + k + len / 2] * w;
                x[start + k + len / 2] = x[start + k] - t;
                x[start + k] += t;
            }
        }
    }
}

// The DFT of x of any length n by Bluestein's chirp: with i k = (i^2 + k^2 - (k - i)^2) / 2,
// X[k] = c[k] sum_i (x[i] c[i]) conj(c[k - i]) for c[j] = exp(-pi i j^2 / n), a convolution
// that power-of-two FFTs of at least 2n - 1 points carry out. The phases are reduced
// modulo 2 pi in integers (j^2 mod 2n), so they stay exact however long the signal.
std::vector<std::complex<double>> chirpDft(const std::vector<double>& x) {
    const size_t n = x.size();
    // n must be at least 1, since 2 * n - 1 wraps for 0; halfSpectrum returns before that. For n =
    // 3 the convolution needs 5 points and m becomes 8.
    size_t m = 1;
    while (m < 2 * n - 1) m <<= 1;
    std::vector<std::complex<double>> chirp(n), a(m), b(m);
    for (size_t j = 0; j < n; ++j) {
        // The chirp repeats when j^2 grows by 2n. With n = 5 and j = 4, 16 mod 10 leaves 6, a
        // phase of -6 pi / 5.
        const uint64_t turn = uint64_t(j) * uint64_t(j) % (2 * uint64_t(n));
        chirp[j] = std::polar(1.0, -M_PI * double(turn) / double(n));
        a[j] = x[j] * chirp[j];
        b[j] = std::conj(chirp[j]);
        // The convolution also needs c[k - i] at negative differences, which a circular one finds
        // at the end of the buffer. For n = 3 and m = 8, b is filled at 0, 1, 2 and at 7, 6, with
        // zeros between.
        if (j > 0) b[m - j] = b[j];
    }
    fftInPlace(a);
    fftInPlace(b);
    // The inverse transform of the product as the forward one of its conjugate.
    for (size_t k = 0; k < m; ++k) a[k] = std::conj(a[k] * b[k]);
    fftInPlace(a);
    std::vector<std::complex<double>> spectrum(n);
    // The second conjugate and the division by m complete the inverse transform; the chirp factor
    // then gives X[k].
    for (size_t k = 0; k < n; ++k) spectrum[k] = chirp[k] * std::conj(a[k]) / double(m);
    return spectrum;
}

// X[k] for k <= n / 2: by the FFT itself when the length is a power of two, else by the
// chirp.
std::vector<std::complex<double>> halfSpectrum(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> spectrum;
    if (n == 0) return spectrum;
    // Only a power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999
    // is 992.
    if ((n & (n - 1)) == 0) {
        spectrum.assign(x.begin(), x.end());
        fftInPlace(spectrum);
    } else {
        spectrum = chirpDft(x);
    }
    // The input is real, so the upper bins only mirror the lower ones as conjugates. Band powers
    // are therefore one-sided, which cancels in ratios.
    spectrum.resize(n / 2 + 1);
    return spectrum;
}

bool binInBand(size_t k, size_t n, double rate, double lowHz, double highHz) {
    // The upper edge is left out so that adjacent bands never share a bin. Bin 10 of 1000 at 48000
    // Hz is 480 Hz: it belongs to [480, 960), not to [0, 480).
    const double hz = double(k) * rate / double(n);
    return hz >= lowHz && hz < highHz;
}

// X[k] of the bins whose frequency lies in [lowHz, highHz).
std::vector<std::complex<double>> bandBins(const std::vector<double>& x, double rate, double lowHz, double highHz) {
    const std::vector<std::complex<double>> spectrum = halfSpectrum(x);
    // Bins are kept in rising order, so two signals of the same length and rate give lists that
    // match index by index.
    std::vector<std::complex<double>> bins;
    for (size_t k = 0; k < spectrum.size(); ++k)
        if (binInBand(k, x.size(), rate, lowHz, highHz)) bins.push_back(spectrum[k]);
    return bins;
}

// |X[k]|^2 summed over the bins of each band between consecutive edges, of one transform.
std::vector<double> bandPowers(const std::vector<double>& x, double rate, const std::vector<double>& edges) {
    const std::vector<std::complex<double>> spectrum = halfSpectrum(x);
    std::vector<double> powers;
    // N edges make N - 1 bands; fewer than two edges give an empty result.
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        double sum = 0.0;
        for (size_t k = 0; k < spectrum.size(); ++k)
            if (binInBand(k, x.size(), rate, edges[b], edges[b + 1])) sum += std::norm(spectrum[k]);
        powers.push_back(sum);
    }
    return powers;
}

double bandPower(const std::vector<double>& x, double rate, double lowHz, double highHz) {
    return bandPowers(x, rate, {lowHz, highHz}).front();
}

std::vector<double> slice(const std::vector<float>& x, size_t from, size_t count) {
    // No bounds are checked: from + count must not pass the end of x.
    return std::vector<double>(x.begin() + long(from), x.begin() + long(from + count));
}

// The input at a time between samples, read linearly: coarse, for the delay searches.
double between(const std::vector<float>& in, double at) {
    // Both neighbours must exist, otherwise the input reads as silence. With 4 samples, 2.5
    // averages samples 2 and 3, while 3.0 already gives 0.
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
    // The signals are compared sample by sample over the shorter length, so they must be aligned
    // beforehand: any remaining delay counts as noise.
    const size_t n = std::min(reference.size(), decoded.size());
    const double signal = bandPower(slice(reference, 0, n), rate, lowHz, highHz);
    const double noise = bandPower(difference(reference, decoded, 0, n), rate, lowHz, highHz);
    // The small terms keep the logarithm finite: no power in either gives 0 dB, and signal power 1
    // without noise gives 300 dB.
    return 10.0 * std::log10((signal + 1e-30) / (noise + 1e-30));
}

double qualitySnrInBandOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                                   double lowHz, double highHz, size_t window) {
    const size_t n = std::min(reference.size(), decoded.size());
    double signal = 0.0, noise = 0.0;
    // Only whole windows count: 2500 samples with a window of 1024 use those at 0 and 1024 and
    // drop the last 452. The window must not be 0, or the loop would not advance.
    for (size_t at = 0; at + window <= n; at += window) {
        signal += bandPower(slice(reference, at, window), rate, lowHz, highHz);
        noise += bandPower(difference(reference, decoded, at, window), rate, lowHz, highHz);
    }
    // The powers are pooled before the ratio is taken, so loud windows weigh more than quiet ones.
    return 10.0 * std::log10((signal + 1e-30) / (noise + 1e-30));
}

double qualityGainInBandOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded,
                                    double rate, double lowHz, double highHz, size_t window) {
    const size_t n = std::min(reference.size(), decoded.size());
    double cross = 0.0, power = 0.0;
    for (size_t at = 0; at + window <= n; at += window) {
        const std::vector<std::complex<double>> x = bandBins(slice(reference, at, window), rate, lowHz, highHz);
        const std::vector<std::complex<double>> y = bandBins(slice(decoded, at, window), rate, lowHz, highHz);
        for (size_t k = 0; k < x.size(); ++k) {
            // The real part of conj(X) Y is what decoded has in phase with the reference. Over the
            // reference's power it is the least-squares gain: decoded at half amplitude gives 0.5.
            cross += std::real(std::conj(x[k]) * y[k]);
            power += std::norm(x[k]);
        }
    }
    // A band without reference power has no measurable gain and reports 1.
    return power > 0.0 ? cross / power : 1.0;
}

double qualitySegmentalSnr(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                           double lowHz, double highHz, int32_t segment) {
    const size_t n = std::min(reference.size(), decoded.size());
    const size_t step = size_t(segment);
    double sum = 0.0;
    int32_t count = 0;
    for (size_t from = 0; from + step <= n; from += step) {
        const double signal = bandPower(slice(reference, from, step), rate, lowHz, highHz);
        // A segment silent in the reference is left out of the count as well as the sum, so it
        // doesn't pull the mean down.
        if (signal <= 0.0) continue;
        const double noise = bandPower(difference(reference, decoded, from, step), rate, lowHz, highHz);
        // The limits stop single segments from ruling the mean: a power ratio of 1000 counts as 30
        // dB, but signal power 1 with no noise counts as 80, not 300.
        sum += std::clamp(10.0 * std::log10(signal / (noise + 1e-30)), -10.0, 80.0);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

std::vector<double> qualityBandEnergies(const std::vector<float>& x, double rate, const std::vector<double>& edges) {
    return bandPowers(std::vector<double>(x.begin(), x.end()), rate, edges);
}

std::vector<double> qualityBandLevelDifferences(const std::vector<float>& reference, const std::vector<float>& decoded,
                                                double rate, const std::vector<double>& edges) {
    const std::vector<double> a = qualityBandEnergies(reference, rate, edges);
    const std::vector<double> b = qualityBandEnergies(decoded, rate, edges);
    std::vector<double> d(a.size());
    // Positive means decoded is louder: twice the amplitude is four times the power, about +6 dB.
    // The small terms let a band empty in both signals read 0 dB.
    for (size_t i = 0; i < a.size(); ++i) d[i] = 10.0 * std::log10((b[i] + 1e-12) / (a[i] + 1e-12));
    return d;
}

double qualityLogSpectralDistance(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                                  const std::vector<double>& edges) {
    const std::vector<double> d = qualityBandLevelDifferences(reference, decoded, rate, edges);
    double sum = 0.0;
    // Squaring keeps opposite errors from cancelling: +3 and -3 dB give a distance of 3 dB, not 0.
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
        // The squared error of out - gain * y, expanded so that the three sums suffice. For a
        // near-perfect fit rounding can bring it to zero or below, hence the lower bound in the
        // next line.
        const double err = xx - 2 * *gain * xy + *gain * *gain * yy;
        return 10.0 * std::log10(*gain * *gain * yy / std::max(err, 1e-30));
    };
    qualityDelayFit best{0.0, 0.0, -1e9};
    // The search tries half-unit delays on at most 256 samples to stay cheap; maxDelay itself is
    // not tried.
    for (double delay = 0.0; delay < maxDelay; delay += 0.5) {
        double gain = 0.0;
        const double snr = fit(delay, std::min(out.size(), first + 256), &gain);
        // A reference that is zero throughout makes the gain 0 / 0; the resulting NaN compares
        // false, so such a delay is not picked.
        if (snr > best.snrDb) best = {delay, gain, snr};
    }
    // The chosen delay stays, while gain and SNR are measured again over everything from first to
    // the end of out.
    best.snrDb = fit(best.delay, out.size(), &best.gain);
    return best;
}

double qualityLogSpectralDistanceOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded,
                                             double rate, const std::vector<double>& edges, size_t window) {
    const size_t n = std::min(reference.size(), decoded.size());
    // edges needs at least two entries, as the band count is its size less one and later divides
    // the sum.
    std::vector<double> a(edges.size() - 1, 0.0), b(edges.size() - 1, 0.0);
    for (size_t at = 0; at + window <= n; at += window) {
        const std::vector<double> ra = qualityBandEnergies(std::vector<float>(reference.begin() + long(at), reference.begin() + long(at + window)), rate, edges);
        const std::vector<double> rb = qualityBandEnergies(std::vector<float>(decoded.begin() + long(at), decoded.begin() + long(at + window)), rate, edges);
        for (size_t k = 0; k < a.size(); ++k) {
            // Energies are summed over the windows before any logarithm, so a nearly silent window
            // can't dominate the distance as it could in a mean of per-window distances.
            a[k] += ra[k];
            b[k] += rb[k];
        }
    }
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        const double d = 10.0 * std::log10((b[k] + 1e-12) / (a[k] + 1e-12));
        sum += d * d;
    }
    return std::sqrt(sum / double(a.size()));
}

std::vector<float> qualityDelayed(const std::vector<float>& in, double delay, std::size_t from, std::size_t count) {
    // Output sample from + j reads the input at first + j + fraction, the same fraction for
    // all: a Kaiser-windowed sinc of 2 HALF taps (beta 10), exact to 100 dB up to 0.4 of the
    // rate; a whole-sample delay reads the samples themselves.
    constexpr int32_t HALF = 32;
    constexpr double BETA = 10.0;
    const double at = double(from) - delay;
    // floor, not truncation, keeps the fraction from going negative before the start of the input:
    // from 0 with delay 2.25 reads at -2.25, which is first = -3 and fraction 0.75.
    const double first = std::floor(at);
    const double fraction = at - first;
    const auto bessel0 = [](double x) {
        double sum = 1.0, term = 1.0;
        // The power series of the modified Bessel function I0, summed until a term no longer
        // matters. For x = 0 the first term is 0 and the sum stays 1.
        for (int32_t k = 1; term > 1e-21 * sum; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    double taps[2 * HALF];
    for (int32_t k = -HALF + 1; k <= HALF; ++k) {
        // With fraction 0.75, k = 1 lies 0.25 away and k = 0 lies 0.75 away, so the nearer sample
        // gets the larger weight.
        const double t = double(k) - fraction;  // from the point read to input sample first + k
        const double r = t / HALF;
        // At a whole-sample delay the sinc's zeros are exact, so silence stays silence.
        const double sinc = fraction == 0.0 ? (k == 0 ? 1.0 : 0.0) : std::sin(M_PI * t) / (M_PI * t);
        taps[k + HALF - 1] = std::fabs(r) >= 1.0 ? 0.0 : sinc * bessel0(BETA * std::sqrt(1.0 - r * r)) / bessel0(BETA);
    }
    const auto n = static_cast<long>(in.size());
    std::vector<float> x(count);
    for (size_t j = 0; j < count; ++j) {
        // Signed, because the read position may lie before the input; samples outside it add
        // nothing to the sum.
        const long i = long(first) + long(j);
        double sum = 0.0;
        for (int32_t k = -HALF + 1; k <= HALF; ++k)
            if (i + k >= 0 && i + k < n) sum += taps[k + HALF - 1] * in[size_t(i + k)];
        x[j] = float(sum);
    }
    return x;
}

qualityAlignedPair qualityAligned(const std::vector<float>& in, const std::vector<float>& out, double delay,
                                  std::size_t from) {
    // Past this point the delayed input has run out. With 1000 samples and delay 10.5 the reach is
    // 1010: output sample 1009 still reads at 998.5, between the last two samples.
    const double reach = double(in.size()) + std::floor(delay);
    const std::size_t end = std::min(out.size(), static_cast<std::size_t>(std::max(0.0, reach)));
    if (from >= end) return {};
    // Both halves cover the same output samples and have equal length, so they can go straight
    // into the comparisons above.
    return {qualityDelayed(in, delay, from, end - from),
            std::vector<float>(out.begin() + long(from), out.begin() + long(end))};
}

double qualitySineFitSnr(const std::vector<float>& x, double hz, double rate) {
    // Least squares of x on a cosine, a sine and a constant: the normal equations, 3 x 3.
    const double w = 2.0 * M_PI * hz / rate;
    // Columns 0 to 2 hold the products of the basis functions, column 3 their products with x.
    double a[3][4] = {};
    for (size_t n = 0; n < x.size(); ++n) {
        const double basis[3] = {std::cos(w * double(n)), std::sin(w * double(n)), 1.0};
        for (int32_t r = 0; r < 3; ++r) {
            for (int32_t c = 0; c < 3; ++c) a[r][c] += basis[r] * basis[c];
            a[r][3] += basis[r] * x[n];
        }
    }
    // Elimination without row exchange needs nonzero pivots. That calls for at least three samples
    // and a frequency strictly between 0 and half the rate; at 0 Hz the cosine equals the constant
    // and the sine vanishes.
    for (int32_t p = 0; p < 3; ++p)
        for (int32_t r = p + 1; r < 3; ++r) {
            const double m = a[r][p] / a[p][p];
            for (int32_t c = p; c < 4; ++c) a[r][c] -= m * a[p][c];
        }
    double coefficient[3];
    // Back substitution from the last row, since each row needs the coefficients after it.
    for (int32_t r = 2; r >= 0; --r) {
        double v = a[r][3];
        for (int32_t c = r + 1; c < 3; ++c) v -= a[r][c] * coefficient[c];
        coefficient[r] = v / a[r][r];
    }
    double tone = 0.0, rest = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double fit = coefficient[0] * std::cos(w * double(n)) + coefficient[1] * std::sin(w * double(n));
        // The constant is removed here and is not part of fit, so an offset counts neither as tone
        // nor as residue.
        const double left = x[n] - fit - coefficient[2];
        tone += fit * fit;
        rest += left * left;
    }
    return 10.0 * std::log10((tone + 1e-30) / (rest + 1e-30));
}

qualityDelayFit qualityWindowDelay(const std::vector<float>& in, const std::vector<float>& out, std::size_t from,
                                   std::size_t length, double expected, double range) {
    // The window must lie inside out: from + length may not exceed its size.
    const std::vector<float> window(out.begin() + long(from), out.begin() + long(from + length));
    qualityDelayFit best{expected, 0.0, -1e9};
    // Both ends are tried: a range of 2 gives nine delays, from expected - 2 to expected + 2.
    for (double delay = expected - range; delay <= expected + range; delay += 0.5) {
        // A search of one delay: the fit over the whole window at this one.
        const double origin = double(from) - delay;
        // Window sample t is compared with the input at from - delay + t: from 1000 with delay
        // 20.5 starts at 979.5. The limit of 0.5 leaves the inner search only its delay 0, so the
        // outer delay is the one recorded.
        const qualityDelayFit fit =
            qualityFitDelay(window, 0, 1.0, [&](double t) { return between(in, origin + t); }, 0.5);
        if (fit.snrDb > best.snrDb) best = {delay, fit.gain, fit.snrDb};
    }
    return best;
}
