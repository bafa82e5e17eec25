// What a simulated card input hears: silence, a tone, the built-in mix of tones, noise and
// silence (simMixSignal.h), a WAV file (looped), or samples that encode their own stream
// position, for tests that check every sample's place: a ramp in all 24 bits, or position words whose upper 16 bits alone name the position (left: its
// low 16 bits, right: its bits 8-23), for consumers that keep only those bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class simSourceKind { silence, tone, mix, wavFile, positionRamp, positionWords };

struct simSourceConfig {
    simSourceKind kind = simSourceKind::silence;
    double toneHz = 1000.0;
    double toneDbfs = -20.0;  // the tone's peak, or the mix's
    std::string wavPath;
    double rateHz = 44100.0;  // the input's sample rate as its converter measures it
    bool locked = true;       // the converter has locked to the input
};

class simAudioSource {
public:
    // Loads the sound file when the kind asks for one (simWavInput.h); false (and silence)
    // when it cannot be used, with the reason in error.
    bool configure(const simSourceConfig& config, std::string& error);
    const simSourceConfig& config() const { return config_; }

    // The 24-bit samples (sign-extended) at a capture stream position.
    void sample(uint32_t position, int32_t& left, int32_t& right) const;

    // The ramp's samples at a position, for checking what a capture delivered.
    static int32_t rampLeft(uint32_t position);
    static int32_t rampRight(uint32_t position);
    static int32_t wordsLeft(uint32_t position);
    static int32_t wordsRight(uint32_t position);

private:
    simSourceConfig config_;
    std::vector<int32_t> wav_;  // interleaved left, right; 24-bit
    double toneAmplitude_ = 0.0;
    // One period of a tone whose period is a whole number of samples (a whole number of
    // hertz): a sine per sample is the model's largest cost while it streams.
    std::vector<int32_t> tonePeriod_;
};
