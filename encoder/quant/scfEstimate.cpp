// Scalefactor estimation: per-band estimates and gain search, the energy-preserving
// decrease, the improvement passes and the final limits relative to the global gain.
#include "encoder/quant/scfEstimate.h"

#include "encoder/noiseless/huffWrite.h"
#include "encoder/quant/quantPrimitives.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks a logCache entry that has not been filled yet; entropy tests for exact equality. A
// computed logarithm that happened to equal it would just be computed again with the same result.
constexpr float SCF_CACHE_EMPTY = 1.1754944e-38f;
// The cost below which a band-by-band or run change is tried.
constexpr float SCF_COST_LIMIT = 10.0f;
// Restarts of the band-by-band walk; each one lowers some band's error, this only bounds
// the work of a frame.
constexpr int32_t SCF_MAX_WALKS = 64;
// Costs a difference that no codeword carries so that no pass makes one.
constexpr int32_t SCF_LENGTH_OUT_OF_RANGE = 1000;

// Working state of one channel. For a coded band, scf, offset, distortion and its lines in quant
// describe one accepted state, so a step that changes the scalefactor has to bring the others in
// line with it. The instance starts uninitialised in scfEstimate, which sets the per-band arrays
// before estimateBands runs.
struct scfWork {
    const psyChannelResult* ch;
    const scfChannelInput* in;
    int32_t* quant;
    // Holds SCF_NOT_CODED until estimateBands gives the band a scalefactor. The passes skip bands
    // that still hold it, and no pass returns a coded band to it.
    int32_t scf[64];
    // Finest scalefactor the band's peak permits; the passes test it before they requantise at a
    // lower scalefactor.
    int32_t lowest[64];
    // Steps, 0 to 4, by which the energy-preserving decrease lowered the band without requantising
    // it. entropy adds them to the scalefactor, so one step down with one more offset leaves the
    // estimate as it was, just as the integers stay as they were.
    int32_t offset[64];
    // scfImproveBands tries just the scalefactors below this, so values already tried are not
    // quantised again.
    int32_t bound[64];
    float distortion[64];
    float logCache[64];
    int32_t order[64];   // bands in coded order over the groups
    int32_t position[64];  // each band's place in that order
    int32_t bandTotal;
    float pow34[1024];
    // Unsigned result of each band's latest requantise, at the band's own lines. A whole run can
    // therefore be tried here before any of it reaches quant.
    int32_t scratch[1024];
};

int32_t first(const scfWork& w, int32_t band) { return w.ch->swbOffset[band]; }
int32_t width(const scfWork& w, int32_t band) { return w.ch->swbOffset[band + 1] - w.ch->swbOffset[band]; }
bool coded(const scfWork& w, int32_t band) { return w.scf[band] != SCF_NOT_CODED; }

// The range test comes first so that the length lookup sees only -60 to 60. A difference of 61
// costs 1000 instead, far beyond the limit of 10 that the passes accept.
int32_t diffLength(int32_t d) { return d < -SCF_SPREAD || d > SCF_SPREAD ? SCF_LENGTH_OUT_OF_RANGE : huffScalefactorLength(d); }

// How many more scalefactor bits the coded bands take with the trial values than with
// the current ones, the trial differing at most at positions from .. to - 1 of the coded
// order. Only the differences next to a changed band are looked up, from the last coded
// band before the span to the first after it; the coded bands are the same in both.
int32_t scfBitsChange(const scfWork& w, const int32_t* trial, int32_t from, int32_t to) {
    int32_t start = from - 1;
    while (start >= 0 && !coded(w, w.order[start])) --start;
    int32_t change = 0;
    int32_t previousTrial = SCF_NOT_CODED;
    int32_t previousNow = SCF_NOT_CODED;
    // With levels 50, 52, 50 and the middle one tried at 50, the differences -2 and 2 both become
    // 0, so the result is twice the length of 0 less the lengths of -2 and 2.
    for (int32_t i = start < 0 ? from : start; i < w.bandTotal; ++i) {
        const int32_t band = w.order[i];
        const int32_t now = w.scf[band];
        if (now == SCF_NOT_CODED) continue;
        const int32_t next = trial[band];
        // The first coded band reached has no predecessor here and adds nothing; it just supplies
        // the previous values.
        if (previousNow != SCF_NOT_CODED && (next != now || previousTrial != previousNow)) {
            change += diffLength(previousTrial - next) - diffLength(previousNow - now);
        }
        // Uncoded bands have already been skipped, so the loop ends after the first coded band
        // past the span, whose own difference has been counted by then.
        if (i >= to) break;
        previousTrial = next;
        previousNow = now;
    }
    return change;
}

