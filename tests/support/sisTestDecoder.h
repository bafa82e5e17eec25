// Test-side reading of station information PDUs, written from the PDU layout alone and
// sharing no code with the encoder: the CRC, the messages and their fields, and the
// collection of the texts that travel in frames across PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 12-bit check as the PDU carries it: the register of the reflected CRC with the
// polynomial 0xD010, all ones at the start, fed the bytes from the last to the first
// and each byte from its lowest bit. The caller zeroes the CRC bits first.
uint16_t sisTestCrc(const uint8_t* bytes, size_t n);

// One message: its 4-bit id and its payload, the first payload bit the highest.
struct sisTestMsg {
    uint32_t msgId;
    uint32_t width;
    uint64_t payload;
    // Bits [from, from + count) of the payload, counted from its first bit.
    uint32_t field(uint32_t from, uint32_t count) const;
};

struct sisTestPdu {
    bool crcOk;
    uint32_t type;      // bit 0
    bool twoMessages;   // bit 1
    bool paddingZero;   // the bits between the messages and bit 64
    uint32_t reserved;  // bit 64
    uint32_t timeLocked;
    uint32_t alfnBits;  // bits 66 and 67
    std::vector<sisTestMsg> messages;  // empty when an id has no known width
};
sisTestPdu sisTestDecode(const uint8_t* pdu);

// Message ids.
enum : uint32_t {
    SIS_TEST_STATION_ID = 0,
    SIS_TEST_SHORT_NAME = 1,
    SIS_TEST_LONG_NAME = 2,
    SIS_TEST_ALFN = 3,
    SIS_TEST_LOCATION = 4,
    SIS_TEST_STATION_MSG = 5,
    SIS_TEST_SERVICE = 6,
    SIS_TEST_PARAMETER = 7,
    SIS_TEST_UNV_TEXT = 8,
    SIS_TEST_ALERT = 9,
};

std::string sisTestCountry(const sisTestMsg& m);
uint32_t sisTestFccId(const sisTestMsg& m);
std::string sisTestShortName(const sisTestMsg& m);  // the four characters

// A frame of a long text.
struct sisTestFrame {
    uint32_t frame;
    uint32_t kind;  // universal name and slogan: 0 universal name, 1 slogan
    uint32_t lastFrame;  // long name
    uint32_t seq;        // long name and station message
    uint32_t encode;     // first frames
    uint32_t appendFlag; // first frame of a universal name
    uint32_t more;       // first frame of a universal name: more frames follow
    uint32_t length;     // first frame of a slogan or station message
    uint32_t priority;   // first frame of a station message
    uint32_t checksum;   // first frame of a station message
    std::vector<uint32_t> chars;  // the character codes, zero codes at the end dropped
};
sisTestFrame sisTestLongNameFrame(const sisTestMsg& m);
// Later frames do not say how wide their characters are: wide is what the first told.
sisTestFrame sisTestUnvFrame(const sisTestMsg& m, bool wide = false);
sisTestFrame sisTestStationMsgFrame(const sisTestMsg& m, bool wide = false);

// The station message's 7-bit check of the codes a receiver collects: the unsigned sum of
// their bytes (one a code in 8 bits, two in 16), its high and low bytes added, 7 bits.
uint32_t sisTestMessageChecksum(const std::vector<uint32_t>& codes);

// The texts completed so far, in UTF-8 (a code is the character of its value): the long
// name when its last frame came, the universal name and slogan when the next first frame
// comes, the station message when its length is reached (with its checksum recomputed).
class sisTestTexts {
public:
    void take(const sisTestMsg& m);

    std::string longName;
    std::string unvName;
    std::string slogan;
    std::string stationMsg;
    std::vector<uint32_t> stationMsgCodes;
    bool stationMsgChecksumOk = false;
    size_t stationMsgsCompleted = 0;  // station messages whose length was reached

private:
    std::string longSlots[8];
    std::string collecting[2];
    bool started[2] = {false, false};
    bool wide[2] = {false, false};
    std::vector<uint32_t> msgCodes;
    uint32_t msgLength = 0;
    uint32_t msgChecksum = 0;
    bool msgWide = false;
    bool msgStarted = false;
};
