// The numbers of the exciter's timing messages: the samples of a block, the target's offset
// from a block's start, the audio messages blocks start on, and the gap a numbering can
// bridge. What judges the releases from outside takes them from here.
#pragma once

#include <cstdint>

constexpr uint32_t e2xBlockSamples = 4096;
constexpr uint32_t e2xTargetOffset = 43008;  // 10.5 blocks
// A block starts with an audio message of the core's input, and the card counts those in
// whole messages from the capture's start.
constexpr uint32_t e2xAudioMessageSamples = 2048;
// Timing messages lost from a numbering (a full queue, an empty packet pool) leave a gap
// of at most the blocks the exciter's queue holds (256 packets, two a block); a number
// further on, or one not after the last, cannot follow it.
constexpr uint16_t e2xNumberingGap = 128;
