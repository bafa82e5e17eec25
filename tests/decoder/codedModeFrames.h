// Random coded elements of one frame of a stream mode for the decoder's tests: the core
// element and, where the mode has one, the enhancement element over it, as the encoder's
// frame writer takes them.
#pragma once

#include "codedElement.h"
#include "coreDecoderRig.h"

#include "encoder/bitstream/padPattern.h"
#include "encoder/noiseless/sectionData.h"

#include <algorithm>
#include <memory>
#include <random>

using sectionWorkOwner = std::unique_ptr<sectionWork>;
using padPatternOwner = std::unique_ptr<padPattern>;

// The core element of the mode in core, the enhancement (same window sequence and grouping,
// its mid/side mask from the core's band limit) in enhancement. Their TNS filters stay
// within the bands, as a frame the decoder accepts has them.
inline void buildModeElements(int32_t mode, sectionWork* work, std::mt19937& rng, codedElement* core, codedElement* enhancement) {
    const coreDecoderRig::modeChannels channels = coreDecoderRig::channelsOfMode(mode);
    codedElementShape shape = randomShape(rng);
    shape.channels = channels.core;
    const int32_t bands = shape.windowSequence == WINDOW_EIGHT_SHORT ? codedShortBands() : codedLongBands();
    const auto keepTnsWithinBands = [bands](codedElement* element) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t& length : element->psyChannels[c].tnsResult.length) length = std::min(length, bands);
    };
    buildCodedElement(shape, 0, mode, 0, 0, work, rng, core);
    keepTnsWithinBands(core);
    if (channels.enhanced == 0) return;
    codedElementShape enhShape = randomShape(rng);
    enhShape.channels = channels.enhanced;
    enhShape.windowSequence = shape.windowSequence;
    enhShape.grouping = shape.grouping;
    enhShape.maxSfb = std::min(enhShape.maxSfb, bands);
    const int32_t monoToStereo = channels.core == 1 && channels.enhanced == 2 ? 1 : 0;
    buildCodedElement(enhShape, 1, mode, monoToStereo, shape.maxSfb, work, rng, enhancement);
    keepTnsWithinBands(enhancement);
}
