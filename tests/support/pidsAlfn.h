// The ALFN as the PIDS PDUs of the data messages spell it, two bits a PDU. In the FM modes
// the 16 PDUs of a frame carry its 32 bits from the lowest pair up; in the AM modes the 8
// PDUs of a frame carry one half, the upper half in frames whose ALFN is a multiple of 4.
// A PDU's bits belong to the block the core built it for, which the data message's block
// count names only up to a constant offset: that count starts at 0 with the first PIDS
// answer, whatever block the core was at. The speller finds the one offset under which the
// whole frames spell ALFNs that advance by one a frame, but for one jump at most: a core
// started without GPS lock computes its ALFN again from the GPS time once the lock comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class pidsAlfnSpeller {
public:
    explicit pidsAlfnSpeller(bool am) : am_(am) {}
    // One PIDS PDU in arrival order: the data message's block count, the PDU's bits 66-67.
    void take(uint32_t blockCount, uint32_t alfnBits);

    struct spelling {
        bool enough = false;      // PDUs for the whole frames needed, whatever the offset
        bool consistent = false;  // exactly one offset spells whole frames one ALFN apart
        uint32_t offset = 0;      // a PDU's block = (block count + offset) mod blocks a frame
        uint32_t alfn = 0;        // the ALFN of the last whole frame
        uint32_t frames = 0;      // whole frames spelt
        bool jumped = false;      // the ALFN jumped once
    };
    // Needs two whole frames in the FM modes and four in the AM modes (one with each half)
    // after the jump; the frames before it must hold together where they are as many.
    spelling spell() const;
    // The offset of each stretch of that many frames' PDUs spelt alone, -1 where none
    // holds: a lag that steps once shows as one offset, -1, and the next.
    std::vector<int> stretchOffsets(size_t frames) const;

private:
    struct pdu {
        uint32_t blockCount;
        uint32_t bits;
    };
    struct frame {
        int64_t index;   // frames since the first PDU's
        uint32_t value;  // what its PDUs spell
    };
    uint32_t blocksPerFrame() const { return am_ ? 8 : 16; }
    size_t framesNeeded() const { return am_ ? 4 : 2; }
    std::vector<frame> wholeFrames(uint32_t offset) const;
    bool spellFm(const std::vector<frame>& frames, uint32_t& alfn) const;
    bool spellAm(const std::vector<frame>& frames, uint32_t& alfn) const;
    bool spellAll(const std::vector<frame>& frames, uint32_t& alfn) const;
    // Spells the frames with one jump at most; the jump's place, 0 without one.
    bool spellWithJump(const std::vector<frame>& frames, uint32_t& alfn, size_t& jump) const;

    bool am_;
    std::vector<pdu> pdus_;
};
