// The rules of the core's audio size items.
#include "config/coreAudioSizes.h"

#include "services/audioUtils.h"
#include "services/numberText.h"

namespace coreAudioSizes {

namespace {

constexpr int64_t largestBlock = 1 << 16;  // beyond every size the card codes

}  // namespace

std::string transferRefusal(const char* text) {
    int64_t size = 0;
    // The range is checked before the cast: a number beyond int must not be narrowed into one that
    // passes as a block size.
    if (text && wholeNumberText(text, &size) && size > 0 && size <= largestBlock &&
        sizeCode(static_cast<int>(size)) != 0)
        return {};
    std::string sizes;
    // Tries 1, 2, 4 and so on up to 65536 and names those with a transfer code, so the phrase
    // follows sizeCode and needs no second list kept here.
    for (int block = 1; block <= largestBlock; block *= 2) {
        if (sizeCode(block) != 0) sizes += (sizes.empty() ? "" : ", ") + std::to_string(block);
    }
    return "one of " + sizes + ", the audio block sizes the card takes";
}

std::string strobeRefusal(const char* text) {
    int64_t samples = 0;
    if (text && wholeNumberText(text, &samples) && samples == samplesPerStrobe) return {};
    return std::to_string(samplesPerStrobe) + ", the samples a strobe the core runs";
}

}  // namespace coreAudioSizes
