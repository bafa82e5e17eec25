// The console's settings about the digital-radio core: the tee channel letter and the
// message id of detailed dumps. The core's trace sink itself is radioCore/coreHost.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "radioCore/coreHost.h"

// The console's tee channel letter, either case: 'D' digital 0, 'A' analog 1, 'E' the
// core 2; any other letter 3 ("Invalid channel").
int32_t teeChannelFromLetter(char letter);

// Message id of the core transactions to dump in detail, in CL byte order (big-endian, as
// in a CL header); 0 for none.
extern std::atomic<uint32_t> coreDumpFilter;
// Stores the id, given in host order.
void setCoreDumpFilter(uint32_t msgId);
