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

// x delayed by half a sample, by a windowed-sinc interpolator exact well below the Nyquist
// frequency (the first and last samples see zeros beyond the ends).
std::vector<float> qualityHalfSampleDelayed(const std::vector<float>& x);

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

// The input as heard `delay` samples later, at output samples [from, from + count): read
// between samples by linear interpolation, zero outside the input.
std::vector<float> qualityDelayed(const std::vector<float>& in, double delay, std::size_t from, std::size_t count);
// The delay at which the whole output window [from, from + length) fits the input best,
// searched in half samples within range either side of expected, with that fit.
qualityDelayFit qualityWindowDelay(const std::vector<float>& in, const std::vector<float>& out, std::size_t from,
                                   std::size_t length, double expected, double range);
