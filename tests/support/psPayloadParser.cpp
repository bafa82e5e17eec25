// The tests' reader of parametric stereo data; see the header.
#include "psPayloadParser.h"

#include <algorithm>
#include <cstring>

namespace {

// In each of the four tables no codeword begins another, which lets the reader stop at the first
// match. The differences span the widest step between two indices: -7..7 for ICC indices 0..7,
// -14..14 for IID indices -7..7.
const psTranscribedCodeword iccTime[] = {
    {-7, "11111110"}, {-6, "1111110"}, {-5, "1111100"}, {-4, "111100"}, {-3, "11100"},
    {-2, "1100"},     {-1, "100"},     {0, "0"},         {1, "101"},     {2, "1101"},
    {3, "11101"},     {4, "111101"},   {5, "1111101"},   {6, "111111110"}, {7, "111111111"}};
const psTranscribedCodeword iccFreq[] = {
    {-7, "1111110"}, {-6, "1111111"}, {-5, "111101"}, {-4, "111100"}, {-3, "11011"},
    {-2, "1100"},    {-1, "1011"},    {0, "0"},       {1, "1010"},    {2, "11010"},
    {3, "11100"},    {4, "111010"},   {5, "111011"},  {6, "111110"},  {7, "100"}};
const psTranscribedCodeword iidTime[] = {
    {-14, "111111111111111000"}, {-13, "111111111111111001"}, {-12, "111111111111111010"},
    {-11, "111111111111111011"}, {-10, "111111111111100"},    {-9, "1111111111111100"},
    {-8, "11111111111100"},      {-7, "1111111111100"},       {-6, "111111111100"},
    {-5, "11111111100"},         {-4, "11111110"},            {-3, "111110"},
    {-2, "1110"},                {-1, "10"},                  {0, "0"},
    {1, "110"},                  {2, "11110"},                {3, "1111110"},
    {4, "111111110"},            {5, "11111111101"},          {6, "111111111101"},
    {7, "1111111111101"},        {8, "11111111111101"},       {9, "1111111111111101"},
    {10, "111111111111101"},     {11, "111111111111111100"},  {12, "111111111111111101"},
    {13, "111111111111111110"},  {14, "111111111111111111"}};
const psTranscribedCodeword iidFreq[] = {
    {-14, "1111111111111100"}, {-13, "111111111111010"}, {-12, "1111111111111101"}, {-11, "111111111111011"},
    {-10, "1111111111100"},    {-9, "11111111111010"},   {-8, "111111111100"},      {-7, "111111110"},
    {-6, "111111100"},         {-5, "11111100"},         {-4, "1111100"},           {-3, "111100"},
    {-2, "11100"},             {-1, "10"},               {0, "0"},                  {1, "110"},
    {2, "11101"},              {3, "111101"},            {4, "1111101"},            {5, "11111101"},
    {6, "111111101"},          {7, "1111111110"},        {8, "111111111101"},       {9, "11111111111011"},
    {10, "11111111111100"},    {11, "111111111111100"},  {12, "1111111111111110"},  {13, "111111111111101"},
    {14, "1111111111111111"}};

// Decoder values by band class, for indices 1..7.
const float iccValues[3][7] = {{0.0501f, 0.0706f, 0.0995f, 0.1399f, 0.1957f, 0.2713f, 0.3699f},
                               {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f},
                               {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f}};
// Band 0 takes the first row, band 1 the second and the rest the third.
const int32_t iccBandClass[8] = {0, 1, 2, 2, 2, 2, 2, 2};
const float iidValues[5][7] = {{0.1661f, 0.3322f, 0.4983f, 0.6644f, 0.8305f, 0.9966f, 1.3288f},
                               {0.1661f, 0.3322f, 0.6644f, 0.9966f, 1.3288f, 1.8271f, 2.3253f},
                               {0.3322f, 0.6644f, 0.9966f, 1.4949f, 2.1593f, 2.8236f, 3.488f},
                               {0.3322f, 0.8305f, 1.4949f, 2.1593f, 2.9897f, 3.8202f, 4.6507f},
                               {0.3322f, 0.8305f, 1.661f, 2.4914f, 3.488f, 4.6507f, 5.8134f}};
// The five rows serve band 0, bands 1 to 9, 10 to 13, 14 to 16 and 17 to 19.
const int32_t iidBandClass[20] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4};

