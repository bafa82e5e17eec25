// The Extended Tektronix hex writer of the tests.
#include "tektronixHexFile.h"

#include <cstdio>
#include <fstream>

namespace {

// Writes words as Extended Tektronix hex records, cutting a program into pieces of this many
// words. Each record's parts are made as text first, because the checksum is the sum of their
// digits.
constexpr size_t wordsPerRecord = 128;

int digitSum(const std::string& hex) {
    int sum = 0;
    // Takes uppercase hex digits only, as hex() writes them.
    for (char c : hex) sum += c <= '9' ? c - '0' : c - 'A' + 10;
    return sum;
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

std::string tektronixRecord(char type, uint32_t address, const std::vector<uint32_t>& words) {
    std::string data;
    for (uint32_t word : words) data += hex(word, 8);
    const std::string length = hex(static_cast<uint32_t>(14 + data.size()), 2);
    const std::string tail = std::string("8") + hex(address, 8) + data;
    // An ending record at address 0 has length 0E, type 8 and address length 8: 14 + 8 + 8 = 30,
    // so the line is %0E81E800000000.
    const int sum = digitSum(length) + digitSum(std::string(1, type)) + digitSum(tail);
    return "%" + length + type + hex(static_cast<uint32_t>(sum % 256), 2) + tail;
}

void writeTektronixHexFile(const std::string& path, uint32_t address, const std::vector<uint32_t>& words) {
    std::ofstream file(path);
    for (size_t first = 0; first < words.size(); first += wordsPerRecord) {
        const size_t end = first + wordsPerRecord < words.size() ? first + wordsPerRecord : words.size();
        file << tektronixRecord('6', address + static_cast<uint32_t>(first * 4),
                                std::vector<uint32_t>(words.begin() + static_cast<long>(first),
                                                      words.begin() + static_cast<long>(end)))
             << "\n";
    }
    // The closing record repeats the program's first address, and is written even when there are
    // no words.
    file << tektronixRecord('8', address, {}) << "\n";
}
