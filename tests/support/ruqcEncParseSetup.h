// What the test frame reader needs to read a frame of stream s (0 or 1), taken from the
// encoder instance as it stands right after the call that made the frame: the layout, the
// core's band layout and window of the frame, and the SBR bits each element carries.
#pragma once

#include "coreFrameParser.h"

#include "encoder/interface/ruqcEncoder.h"

frameParseSetup ruqcEncParseSetup(const ruqcEncoder& enc, int32_t s);