// Keeps a reference to the caller's bits, so it must not outlive them. overrun is never cleared,
// so one read past the end marks the whole parse as failed.
struct bitReader {
    const std::vector<int32_t>& bits;
    std::size_t pos = 0;
    bool overrun = false;
    int32_t get() {
        if (pos >= bits.size()) {
            overrun = true;
            return 0;
        }
        return bits[pos++];
    }
    // The codeword whose bits come next: read bit by bit until exactly one word matches.
    int32_t code(const psTranscribedCode& c) {
        std::string read;
        // The longest codeword has 18 bits, so 32 is ample. Past the end get() supplies a 0 that
        // may still complete a word, such as 1 read as 10, but overrun is already set then.
        while (!overrun && read.size() < 32) {
            read += static_cast<char>('0' + get());
            for (int32_t i = 0; i < c.count; ++i) {
                if (read == c.words[i].bits) return c.words[i].difference;
            }
        }
        overrun = true;
        return 0;
    }
};

// The decoder's rebuilding of one set: along frequency a running sum, in time on top of the
// previous indices, each step clamped to lo..hi.
void readSet(bitReader& r, const psTranscribedCode& freq, const psTranscribedCode& time, int32_t count, int32_t lo,
             int32_t hi, bool* inTime, int32_t* index, const int32_t* previous) {
    *inTime = r.get() == 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t delta = r.code(*inTime ? time : freq);
        // Along frequency the first band starts from 0 and the base is the clamped neighbour: ICC
        // differences 5, 4, -1 give 5, 7, 6, not 5, 9, 8.
        const int32_t base = *inTime ? previous[i] : (i > 0 ? index[i - 1] : 0);
        index[i] = std::clamp(base + delta, lo, hi);
    }
}

}  // namespace

const psTranscribedCode psTranscribedCodes[4] = {
    {"ICC frequency", iccFreq, 15}, {"ICC time", iccTime, 15}, {"IID frequency", iidFreq, 29}, {"IID time", iidTime, 29}};

float psDecodedIcc(int32_t index, int32_t band) { return index == 0 ? 0.0f : iccValues[iccBandClass[band]][index - 1]; }

float psDecodedIid(int32_t index, int32_t band) {
    if (index == 0) return 0.0f;
    // The table holds magnitudes for indices 1 to 7 and the sign is put back after: index -3 in
    // band 12 reads row 2, column 2, and gives -0.9966.
    const float v = iidValues[iidBandClass[band]][std::abs(index) - 1];
    return index < 0 ? -v : v;
}

// previous must point to a set even when the data carries neither ICC nor IID, because the indices
// are written back at the end. A default parsedPsData, all indices 0, can serve the first frame.
parsedPsData parsePsData(const std::vector<int32_t>& bits, parsedPsData* previous) {
    bitReader r{bits};
    parsedPsData d;
    // Two statements, so that the first bit read is the one worth 2; within one expression the
    // order of the calls would be open. Bits 1, 0 give mode 2, ICC only.
    d.mode = r.get() * 2;
    d.mode += r.get();
    if (d.mode & 2) {
        readSet(r, psTranscribedCodes[0], psTranscribedCodes[1], 8, 0, 7, &d.iccInTime, d.iccIndex,
                previous->iccIndex);
    }
    if (d.mode & 1) {
        readSet(r, psTranscribedCodes[2], psTranscribedCodes[3], 20, -7, 7, &d.iidInTime, d.iidIndex,
                previous->iidIndex);
    }
    d.bitsRead = static_cast<int32_t>(r.pos);
    d.ok = !r.overrun;
    // Overwritten only now, as time differences above need the old indices. An absent set is
    // stored as zeros, and the indices are stored even when ok is false.
    std::copy(std::begin(d.iccIndex), std::end(d.iccIndex), previous->iccIndex);
    std::copy(std::begin(d.iidIndex), std::end(d.iidIndex), previous->iidIndex);
    return d;
}
