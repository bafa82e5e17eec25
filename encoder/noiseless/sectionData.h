// Noiseless coding of one channel: the bits of every band with each codebook, the
// division of the coded bands into sections with one codebook each, and the bits of the
// section, spectral and scalefactor data, counted before anything is written.
#pragma once

#include <cstdint>
#include <memory>

constexpr int32_t SECTION_BOOKS = 12;  // codebooks 0..11; 12..15 are never chosen
constexpr int32_t SECTION_MAX_BANDS = 64;
// A codebook that cannot code the values; sums of rows saturate here.
constexpr int32_t HUFF_CANNOT_CODE = 0x1FFFFFFF;
// The window sequence whose bands come in groups of short windows.
constexpr int32_t WINDOW_EIGHT_SHORT = 2;
// Room for one section per band of every group: eight short groups of up to 16 bands.
constexpr int32_t SECTION_MAX_SECTIONS = 128;

struct sectionEntry {
    int32_t codebook;
    int32_t firstBand;  // absolute: group start + band within the group
    int32_t length;     // bands
    int32_t bits;       // spectral bits plus the section's side information
};

struct sectionData {
    int32_t windowSequence;
    int32_t groupCount;
    int32_t bandCount;      // over all window groups
    int32_t maxSfb;         // coded bands per group
    int32_t bandsPerGroup;
    int32_t numSections;    // over all groups
    sectionEntry sections[SECTION_MAX_SECTIONS];
    int32_t sideInfoBits;
    int32_t spectralBits;
    int32_t scalefactorBits;
    int32_t firstScfBand;   // reference band of the scalefactor differences
};

// One per stream. Rows and gains live here so that counting allocates nothing per frame.
struct sectionWork {
    int32_t bitTable[SECTION_MAX_BANDS][SECTION_BOOKS];  // running row of each section start
    int32_t gain[SECTION_MAX_BANDS];
    int32_t fullMerge;
    int32_t sideLong[SECTION_MAX_BANDS + 1];  // codebook and escaped length, by length
    int32_t sideShort[17];
    sectionEntry work[SECTION_MAX_BANDS];     // by the section's first band in the group
    int32_t runStart[SECTION_MAX_BANDS];      // by a section's last band: its first band
    int32_t savedRow[SECTION_MAX_BANDS][SECTION_BOOKS];  // each band's own row
};

// Null when memory is short.
std::unique_ptr<sectionWork> sectionWorkCreate();
void sectionTablesInit(sectionWork* work, int32_t fullMerge);

// The bits of count values (a multiple of 4) with each codebook 0..11, largest absolute
// value maxAbs; HUFF_CANNOT_CODE where a codebook cannot code them.
void huffBandBits(const int32_t* values, int32_t count, int32_t maxAbs, int32_t row[SECTION_BOOKS]);

// Builds the sections of a channel into out and returns its side, spectral and
// scalefactor bits. scalefactors may be null (then no scalefactor bits). bandOffsets holds
// bandCount + 1 entries: the first quantised value of each band and the end.
int32_t sectionCountBits(sectionWork* work, const int32_t* quantised, const int32_t* maxAbsPerBand,
                         const int32_t* scalefactors, int32_t windowSequence, int32_t bandCount,
                         int32_t maxSfb, int32_t bandsPerGroup, const int32_t* bandOffsets,
                         sectionData* out);

// The reference band of the scalefactor differences: the first band with a non-zero
// value in the first section coded with a codebook (0 when none is).
int32_t sectionFirstScfBand(const sectionData& data, const int32_t* maxAbsPerBand);
