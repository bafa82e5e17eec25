// The temporal noise shaping parameter sets, by bit rate per channel.
#pragma once

#include "encoder/tns/tnsConfig.h"

#include <cstdint>

struct tnsParamRow {
    int32_t upToRate;  // rate per channel at most this (from the previous row's limit + 1)
    // mono long, mono short, multi-channel long, multi-channel short
    tnsParams sets[4];
};

inline constexpr int32_t tnsLowestRate = 4000;

inline constexpr tnsParamRow tnsParamTable[] = {
    {11000,
     {{1.2f, 1800, 16000, 1, 0.6f}, {1.2f, 2500, 16000, 1, 0.6f}, {1.2f, 1800, 16000, 1, 0.6f},
      {1.2f, 2500, 16000, 1, 0.6f}}},
    {20000,
     {{1.2f, 2000, 16000, 1, 0.6f}, {1.2f, 3750, 16000, 1, 0.6f}, {1.41f, 2500, 16000, 1, 0.6f},
      {1.41f, 3750, 16000, 1, 0.6f}}},
    {28000,
     {{1.41f, 2500, 16000, 1, 0.5f}, {1.41f, 3750, 16000, 1, 0.5f}, {1.41f, 2500, 16000, 1, 0.5f},
      {1.41f, 3750, 16000, 1, 0.5f}}},
    {36000,
     {{1.41f, 2500, 16000, 1, 0.8f}, {1.41f, 3750, 16000, 1, 0.3f}, {1.41f, 2500, 16000, 3, 0.5f},
      {1.41f, 3750, 16000, 3, 0.3f}}},
    {52000,
     {{1.41f, 2500, 16000, 3, 0.5f}, {1.41f, 3750, 16000, 3, 0.1f}, {1.41f, 2500, 16000, 3, 0.5f},
      {1.41f, 3750, 16000, 3, 0.1f}}},
    {320000,
     {{1.41f, 2500, 16000, 3, 0.3f}, {1.41f, 3750, 16000, 3, 0.1f}, {1.41f, 2500, 16000, 3, 0.3f},
      {1.41f, 3750, 16000, 3, 0.1f}}},
};
