// Table CRCs of 8, 16 and 32 bits for the packet headers and the audio transport, and the
// case-folded name hash.
#pragma once

#include <cstdint>

// The tables are built at compile time; kept for callers that build them first. 1.
int hdr_crc_init();

// width 8 (polynomial 0x31), 16 (0x1021) or 32 (0x04C11DB7), MSB first, register all
// ones, no final inversion. The result stays aligned to the top of the word: taken down
// to its width it is CRC-8/NRSC-5, CRC-16/IBM-3740 or CRC-32/MPEG-2. 1, or 2 for
// another width.
int hdr_crc_calc(int width, const uint8_t* data, uint32_t length, uint32_t* result);

// "hdr_crc v1.6 Jul 21 2008".
const char* hdr_crc_version();

// CRC-32/JAMCRC of the text with 'A' to 'Z' taken as lower case; 0 for a zero length or
// a null text.
uint32_t hdr_crc_nameHash(uint32_t length, const char* text);
