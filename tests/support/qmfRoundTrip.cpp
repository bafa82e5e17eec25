// The tests' QMF round trip and tone set; see the header.
#include "qmfRoundTrip.h"

#include "encoder/filterbank/qmfBank.h"

#include <cmath>
#include <memory>
#include <random>

std::function<double(double)> randomTones(uint32_t seed, int32_t count, double amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> freq(50.0, 10000.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    struct tone {
        double f, phi;
    };
    // Shared, because the returned function outlives this call and its copies then use one tone
    // list.
    auto tones = std::make_shared<std::vector<tone>>();
    // Braces evaluate left to right, so each tone draws its frequency before its phase.
    for (int32_t i = 0; i < count; ++i) tones->push_back({freq(gen), phase(gen)});
    return [tones, amplitude](double t) {
        double v = 0.0;
        for (const tone& s : *tones) v += amplitude * std::sin(2.0 * M_PI * s.f * t / 44100.0 + s.phi);
        return v;
    };
}

std::vector<float> qmfLowBandRoundTrip(const std::function<double(double)>& signalAt, int32_t frames) {
    constexpr int32_t slots = 32;
    std::unique_ptr<qmfBank> analysis;
    std::unique_ptr<qmfBank> synthesis;
    std::vector<float> out;
    // If either bank fails to open, the result is empty.
    if (qmfOpen(&analysis, 1.0f, QMF_SBR_ANALYSIS_64) || qmfOpen(&synthesis, 1.0f, QMF_PS_SYNTHESIS_32)) return out;
    std::vector<float> history(static_cast<size_t>(analysis->overlap + slots * 64), 0.0f);
    std::vector<float> tail(static_cast<size_t>(synthesis->overlap + slots * 32), 0.0f);
    std::vector<std::vector<float>> re(slots, std::vector<float>(64)), im(slots, std::vector<float>(64));
    std::vector<float*> reRows, imRows;
    for (int32_t i = 0; i < slots; ++i) {
        reRows.push_back(re[size_t(i)].data());
        imRows.push_back(im[size_t(i)].data());
    }
    for (int32_t f = 0; f < frames; ++f) {
        // The buffer holds the overlap and then 2048 new samples; its last samples become the next
        // frame's history, so the signal runs on across frames.
        std::copy(history.end() - analysis->overlap, history.end(), history.begin());
        for (int32_t n = 0; n < slots * 64; ++n)
            history[size_t(analysis->overlap + n)] = static_cast<float>(signalAt(f * slots * 64 + n));
        qmfProcessSlots(history.data(), 1, reRows.data(), imRows.data(), slots, analysis.get());
        // The 1024 samples already given out are dropped and the overlap moves to the front; the
        // part behind it is cleared, or the last frame's values would remain there.
        std::copy(tail.begin() + slots * 32, tail.end(), tail.begin());
        std::fill(tail.begin() + synthesis->overlap, tail.end(), 0.0f);
        qmfProcessSlots(tail.data(), 1, reRows.data(), imRows.data(), slots, synthesis.get());
        // 32 slots of 32 samples leave for each 2048 put in, half the rate; what lies behind them
        // waits for the next frame.
        out.insert(out.end(), tail.begin(), tail.begin() + slots * 32);
    }
    return out;
}
