// Extended Tektronix hex records as a DSP tool chain writes them, for the tests of the
// DSP program loader and of the self-test: data records, the termination record and a
// whole made-up program (standing in for the DSP's test program "SystemTest.x0").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A record of the given type ('6' or '8') at an 8-digit address with data digits as they
// stand, its length and checksum computed (checksumOffset is added to the checksum
// written, to spoil it). No line end.
std::string tekRecord(char type, uint32_t address, const std::string& dataDigits, int checksumOffset = 0);
// A data record of the words (8 digits each).
std::string tekDataRecord(uint32_t address, const std::vector<uint32_t>& words);
std::string tekTerminationRecord(uint32_t start);
// The sum of the digit values of a record's characters after "%", except the checksum.
int tekChecksum(const std::string& record);
// The words from address on, wordsPerRecord a record, each record ended by lineEnd, and
// the termination record.
std::string tekProgram(uint32_t address, const std::vector<uint32_t>& words, size_t wordsPerRecord = 8,
                       const std::string& lineEnd = "\n");
// A program of a few hundred words at DSP address 0, and its file written to path.
std::vector<uint32_t> systemTestWords();
bool writeSystemTestProgram(const std::string& path);