// The span of coded-order positions of a run's bands.
int32_t runFrom(const scfWork& w, const int32_t* bands) { return w.position[bands[0]]; }
// One past the last band's position, to suit the half-open span of scfBitsChange. The bands must
// be in coded order, as runAt lists them.
int32_t runTo(const scfWork& w, const int32_t* bands, int32_t count) { return w.position[bands[count - 1]] + 1; }

// Filled once per band, out of the way of the estimate that reads it.
[[gnu::noinline]] void fillLogCache(scfWork& w, int32_t band) {
    w.logCache[band] = std::log2(6.75f * w.ch->bandEnergy[band] / w.in->formFactor[band]);
}

// Estimated bits for the band's lines. Each step down raises p by 0.375, so a band with 10 active
// lines and p above 3 costs 0.375 * 0.7 * 10 = 2.625 bits more per step. The logarithm does not
// depend on the step and is cached.
inline float entropy(scfWork& w, int32_t band, int32_t s, int32_t o) {
    if (w.logCache[band] == SCF_CACHE_EMPTY) fillLogCache(w, band);
    float p = w.logCache[band] - static_cast<float>(s + o) * 0.375f;
    // The straight line used for small p meets the other branch at the limit: 0.5593573 * 3 +
    // 1.3219281 is 3, so the estimate has no jump there.
    if (p < 3.0f) p = 0.5593573f * p + 1.3219281f;
    return p * 0.7f * w.in->activeLines[band];
}

// Quantises into the scratch only and returns the error; quant keeps the accepted values until
// takeScratch copies the band over. A second call for the same band overwrites the first result.
float requantise(scfWork& w, int32_t band, int32_t s, int32_t o) {
    const int32_t f = first(w, band);
    return quantBand(&w.ch->spectrum[f], &w.pow34[f], &w.scratch[f], width(w, band), s, o);
}

// Moves the band's values from the scratch into the output, with the spectrum's signs.
void takeScratch(scfWork& w, int32_t band) {
    const int32_t f = first(w, band);
    const int32_t n = width(w, band);
    const float* spectrum = &w.ch->spectrum[f];
    const int32_t* scratch = &w.scratch[f];
    int32_t* quant = &w.quant[f];
    for (int32_t i = 0; i < n; ++i) quant[i] = spectrum[i] < 0.0f ? -scratch[i] : scratch[i];
}

float maxAbs(const float* values, int32_t count) {
    float m = 0.0f;
    for (int32_t i = 0; i < count; ++i) m = std::max(m, std::fabs(values[i]));
    return m;
}

// Gives each band that needs coding its first scalefactor, and from the search mode on its
// quantised values, error and bound as well. Bands skipped here remain uncoded through all later
// passes.
void estimateBands(scfWork& w, int32_t mode) {
    const psyChannelResult& ch = *w.ch;
    for (int32_t i = 0; i < w.bandTotal; ++i) {
        const int32_t band = w.order[i];
        const float e = ch.bandEnergy[band];
        const float t = ch.bandThreshold[band];
        // A band whose energy does not exceed its threshold stays uncoded. The negated form also
        // rejects a NaN.
        if (!(e > 0.0f && e > t)) continue;
        const int32_t f = first(w, band);
        const int32_t n = width(w, band);
        const float peak = maxAbs(&ch.spectrum[f], n);
        if (!(peak > 0.0f)) continue;
        const float logT = std::log10(6.75f * t + QUANT_TINY);
        const float logF = std::log10(w.in->formFactor[band]);
        // The threshold sets the step: if 6.75 * t over the form factor is 1000, the logarithms
        // differ by 3 and the estimate is floor(26.58) = 26.
        const auto est1 = static_cast<int32_t>(std::floor(8.8585f * (logT - logF)));
        // The peak sets a lower limit that rises by 4 each time the peak doubles. A peak of 32768
        // gives 60 - 69.33, rounded up to -9.
        const auto est2 = static_cast<int32_t>(std::ceil(5.77078f * std::log(peak) - 69.33295f));
        w.lowest[band] = est2;
        w.scf[band] = std::min(std::max(est1, est2), SCF_LARGEST);
        if (mode >= SCF_MODE_SEARCH) {
            quantPow34(&w.pow34[f], &ch.spectrum[f], n);
            w.scf[band] = scfSearchGain(&ch.spectrum[f], &w.pow34[f], &w.quant[f], &w.scratch[f], n, t, w.scf[band],
                                        est2, &w.distortion[band], &w.bound[band], SCF_LARGEST);
        }
    }
}

