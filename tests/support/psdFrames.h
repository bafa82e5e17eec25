// Test-side reading of the PSD stream that successive audio transport PDUs carry: the
// frames between flags, unescaped, their FCS checked, and their PSD port and sequence
// numbers read.
#pragma once

#include <cstdint>
#include <vector>

// The payloads of the frames seen whole in the stream (the bytes before its first flag
// belong to no such frame), with each frame's sequence number in seqs. A frame with a bad
// FCS, protocol or port fails the test.
std::vector<std::vector<uint8_t>> psdPayloads(const std::vector<uint8_t>& stream, std::vector<uint16_t>* seqs);
