// Quality measures of a decoded signal against its reference, for the encoder's tests:
// SNR and segmental SNR in a frequency band, the log-spectral distance of band energies
// and the level difference per band.
#pragma once

#include <cstdint>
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