// Geometric over arithmetic mean of the band energies in a window of 15 bands.
void smoothness(const scfWork& w, float* out) {
    const int32_t count = w.ch->bandCount;
    // With fewer than 15 bands no full window fits and the zeros stay, which makes
    // energyPreservingDecrease use the lowest energy factor for all its bands.
    for (int32_t band = 0; band < 64; ++band) out[band] = 0.0f;
    if (count < 15) return;
    for (int32_t centre = 7; centre < count - 7; ++centre) {
        float logSum = 0.0f;
        float energySum = 0.0f;
        for (int32_t band = centre - 7; band <= centre + 7; ++band) {
            logSum += w.in->log2Energy[band];
            energySum += w.ch->bandEnergy[band];
        }
        out[centre] = std::exp2(logSum / 15.0f) / (energySum / 15.0f + 1e-15f);
    }
    // The seven bands at either end have no full window and take the value of the nearest centre
    // that has one.
    for (int32_t band = 0; band < 7; ++band) out[band] = out[7];
    for (int32_t band = count - 7; band < count; ++band) out[band] = out[count - 8];
}

// Lowers scalefactors while the integers in quant stay as they are, so the dequantised values
// shrink. Each step taken is recorded in offset, which later lets the other passes quantise with
// the same effective step or give part of it back.
void energyPreservingDecrease(scfWork& w, const scfSettings& settings) {
    const psyChannelResult& ch = *w.ch;
    const bool isShort = ch.windowSequence == WINDOW_EIGHT_SHORT;
    float smooth[64];
    if (!isShort) smoothness(w, smooth);
    const float lowestFactor = settings.lowestEnergyFactor;
    for (int32_t i = 0; i < w.bandTotal; ++i) {
        const int32_t band = w.order[i];
        const float e = ch.bandEnergy[band];
        if (!coded(w, band) || !(e > ch.bandThreshold[band])) continue;
        float factor = 1.0f;
        if (!isShort) {
            // Even energies give a smoothness near 1 and peaky ones a value near 0; a rateFactor
            // above 1 reduces it further. Short blocks skip this, since smooth is not filled for
            // them, and keep the factor at 1.
            const float s = 2.0f * smooth[band] * std::min(1.0f, 1.0f / settings.rateFactor);
            // Between 0.5 and 0.8 the required share rises linearly to the full energy. With a
            // lowest factor of 0.5 and s = 0.65 it is 0.5 + 0.5 * 0.15 / 0.3 = 0.75.
            if (s > 0.8f) factor = 1.0f;
            else if (s > 0.5f) factor = lowestFactor + (1.0f - lowestFactor) * (s - 0.5f) / 0.3f;
            else factor = lowestFactor;
        }
        // Four steps at most, which keeps offset within the cases that scfOffsetSteps handles.
        for (int32_t step = 0; step < 4; ++step) {
            float energy;
            float error;
            quantBandEnergy(&ch.spectrum[first(w, band)], &w.quant[first(w, band)], width(w, band), w.scf[band] - 1,
                            &energy, &error);
            // A step must reduce the error and keep the required share of the band's energy. The
            // first failure ends the band, so no later step is reached across a rejected one.
            if (!(error < w.distortion[band]) || energy < factor * e) break;
            --w.scf[band];
            w.distortion[band] = error;
            ++w.offset[band];
        }
    }
}

// The nearest coded band before (direction -1) or after (+1) position i of the order.
int32_t codedNeighbour(const scfWork& w, int32_t i, int32_t direction) {
    for (int32_t j = i + direction; j >= 0 && j < w.bandTotal; j += direction) {
        if (coded(w, w.order[j])) return w.order[j];
    }
    return -1;
}

// What the last attempt on a band saw: its neighbours' scalefactors and the cost accepted by its
// end. scfImproveBands uses it to avoid repeating an attempt that could not turn out differently.
struct bandTry {
    int32_t previous;
    int32_t next;
    float cost;
    bool tried;
};

