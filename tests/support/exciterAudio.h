// The audio transport of the data messages as the exciter reads it: per audio stream, the
// PDUs parsed and their packets joined back into frames, counted in frames and bytes; and
// the PSD bytes the PDUs carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "exciterProgramme.h"
#include "testExciter.h"
#include "transportLayouts.h"

class exciterAudio {
public:
    struct streamCount {
        uint64_t frames = 0;
        uint64_t bytes = 0;
    };
    // Reads one packet; other packets than data messages are passed over. Empty, or what
    // could not be read (a mode it does not know, a PDU out of place, a broken transport).
    std::string take(const exciterPacket& packet);
    const std::vector<streamCount>& streams() const { return counts_; }
    // The PSD fields of the PDUs in the last data message read, as they stand (flags and
    // escapes included).
    const std::vector<uint8_t>& psd() const { return psd_; }
    // From now on the joined frames also go to the programme's decoder (null: counted only).
    void decodeInto(exciterProgramme* programme) {
        programme_ = programme;
        if (programme_ && modeIndex_ >= 0) programme_->restart(joiners_.size(), layouts[modeIndex_].trailingStream);
    }

private:
    std::string channelPdu(size_t stream, const uint8_t* pdu, size_t length);

    int modeIndex_ = -1;
    bool am_ = false;
    std::vector<transportReassembler> joiners_;
    std::vector<streamCount> counts_;
    std::vector<uint8_t> psd_;
    exciterProgramme* programme_ = nullptr;
};
