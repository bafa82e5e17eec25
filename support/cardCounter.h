// The card model's digital capture counter, asked over its control socket, and the counter
// value at which a timing message may go out. The model serves one connection at a time:
// a client that keeps its connection holds every other one off.
#pragma once

#include <cstdint>
#include <string>

#include "osAbstraction/uniqueFd.h"

// A connection to the model's control socket; invalid when the socket is not there.
uniqueFd cardControlConnect(const std::string& socketPath);
// Asks "counters" on the connection and returns the model's whole reply; false when the
// model did not answer within timeoutMs by the clock (signals taken meanwhile do not end
// the wait) or closed the connection.
bool cardCountersReply(int connection, std::string& reply, int timeoutMs);
// Asks "counters" on the connection and reads the digital capture counter (24 bits); false
// when the model did not answer within timeoutMs.
bool cardDigitalCounter(int connection, uint32_t& counter, int timeoutMs);
// The digital capture counter with the capture's starts: the counter starts again with
// each, and stands still while the capture is off.
struct cardCounterReading {
    uint32_t counter = 0;        // 24 bits
    uint64_t captureStarts = 0;  // since the model started
    uint32_t startedAt = 0;      // where the counter started at the last start
    uint64_t stillFor = 0;       // samples it has stood still since the capture stopped
};
// The same, with the capture's starts.
bool cardDigitalCounter(int connection, cardCounterReading& reading, int timeoutMs);

// What went wrong at the card's audio interface so far, per input (analog, digital).
struct cardLosses {
    unsigned long long captureLosses[2] = {0, 0};
    unsigned long long playUnderruns[2] = {0, 0};
};
// Reads them from a "counters" reply; false when the reply does not hold them.
bool cardLossesFrom(const std::string& reply, cardLosses& losses);
// 10.5 blocks after the start of the block that a timing message's sequence number names.
uint32_t timingReleaseTarget(uint16_t clSeq);
// The samples the card counts from a CLOCK_MONOTONIC instant (microseconds) to now: what
// carries a reading made now back to that instant, a packet's arrival.
int32_t cardSamplesSince(int64_t monotonicUs);