// Walks the coded bands and lowers single scalefactors towards the lower neighbour where that
// reduces the error. The cost is one running sum over the whole channel, not a budget per band,
// and the walks repeat until one changes nothing.
void scfImproveBands(scfWork& w) {
    int32_t atStart[64];
    std::copy(w.scf, w.scf + 64, atStart);
    bandTry record[64] = {};
    float accepted = 0.0f;
    for (int32_t walk = 0; walk < SCF_MAX_WALKS; ++walk) {
        bool changed = false;
        for (int32_t i = 0; i < w.bandTotal; ++i) {
            const int32_t band = w.order[i];
            if (!coded(w, band)) continue;
            const int32_t before = codedNeighbour(w, i, -1);
            const int32_t after = codedNeighbour(w, i, +1);
            if (before < 0 && after < 0) continue;
            const int32_t own = w.scf[band];
            // A missing neighbour is replaced by the band's own value, so the limits then come
            // from the neighbour that exists.
            const int32_t prev = before < 0 ? own : w.scf[before];
            const int32_t next = after < 0 ? own : w.scf[after];
            const int32_t lo = std::min(prev, next);
            const int32_t hi = std::max(prev, next);
            const int32_t lowerLimit = std::max(w.lowest[band], lo);
            bandTry& rec = record[band];
            // The same neighbours with no cheaper running cost would give the same rejections, so
            // such a band is skipped.
            const bool fresh = !rec.tried || prev != rec.previous || next != rec.next || accepted < rec.cost;
            // The band must have room above the lower limit and lie within 60 of both neighbours,
            // or its differences could not be coded.
            if (!(lowerLimit < own && own <= lowerLimit + SCF_SPREAD && own >= hi - SCF_SPREAD && fresh)) continue;
            float old = static_cast<float>(diffLength(prev - own) + diffLength(own - next)) +
                        entropy(w, band, own, w.offset[band]);
            bool boundFollows = true;
            for (int32_t s = own - 1; s > lowerLimit; --s) {
                if (s >= w.bound[band] || s < hi - SCF_SPREAD) continue;
                // The candidate's entropy is taken without the offset, which gives the higher
                // estimate because the effective step counted is smaller.
                const float candidate =
                    static_cast<float>(diffLength(prev - s) + diffLength(s - next)) + entropy(w, band, s, 0);
                const float cost = accepted + candidate - old;
                // A candidate refused for its cost was not quantised. From here on the bound must
                // stay above it, so that a later walk can still try it once the running cost has
                // dropped.
                if (!(cost < SCF_COST_LIMIT)) {
                    boundFollows = false;
                    continue;
                }
                const float error = requantise(w, band, s, w.offset[band]);
                if (error < w.distortion[band]) {
                    takeScratch(w, band);
                    w.scf[band] = s;
                    w.distortion[band] = error;
                    accepted = cost;
                    old = candidate;
                    changed = true;
                } else if (w.offset[band] > 0 && atStart[band] - s > 2) {
                    // The band has come down far enough since the pass began for the decrease to
                    // replace part of the offset. From 50 to 46 with an offset of 2, one step is
                    // given back and the retry uses an offset of 1.
                    const int32_t k = std::min(scfOffsetSteps(atStart[band] - s, w.offset[band]), w.offset[band]);
                    const float reduced = requantise(w, band, s, w.offset[band] - k);
                    if (reduced < w.distortion[band]) {
                        takeScratch(w, band);
                        w.scf[band] = s;
                        w.distortion[band] = reduced;
                        w.offset[band] -= k;
                        accepted = cost;
                        old = candidate;
                        changed = true;
                    }
                }
                if (boundFollows) w.bound[band] = s;
            }
            rec = {prev, next, accepted, true};
        }
        if (!changed) break;
    }
}

// With no coded band, smallest stays INT32_MAX, which callers test to recognise an empty channel.
void coderange(const scfWork& w, int32_t* smallest, int32_t* largest) {
    *smallest = INT32_MAX;
    *largest = INT32_MIN + 1;
    for (int32_t i = 0; i < w.bandTotal; ++i) {
        const int32_t band = w.order[i];
        if (!coded(w, band)) continue;
        *smallest = std::min(*smallest, w.scf[band]);
        *largest = std::max(*largest, w.scf[band]);
    }
}

// Error of the band at s with offset o (kept in *error), or twice the old sum when it
// exceeds the threshold.
float runBandError(scfWork& w, int32_t band, int32_t s, int32_t o, float oldSum, float* error) {
    *error = requantise(w, band, s, o);
    // A band over its threshold adds twice the old sum, so the run's total cannot end below the
    // old sum and the whole run is refused.
    return *error > w.ch->bandThreshold[band] ? 2.0f * oldSum : *error;
}

