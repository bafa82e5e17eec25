// DSP program files in the Extended Tektronix hex format, written for the tests from the
// format's own description: "%", the record length, the type, the checksum, the address
// length (8), the address and the data as 8-digit words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record: type '6' carries the words, type '8' ends the file. No line end.
std::string tektronixRecord(char type, uint32_t address, const std::vector<uint32_t>& words);
// The words from the address on in data records of at most 128 words, then a termination
// record, each on a line of its own.
void writeTektronixHexFile(const std::string& path, uint32_t address, const std::vector<uint32_t>& words);
