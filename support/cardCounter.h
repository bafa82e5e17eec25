// The card model's digital capture counter, asked over its control socket, and the counter
// value at which a timing message may go out. The model serves one connection at a time:
// a client that keeps its connection holds every other one off.
#pragma once

#include <cstdint>
#include <string>

#include "osAbstraction/uniqueFd.h"

// A connection to the model's control socket; invalid when the socket is not there.
uniqueFd cardControlConnect(const std::string& socketPath);
// Asks "counters" on the connection and reads the digital capture counter (24 bits); false
// when the model did not answer within timeoutMs.
bool cardDigitalCounter(int connection, uint32_t& counter, int timeoutMs);
// 10.5 blocks after the start of the block that a timing message's sequence number names.
uint32_t timingReleaseTarget(uint16_t clSeq);