// Cuts the tops off the scalefactor curve, level by level, wherever whole runs gain from it. With
// 50, 55, 57, 50, level 56 tries the 57 alone; if it comes down to 55 by level 55, level 54 then
// tries both middle bands together.
void scfLowerRuns(scfWork& w) {
    int32_t smallest;
    int32_t largest;
    coderange(w, &smallest, &largest);
    // Differences stay codable because the spread is at most 60 on entry and each new level lies
    // between the smallest and the largest.
    if (smallest == INT32_MAX || largest > smallest + SCF_SPREAD) return;
    float accepted = 0.0f;
    for (int32_t level = largest - 1; level > smallest; --level) {
        int32_t i = 0;
        while (i < w.bandTotal) {
            if (!coded(w, w.order[i]) || w.scf[w.order[i]] <= level) {
                ++i;
                continue;
            }
            int32_t end = i + 1;
            while (end < w.bandTotal && !(coded(w, w.order[end]) && w.scf[w.order[end]] <= level)) ++end;
            bool allowed = true;
            float oldSum = 0.0f;
            float entropyChange = 0.0f;
            int32_t trial[64];
            std::copy(w.scf, w.scf + 64, trial);
            for (int32_t j = i; j < end; ++j) {
                const int32_t band = w.order[j];
                if (!coded(w, band)) continue;
                // One band that may not go as low as this level rules out the change for the whole
                // run.
                allowed = allowed && w.lowest[band] <= level;
                oldSum += w.distortion[band];
                entropyChange += entropy(w, band, level, w.offset[band]) - entropy(w, band, w.scf[band], w.offset[band]);
                trial[band] = level;
            }
            const float cost =
                accepted + static_cast<float>(scfBitsChange(w, trial, i, end)) + entropyChange;
            if (allowed && cost < SCF_COST_LIMIT) {
                float first = 0.0f;
                float second = 0.0f;
                float firstErrors[64];
                float secondErrors[64];
                bool anyOffset = false;
                for (int32_t j = i; j < end; ++j) {
                    const int32_t band = w.order[j];
                    if (!coded(w, band)) continue;
                    first += runBandError(w, band, level, w.offset[band], oldSum, &firstErrors[band]);
                    anyOffset = anyOffset || w.offset[band] > 0;
                }
                // The second trial gives back the offset steps that the decrease makes up for;
                // without any offset it would only repeat the first.
                if (anyOffset) {
                    for (int32_t j = i; j < end; ++j) {
                        const int32_t band = w.order[j];
                        if (!coded(w, band)) continue;
                        const int32_t o = w.offset[band];
                        second += runBandError(w, band, level, o - std::min(scfOffsetSteps(w.scf[band] - level, o), o),
                                               oldSum, &secondErrors[band]);
                    }
                }
                const bool takeSecond = anyOffset && second < oldSum && second < first;
                if (takeSecond || first < oldSum) {
                    for (int32_t j = i; j < end; ++j) {
                        const int32_t band = w.order[j];
                        if (!coded(w, band)) continue;
                        // The scratch holds the pass that ran last: the second where there was one.
                        if (takeSecond) {
                            // The offset has to be reduced before the scalefactor is overwritten,
                            // since the number of steps follows from the old scalefactor less the
                            // level.
                            w.offset[band] -= std::min(scfOffsetSteps(w.scf[band] - level, w.offset[band]), w.offset[band]);
                            w.distortion[band] = secondErrors[band];
                        } else if (anyOffset) {
                            w.distortion[band] = requantise(w, band, level, w.offset[band]);
                        } else {
                            w.distortion[band] = firstErrors[band];
                        }
                        takeScratch(w, band);
                        w.scf[band] = level;
                    }
                    accepted = cost;
                }
            }
            i = end;
        }
    }
}

// The coded bands of position i's run (equal scalefactors, uncoded bands skipped):
// fills bands and returns their count; *next is the position after the run.
int32_t runAt(const scfWork& w, int32_t i, int32_t* bands, int32_t* next) {
    // Position i must be a coded band. The callers rely on bands[0] being set, which holds only
    // then.
    const int32_t level = w.scf[w.order[i]];
    int32_t count = 0;
    int32_t j = i;
    for (; j < w.bandTotal; ++j) {
        const int32_t band = w.order[j];
        if (!coded(w, band)) continue;
        if (w.scf[band] != level) break;
        bands[count++] = band;
    }
    *next = j;
    return count;
}

// Scalefactor bits and entropy of moving the run's bands from their level to v.
float runCost(scfWork& w, const int32_t* bands, int32_t count, int32_t v) {
    int32_t trial[64];
    std::copy(w.scf, w.scf + 64, trial);
    float entropyChange = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t band = bands[k];
        trial[band] = v;
        // Entropy is compared at an unchanged offset, so the difference comes from the scalefactor
        // alone.
        entropyChange += entropy(w, band, v, w.offset[band]) - entropy(w, band, w.scf[band], w.offset[band]);
    }
    return static_cast<float>(scfBitsChange(w, trial, runFrom(w, bands), runTo(w, bands, count))) + entropyChange;
}

// Looks at the scratch, so the band must have been requantised at the level in question just
// before.
bool bandAllZero(const scfWork& w, int32_t band) {
    for (int32_t i = first(w, band); i < first(w, band) + width(w, band); ++i) {
        if (w.scratch[i] != 0) return false;
    }
    return true;
}

