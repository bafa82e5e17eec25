// Reading the audio transport out of the data messages the exciter received.
#include "exciterAudio.h"

#include <cstring>

#include "radioCore/smxChanMsgs.h"
#include "coreSoak.h"
#include "pciDeinsert.h"

namespace {

// Walks the body of a data message channel by channel, takes the audio transport PDU of each
// stream the service mode carries, and passes the joined frames to the counts and, when one is
// attached, to the programme. take() settles the mode first and rebuilds the joiners when it
// changes; channelPdu() relies on modeIndex_, joiners_ and counts_ all belonging to that mode.
constexpr uint32_t dataFm = EEX_DATA_CMD_FM_ID, dataAm = EEX_DATA_CMD_AM_ID;

// Copied rather than cast, so that the word may lie at any alignment; it is read in the host's own
// byte order.
uint32_t hostWord(const uint8_t* p) {
    uint32_t v = 0;
    memcpy(&v, p, sizeof v);
    return v;
}

// The mode of soakModes with the band and the service mode number, or -1.
int modeOf(bool am, uint32_t srvMode) {
    for (size_t i = 0; i < soakModes.size(); ++i) {
        const soakMode& m = soakModes[i];
        // A cfg of 4 or more counts as AM, so one service mode number can stand in both bands.
        if ((m.cfg >= 4) == am && static_cast<uint32_t>(m.srvMode) == srvMode) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::string exciterAudio::take(const exciterPacket& packet) {
    // Returning here leaves psd_ as the last data message filled it.
    if ((packet.clMsg != dataFm && packet.clMsg != dataAm) || packet.clLen < EEX_DATA_CMD_HDR_SIZE) return {};
    psd_.clear();
    const uint8_t* body = packet.payload();
    const bool am = packet.clMsg == dataAm;
    const int mode = modeOf(am, hostWord(body));
    if (mode < 0) return "data message of an unknown service mode " + std::to_string(hostWord(body));
    if (mode != modeIndex_ || am != am_) {
        modeIndex_ = mode;
        am_ = am;
        // Packets half joined under the old mode must not be continued in the new one.
        joiners_.clear();
        for (const streamLayout& s : layouts[mode].streams) joiners_.emplace_back(s.seqModulo);
        counts_.assign(joiners_.size(), {});
        if (programme_) programme_->restart(joiners_.size(), layouts[modeIndex_].trailingStream);
    }
    const modeLayout& layout = layouts[mode];
    // The channels' bytes follow one another, so `at` has to step over a channel even when no
    // stream uses it.
    size_t at = EEX_DATA_CMD_HDR_SIZE + hostWord(body + 16);
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        const size_t length = hostWord(body + 20 + 4 * c);
        if (length == 0) continue;
        if (at + length > packet.clLen) return "channel " + std::to_string(c) + " past the body";
        for (size_t s = 0; s < layout.streams.size(); ++s) {
            if (static_cast<uint32_t>(layout.streams[s].chan) != c) continue;
            const std::string fault = channelPdu(s, body + at, length);
            if (!fault.empty()) return "stream " + std::to_string(s) + ": " + fault;
        }
        at += length;
    }
    return {};
}

std::string exciterAudio::channelPdu(size_t s, const uint8_t* pdu, size_t length) {
    const pciFound found = pciDeinsert(std::vector<uint8_t>(pdu, pdu + length));
    const std::vector<uint8_t>& data = found.data;
    const uint32_t bits = layouts[modeIndex_].streams[s].locatorBits;
    transportPdu t;
    parseTransportPdu(data.data(), data.size(), bits, &t);
    // The last locator is the index of the PDU's last byte: 499 makes 500 bytes. The first parse
    // only finds this length; the second, over exactly these bytes, decides whether a PDU is
    // there.
    const size_t used = t.locators.empty() ? t.control.ancDataLoc + 1u : t.locators.back() + 1u;
    const bool present = used <= data.size() && parseTransportPdu(data.data(), used, bits, &t).empty();
    // Until the stream's first whole frame has been joined, a missing PDU is no fault.
    if (!present) return counts_[s].frames > 0 ? "no audio transport PDU after the stream began" : "";
    psd_.insert(psd_.end(), t.psd.begin(), t.psd.end());
    const std::string joined = joiners_[s].take(t);
    if (!joined.empty()) return joined;
    for (const transportReassembler::frame& f : joiners_[s].frames()) {
        ++counts_[s].frames;
        counts_[s].bytes += f.bytes.size();
    }
    const std::string fault = programme_ ? programme_->take(s, joiners_[s].frames()) : std::string();
    // Only now, as both the counts and the programme read the frames out of the joiner.
    joiners_[s].forgetFrames();
    return fault;
}
