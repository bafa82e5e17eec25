// Test-side reading of audio transport PDUs, written from the PDU layout alone and sharing
// no code with the assembler: the Reed-Solomon syndromes of the protected start, the
// control word, locators, header expansion, PSD and the packets with their CRC-8; and the
// joining of packets split across PDUs back into whole frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, by shift and add.
uint8_t gfMultiply(uint8_t a, uint8_t b);
uint8_t gfAlphaPower(uint32_t power);  // alpha = 2

// S_i = c(alpha^i) for i = 1 to 8, where the byte at offset j of the 96-byte block is the
// coefficient of x^j. All zero for a code word.
std::array<uint8_t, 8> rsSyndromes(const uint8_t* block96);
bool rsSyndromesZero(const uint8_t* block96);

// CRC-8 of a packet: polynomial 0x31, register 0xFF, most significant bit first.
uint8_t transportCrc8(const uint8_t* bytes, size_t length);

struct transportControl {
    uint32_t codecMode;
    uint32_t streamId;
    uint32_t pduSeqNo;
    uint32_t blendCtrl;
    uint32_t preDecodeDly;
    uint32_t postDecodeDly;
    uint32_t latency;
    uint32_t firstPartial;
    uint32_t lastPartial;
    uint32_t firstPktSeqNo;
    uint32_t numPkts;
    uint32_t hef;
    uint32_t ancDataLoc;
};

struct transportPdu {
    transportControl control;
    std::vector<uint32_t> locators;
    std::vector<uint8_t> hdrExp;  // as sent, bit 7 included
    std::vector<uint8_t> psd;
    std::vector<std::vector<uint8_t>> packets;  // without their CRC byte
};

// Reads the PDU of `used` bytes at pdu, which holds at least max(used, 96) bytes, with
// locators of locatorBits (16 or 12). Empty when it is valid, else what is wrong.
std::string parseTransportPdu(const uint8_t* pdu, size_t used, uint32_t locatorBits, transportPdu* out);

// Joins the packets of one stream's successive PDUs into frames, checking the PDU and
// packet sequence numbers and the partial-packet flags on the way.
class transportReassembler {
public:
    struct frame {
        uint32_t seqNo;
        std::vector<uint8_t> bytes;
    };

    explicit transportReassembler(uint32_t pduSeqModulo) : modulo_(pduSeqModulo) {}

    // Empty, or what does not follow from the PDUs before. Frames completed by this PDU
    // are appended to frames().
    std::string take(const transportPdu& pdu);
    const std::vector<frame>& frames() const { return frames_; }
    // Drops the frames joined so far, once their reader has checked them.
    void forgetFrames() { frames_.clear(); }
    // Frames begun in one PDU whose rest the next PDU did not carry.
    size_t abandoned() const { return abandoned_; }

private:
    uint32_t modulo_;
    bool started_ = false;
    uint32_t nextPduSeq_ = 0;
    uint32_t nextPktSeq_ = 0;
    bool pending_ = false;
    frame partial_{};
    std::vector<frame> frames_;
    size_t abandoned_ = 0;
};