// Records scalefactors and errors only. A caller that requantised must also move the scratch into
// quant, while rescaleRun keeps the integers and needs no copy.
void takeRun(scfWork& w, const int32_t* bands, int32_t count, int32_t v, const float* errors) {
    for (int32_t k = 0; k < count; ++k) {
        w.scf[bands[k]] = v;
        w.distortion[bands[k]] = errors[k];
    }
}

// Tries the run one level coarser after another up to hi while that saves bits and
// every band stays within its allowed distortion. True when a level was taken.
bool raiseRun(scfWork& w, const int32_t* bands, int32_t count, int32_t hi, float* accepted) {
    const psyChannelResult& ch = *w.ch;
    float allowed[64];
    for (int32_t k = 0; k < count; ++k) {
        const int32_t band = bands[k];
        const float t = ch.bandThreshold[band];
        const float d = w.distortion[band];
        // The limit lies between the present error and the threshold, closer to the error: t =
        // 1000 and d = 1 give 10, unless a thousandth of the band's energy is more. It is fixed
        // before the loop, so several raises cannot push it up in turn.
        allowed[k] = std::min(t, std::max(std::cbrt(t * d * d), 0.001f * ch.bandEnergy[band]));
    }
    bool raised = false;
    for (int32_t v = w.scf[bands[0]] + 1; v <= hi; ++v) {
        const float cost = *accepted + runCost(w, bands, count, v);
        // The running sum must stay negative. A dearer level does not end the search, since a
        // higher one may match a neighbour and cost less.
        if (!(cost < 0.0f)) continue;
        float errors[64];
        bool within = true;
        bool silenced = false;
        for (int32_t k = 0; k < count; ++k) {
            errors[k] = requantise(w, bands[k], v, w.offset[bands[k]]);
            within = within && errors[k] < allowed[k];
            silenced = silenced || bandAllZero(w, bands[k]);
        }
        // A raise must not quantise a band to nothing, and the still coarser levels are not tried
        // after one does.
        if (silenced) break;
        if (!within) continue;
        // Each band's lines in the scratch are those just quantised at v.
        for (int32_t k = 0; k < count; ++k) takeScratch(w, bands[k]);
        takeRun(w, bands, count, v, errors);
        *accepted = cost;
        raised = true;
    }
    return raised;
}

// Tries the run at the finer level lo; true when it was taken.
bool lowerRun(scfWork& w, const int32_t* bands, int32_t count, int32_t lo, float* accepted) {
    const psyChannelResult& ch = *w.ch;
    float oldSum = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        if (w.lowest[bands[k]] > lo) return false;
        oldSum += w.distortion[bands[k]];
    }
    const float cost = *accepted + runCost(w, bands, count, lo);
    if (!(cost < 0.0f)) return false;
    float errors[64];
    float newSum = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        errors[k] = requantise(w, bands[k], lo, w.offset[bands[k]]);
        newSum += errors[k] > ch.bandThreshold[bands[k]] ? 2.0f * oldSum : errors[k];
    }
    // The error must fall by more than a fifth. A band over its threshold has added twice the old
    // sum, so it fails the run here too.
    if (!(newSum < 0.8f * oldSum)) return false;
    for (int32_t k = 0; k < count; ++k) takeScratch(w, bands[k]);
    takeRun(w, bands, count, lo, errors);
    *accepted = cost;
    return true;
}

// Lowers the run's scalefactor with its quantised values kept, while the dequantised
// bands keep their energy and do not add error.
// True when the run was lowered by at least one step.
bool rescaleRun(scfWork& w, const int32_t* bands, int32_t count, float* accepted) {
    const psyChannelResult& ch = *w.ch;
    bool lowered = false;
    for (int32_t step = 0; step < 3; ++step) {
        const int32_t v = w.scf[bands[0]] - 1;
        int32_t trial[64];
        std::copy(w.scf, w.scf + 64, trial);
        for (int32_t k = 0; k < count; ++k) trial[bands[k]] = v;
        const float cost =
            *accepted + static_cast<float>(scfBitsChange(w, trial, runFrom(w, bands), runTo(w, bands, count)));
        // Only scalefactor bits count, because the kept integers cost the same to code; a step
        // that leaves the running sum at zero is allowed.
        if (cost > 0.0f) return lowered;
        float errors[64];
        float oldSum = 0.0f;
        float newSum = 0.0f;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t band = bands[k];
            float energy;
            quantBandEnergy(&ch.spectrum[first(w, band)], &w.quant[first(w, band)], width(w, band), v, &energy,
                            &errors[k]);
            // Per band the error may grow by about 12 percent over the last accepted step and the
            // energy must stay above about 71 percent of the original; the sum over the run must
            // still fall.
            if (errors[k] > 1.122f * w.distortion[band] || !(energy > 0.7079f * ch.bandEnergy[band])) return lowered;
            oldSum += w.distortion[band];
            newSum += errors[k];
        }
        if (!(newSum < oldSum)) return lowered;
        takeRun(w, bands, count, v, errors);
        *accepted = cost;
        lowered = true;
    }
    return lowered;
}

