// Writing Extended Tektronix hex records.
#include "tekHexWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

// Builds Extended Tektronix hex text from words. Each record is first written with a checksum of
// 00, then summed, and the two digits are put in place; whole programs are data records followed
// by a termination record. Characters that are not hex digits count as 0 in the sum.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

int tekChecksum(const std::string& record) {
    int sum = 0;
    // "%", then the length (2), the type (1), the checksum (2) and the rest.
    for (size_t i = 1; i < record.size(); ++i) {
        // Skipping the checksum's own digits gives the same sum before and after they are filled
        // in.
        if (i == 4 || i == 5) continue;
        sum += digitValue(record[i]);
    }
    return sum % 256;
}

std::string tekRecord(char type, uint32_t address, const std::string& dataDigits, int checksumOffset) {
    char header[32];
    // The 14 counts length, type, checksum, address length and address, without the "%": 8 words
    // make 14 + 64 = 78, written 4E.
    std::snprintf(header, sizeof header, "%%%02X%c00%c%08X", static_cast<unsigned>(14 + dataDigits.size()) & 0xFF,
                  type, '8', address);
    std::string record = std::string(header) + dataDigits;
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", static_cast<unsigned>(tekChecksum(record) + checksumOffset) & 0xFF);
    record[4] = checksum[0];
    record[5] = checksum[1];
    return record;
}

std::string tekDataRecord(uint32_t address, const std::vector<uint32_t>& words) {
    std::string digits;
    for (uint32_t word : words) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", word);
        digits += text;
    }
    return tekRecord('6', address, digits);
}

std::string tekTerminationRecord(uint32_t start) { return tekRecord('8', start, ""); }

std::string tekProgram(uint32_t address, const std::vector<uint32_t>& words, size_t wordsPerRecord,
                       const std::string& lineEnd) {
    std::string text;
    // wordsPerRecord must be above 0 or the loop would not advance. 300 words at 8 a record give
    // 38 records, the last with 4 words.
    for (size_t i = 0; i < words.size(); i += wordsPerRecord) {
        const size_t end = std::min(words.size(), i + wordsPerRecord);
        // Addresses count bytes, 4 a word, so the second record of 8 words lies 32 further on.
        text += tekDataRecord(address + static_cast<uint32_t>(i * 4), {words.begin() + static_cast<long>(i),
                                                                       words.begin() + static_cast<long>(end)});
        text += lineEnd;
    }
    return text + tekTerminationRecord(address) + lineEnd;
}

std::vector<uint32_t> systemTestWords() {
    std::vector<uint32_t> words(300);
    uint32_t value = 0x9E3779B9;
    for (uint32_t& word : words) {
        // Unsigned arithmetic wraps at 32 bits, so each run gives the same words.
        value = value * 1664525u + 1013904223u;
        word = value;
    }
    return words;
}

bool writeSystemTestProgram(const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << tekProgram(0, systemTestWords());
    // The flush brings out write errors before the result is taken; a failed open also gives
    // false.
    return static_cast<bool>(file.flush());
}
