// The HF generator's chirp parameters by crossover frequency: the values the inverse
// filtering modes pick, in the order none, 0.6, low, middle, strong.
#pragma once

#include "decoder/sbr/sbrHfGenerator.h"

inline constexpr SbrChirpRow sbrChirpTable[9] = {
    {0, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},     {5000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.2f}},
    {6000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.2f}},  {6500, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.2f}},
    {7000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},  {7500, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},
    {8000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},  {9000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},
    {10000, {0.0f, 0.6f, 0.75f, 0.9f, 0.98f, 0.1f}},
};