// Visits runs of equal scalefactors in coded order and tries to raise each to its neighbours'
// level, otherwise to lower it, and then to rescale it with its integers kept. The running cost
// starts at zero and no accepted step leaves it above zero.
void scfAdjustRuns(scfWork& w) {
    float accepted = 0.0f;
    int32_t previousLevel = SCF_NOT_CODED;
    // The code range, looked up again only after a run's level moved.
    int32_t smallest;
    int32_t largest;
    coderange(w, &smallest, &largest);
    bool rangeMoved = false;
    int32_t i = 0;
    while (i < w.bandTotal) {
        if (!coded(w, w.order[i])) {
            ++i;
            continue;
        }
        int32_t bands[64];
        int32_t end;
        const int32_t count = runAt(w, i, bands, &end);
        const int32_t r = w.scf[bands[0]];
        int32_t after = end;
        while (after < w.bandTotal && !coded(w, w.order[after])) ++after;
        const int32_t p = previousLevel == SCF_NOT_CODED ? r : previousLevel;
        const int32_t n = after < w.bandTotal ? w.scf[w.order[after]] : r;
        const int32_t hi = std::max({r, p, n});
        // A run above both neighbours comes down only to the higher one: p = 40, r = 50, n = 46
        // gives 46. Otherwise the lowest of the three is the aim, so p = 40, r = 44, n = 50 gives
        // 40.
        const int32_t lo = r > p && r > n ? std::max(p, n) : std::min({r, p, n});
        bool raised = false;
        if (hi - lo < SCF_SPREAD + 1) raised = raiseRun(w, bands, count, hi, &accepted);
        // Brings the range up to date after a raise here or a rescale of the previous run, as the
        // tests below depend on it.
        if (raised || rangeMoved) coderange(w, &smallest, &largest);
        if (!raised && lo < r && largest - smallest < SCF_SPREAD + 1 && lowerRun(w, bands, count, lo, &accepted))
            coderange(w, &smallest, &largest);
        // Three rescaling steps can widen the range by 3 at most, so a range of 57 ends no wider
        // than the permitted 60.
        rangeMoved = largest - smallest < 58 && rescaleRun(w, bands, count, &accepted);
        previousLevel = w.scf[bands[0]];
        i = end;
    }
}

// Turns the working scalefactors into the output form. With 30 and 95 the second is limited to 90;
// the global gain becomes 90 and the stored values 60 and 0, so a larger stored value means a
// finer step.
void finalLimits(scfWork& w, int32_t mode, quantOutChannel* out) {
    int32_t smallest;
    int32_t largest;
    coderange(w, &smallest, &largest);
    const bool none = smallest == INT32_MAX;
    if (!none) {
        for (int32_t i = 0; i < w.bandTotal; ++i) {
            const int32_t band = w.order[i];
            if (!coded(w, band) || w.scf[band] <= smallest + SCF_SPREAD) continue;
            w.scf[band] = smallest + SCF_SPREAD;
            if (mode >= SCF_MODE_SEARCH) {
                // The band's step has changed, so its integers and error must be computed anew; in
                // the estimate mode no integers exist.
                w.distortion[band] = requantise(w, band, w.scf[band], w.offset[band]);
                takeScratch(w, band);
            }
        }
        coderange(w, &smallest, &largest);
    }
    out->globalGain = none ? 0 : largest;
    for (int32_t band = 0; band < 64; ++band) {
        if (!coded(w, band)) {
            out->scalefactor[band] = 0;
            // Bands at or past bandCount belong to no band of the channel, so their offsets are
            // not read.
            if (mode >= SCF_MODE_SEARCH && band < w.ch->bandCount) {
                std::fill(&w.quant[first(w, band)], &w.quant[first(w, band)] + width(w, band), 0);
            }
        } else {
            out->scalefactor[band] = largest - w.scf[band];
        }
    }
}

}  // namespace

// The result grows with the decrease and does not exceed the offset. An offset of 3 gives back 1
// step from a decrease of 2, 2 from 5 and all 3 from 9; a decrease of zero or less gives back
// none.
int32_t scfOffsetSteps(int32_t decrease, int32_t offset) {
    const int32_t d = decrease;
    switch (offset) {
    case 1: return d > 3 ? 1 : 0;
    case 2: return d > 6 ? 2 : d > 2 ? 1 : 0;
    case 3: return d > 8 ? 3 : d > 4 ? 2 : d > 1 ? 1 : 0;
    case 4: return d > 5 ? 3 : d > 2 ? 2 : d > 0 ? 1 : 0;
    default: return 0;
    }
}

