// Prints of the parts of the state image and of the service information, shared by the
// processor's data dump and the handlers' print routines. Each takes the part's first byte
// and returns the position behind the part.
#pragma once

#include <cstdint>
#include <ostream>

const uint8_t* printCoreState(std::ostream& out, const uint8_t* part);
const uint8_t* printSmxState(std::ostream& out, const uint8_t* part);
// With the first scheduleBlocks blocks of the schedule (at most 16).
const uint8_t* printSisState(std::ostream& out, const uint8_t* part, int32_t scheduleBlocks);
// The first count blocks (at most 16) of a schedule of {noOfPlids, plid[0], plid[1]}.
void printScheduleBlocks(std::ostream& out, const uint8_t* blocks, uint32_t count);
const uint8_t* printMpsState(std::ostream& out, const uint8_t* part);
const uint8_t* printServiceInfo(std::ostream& out, const uint8_t* part);
