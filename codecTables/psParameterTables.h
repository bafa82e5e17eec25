// The parametric-stereo parameters as both codecs read them: the parameter bands over the
// QMF bands, each band's quantiser class, the ICC values and the four codes of index
// differences.
#pragma once

#include "codecTables/huffmanCode.h"

#include <cstdint>

inline constexpr int32_t PS_IID_BANDS = 20;
inline constexpr int32_t PS_ICC_BANDS = 8;
inline constexpr int32_t PS_QUANT_STEPS = 7;  // values per class: indices 1..7 (IID -7..7)

// QMF band ranges of the parameter bands; QMF bands 23..63 carry no ICC.
inline constexpr int32_t psIidBorders[PS_IID_BANDS + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                           11, 12, 13, 14, 15, 18, 22, 26, 32, 64};
inline constexpr int32_t psIccBorders[PS_ICC_BANDS + 1] = {0, 1, 2, 3, 5, 7, 10, 13, 23};

// Quantiser class of each parameter band.
inline constexpr int32_t psIidClass[PS_IID_BANDS] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4};
inline constexpr int32_t psIccClass[PS_ICC_BANDS] = {0, 1, 2, 2, 2, 2, 2, 2};

// Value of ICC index 1..7 at [index - 1], ascending; an index of 0 is the value 0. The
// encoder quantises against the same values as thresholds.
inline constexpr float psIccValues[3][PS_QUANT_STEPS] = {
    {0.0501f, 0.0706f, 0.0995f, 0.1399f, 0.1957f, 0.2713f, 0.3699f},
    {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f},
    {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f},
};

// Codewords of differences -7..7 (ICC) and -14..14 (IID), at difference + 7 or + 14.
inline constexpr huffCodeword psIccTimeCodes[15] = {
    {0xFE, 8}, {0x7E, 7}, {0x7C, 7}, {0x3C, 6},  {0x1C, 5},  {0xC, 4},   {0x4, 3},   {0x0, 1},
    {0x5, 3},  {0xD, 4},  {0x1D, 5}, {0x3D, 6},  {0x7D, 7},  {0x1FE, 9}, {0x1FF, 9}};
inline constexpr huffCodeword psIccFreqCodes[15] = {
    {0x7E, 7}, {0x7F, 7}, {0x3D, 6}, {0x3C, 6}, {0x1B, 5}, {0xC, 4},  {0xB, 4}, {0x0, 1},
    {0xA, 4},  {0x1A, 5}, {0x1C, 5}, {0x3A, 6}, {0x3B, 6}, {0x3E, 6}, {0x4, 3}};
inline constexpr huffCodeword psIidTimeCodes[29] = {
    {0x3FFF8, 18}, {0x3FFF9, 18}, {0x3FFFA, 18}, {0x3FFFB, 18}, {0x7FFC, 15}, {0xFFFC, 16},
    {0x3FFC, 14},  {0x1FFC, 13},  {0xFFC, 12},   {0x7FC, 11},   {0xFE, 8},    {0x3E, 6},
    {0xE, 4},      {0x2, 2},      {0x0, 1},      {0x6, 3},      {0x1E, 5},    {0x7E, 7},
    {0x1FE, 9},    {0x7FD, 11},   {0xFFD, 12},   {0x1FFD, 13},  {0x3FFD, 14}, {0xFFFD, 16},
    {0x7FFD, 15},  {0x3FFFC, 18}, {0x3FFFD, 18}, {0x3FFFE, 18}, {0x3FFFF, 18}};
inline constexpr huffCodeword psIidFreqCodes[29] = {
    {0xFFFC, 16}, {0x7FFA, 15}, {0xFFFD, 16}, {0x7FFB, 15}, {0x1FFC, 13}, {0x3FFA, 14},
    {0xFFC, 12},  {0x1FE, 9},   {0x1FC, 9},   {0xFC, 8},    {0x7C, 7},    {0x3C, 6},
    {0x1C, 5},    {0x2, 2},     {0x0, 1},     {0x6, 3},     {0x1D, 5},    {0x3D, 6},
    {0x7D, 7},    {0xFD, 8},    {0x1FD, 9},   {0x3FE, 10},  {0xFFD, 12},  {0x3FFB, 14},
    {0x3FFC, 14}, {0x7FFC, 15}, {0xFFFE, 16}, {0x7FFD, 15}, {0xFFFF, 16}};