// Quantises at the estimate and tries up to three coarser steps. If the error is still too large,
// it tries one finer step. quant must hold magnitudes until the end, where the signs are applied
// once.
int32_t scfSearchGain(const float* values, const float* pow34, int32_t* quant, int32_t* scratch, int32_t width,
                      float threshold, int32_t estimate, int32_t lowest, float* distortion, int32_t* bound,
                      int32_t largest) {
    float best = quantBand(values, pow34, quant, width, estimate, 0);
    int32_t chosen = estimate;
    *bound = estimate;
    // The copy is made at once because the next trial overwrites the scratch.
    const auto take = [&](int32_t s, float error) {
        chosen = s;
        best = error;
        std::copy(scratch, scratch + width, quant);
    };
    const float loose = 1.25f * threshold;
    if (best <= loose) {
        // The target stays tied to the estimate's error. With a threshold of 100 and errors 60,
        // 70, 80, 74, the target is 75, so the last step is taken and the bound becomes estimate +
        // 2.
        const float target = std::min(1.25f * best, threshold);
        for (int32_t s = estimate + 1; s <= std::min(estimate + 3, largest); ++s) {
            const float error = quantBand(values, pow34, scratch, width, s, 0);
            if (error < target) {
                *bound = chosen + 1;
                take(s, error);
            }
        }
    } else {
        // A coarser step can happen to hit the values better, so these are tried first, up to the
        // first error within the loose limit.
        for (int32_t s = estimate + 1; s <= std::min(estimate + 3, largest); ++s) {
            const float error = quantBand(values, pow34, scratch, width, s, 0);
            if (error < best) take(s, error);
            if (error <= loose) break;
        }
        if (best > loose && estimate > lowest) {
            const float error = quantBand(values, pow34, scratch, width, estimate - 1, 0);
            if (error < best) take(estimate - 1, error);
            *bound = estimate - 1;
        }
    }
    // Every value stored, its sign by a select: a loop the vector unit takes, with no
    // branch on the signs.
    for (int32_t i = 0; i < width; ++i) quant[i] = values[i] < 0.0f ? -quant[i] : quant[i];
    *distortion = best;
    return chosen;
}

// Lists the bands in coded order, resets the working state and runs estimateBands; the full mode
// then adds the passes, each working on the state the one before left. finalLimits comes last
// because it turns the absolute scalefactors into distances from the global gain.
void scfEstimate(const psyChannelResult& channel, const scfChannelInput& input, const scfSettings& settings,
                 quantOutChannel* out) {
    scfWork w;
    w.ch = &channel;
    w.in = &input;
    w.quant = out->quant;
    w.bandTotal = 0;
    // With bandsPerGroup 16 and maxSfb 10 the order is 0 to 9, then 16 to 25, so band 16 has
    // position 10. Bands from maxSfb up to the next group get no position and remain uncoded.
    for (int32_t group = 0; group < channel.bandCount; group += channel.bandsPerGroup) {
        for (int32_t band = group; band < group + channel.maxSfb; ++band) {
            w.position[band] = w.bandTotal;
            w.order[w.bandTotal++] = band;
        }
    }
    for (int32_t band = 0; band < 64; ++band) {
        w.scf[band] = SCF_NOT_CODED;
        w.lowest[band] = SCF_NOT_CODED;
        w.offset[band] = 0;
        w.bound[band] = 0;
        w.distortion[band] = 0.0f;
        w.logCache[band] = SCF_CACHE_EMPTY;
    }
    // Clears what bands that are not coded would otherwise leave undefined; the estimate mode does
    // not write quant at all.
    if (settings.mode >= SCF_MODE_SEARCH) {
        std::fill(out->quant, out->quant + QUANT_LINES, 0);
        std::fill(w.pow34, w.pow34 + 1024, 0.0f);
    }
    estimateBands(w, settings.mode);
    if (settings.mode >= SCF_MODE_FULL) {
        if (settings.smoothing != 0) energyPreservingDecrease(w, settings);
        scfImproveBands(w);
        scfLowerRuns(w);
        scfAdjustRuns(w);
    }
    finalLimits(w, settings.mode, out);
}

void scfEstimateChannels(const psyChannelResult* const* channels, quantOutChannel* const* outs,
                         const scfChannelInput* inputs, int32_t channelCount, const scfSettings& settings) {
    for (int32_t c = 0; c < channelCount; ++c) scfEstimate(*channels[c], inputs[c], settings, outs[c]);
}
