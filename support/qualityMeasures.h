// Quality measures of a decoded signal against its reference, for the encoder's tests:
// SNR and segmental SNR in a frequency band, the log-spectral distance of band energies
// and the level difference per band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Signal to noise ratio in dB within [lowHz, highHz) of the DFT of the whole signals.
double qualitySnrInBand(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                        double lowHz, double highHz);
// The same over a whole signal: the band's powers summed over consecutive windows of window
// samples (a trailing part shorter than a window is left out).
double qualitySnrInBandOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                                   double lowHz, double highHz, size_t window);
// The gain that brings the reference nearest the decoded signal within the band (least
// squares over the same windows): what a level difference alone would cost the SNR is not
// noise. 1 for a reference with nothing in the band.
double qualityGainInBandOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded,
                                    double rate, double lowHz, double highHz, size_t window);
// Mean of per-segment SNRs in the band, each limited to -10..80 dB; silent segments skipped.
double qualitySegmentalSnr(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                           double lowHz, double highHz, int32_t segment);
// Energies of the bands between consecutive edges (Hz) of a segment's DFT.
std::vector<double> qualityBandEnergies(const std::vector<float>& x, double rate, const std::vector<double>& edges);
// Decoded minus reference band level, dB per band (a floor of 1e-12 keeps silence finite).
std::vector<double> qualityBandLevelDifferences(const std::vector<float>& reference, const std::vector<float>& decoded,
                                                double rate, const std::vector<double>& edges);
// Root mean square of those differences.
double qualityLogSpectralDistance(const std::vector<float>& reference, const std::vector<float>& decoded, double rate,
                                  const std::vector<double>& edges);

// The same over a whole signal: each band's energy summed over consecutive windows of
// window samples before the levels are compared.
double qualityLogSpectralDistanceOverWindows(const std::vector<float>& reference, const std::vector<float>& decoded,
                                             double rate, const std::vector<double>& edges, size_t window);

// The least-squares fit of a tone at hz (a cosine, a sine and a constant) to x: the fitted
// tone's power over what the fit leaves, dB. Independent of any delay or band.
double qualitySineFitSnr(const std::vector<float>& x, double hz, double rate);

// A signal that is a known function of time (in input samples), read back at another rate:
// output sample j is taken to lie at input time step x j - delay. The gain is fitted, the
// delay searched in half samples over [0, maxDelay) on the first 256 samples from first,
// and the SNR measured from first to the end.
struct qualityDelayFit {
    double delay;
    double gain;
    double snrDb;
};
qualityDelayFit qualityFitDelay(const std::vector<float>& out, std::size_t first, double step,
                                const std::function<double(double)>& reference, double maxDelay);

// The input as heard `delay` samples later (a fraction allowed), at output samples
// [from, from + count): read between samples by a windowed sinc exact well below the
// Nyquist frequency, zero outside the input.
std::vector<float> qualityDelayed(const std::vector<float>& in, double delay, std::size_t from, std::size_t count);
// An output lined up with the input it came from `delay` samples earlier: the output from
// sample `from` on, as far as the input reaches, and the input as heard at those samples.
struct qualityAlignedPair {
    std::vector<float> input, output;
};
qualityAlignedPair qualityAligned(const std::vector<float>& in, const std::vector<float>& out, double delay,
                                  std::size_t from);
// The delay at which the whole output window [from, from + length) fits the input best,
// searched in half samples within range either side of expected (the input read linearly
// between samples), with that fit.
qualityDelayFit qualityWindowDelay(const std::vector<float>& in, const std::vector<float>& out, std::size_t from,
                                   std::size_t length, double expected, double range);
