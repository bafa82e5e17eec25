// The service multiplexer's message handlers.
#include "messageProcessor/smxMsgHandlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hdpLib/hdpPacket.h"
#include "messageProcessor/poolPacket.h"
#include "osAbstraction/byteOrder.h"

namespace {

// The status handler prints its answer from fixed offsets in the body. The channel data handler
// turns a packet into a body: the packet is set first, requestSize() fixes the body length from
// it, and createMsgSpecific() copies that many bytes and hands the packet back. The two calls
// share reqBodySize_, so the size has to be asked for before the body is built.
constexpr uint32_t send = MSG_FLAG_SEND, recv = MSG_FLAG_RECV;
constexpr uint32_t commandWord = 123;

// The status answer.
constexpr uint32_t modeText = 16, modeTextSize = 8, carrierText = 24, carrierTextSize = 32;
// The records end at 56 + 11 * 20 = 276, the answer size in the constructor's row, so a
// full-length body holds all eleven.
constexpr uint32_t channelRecords = 56, channelRecordSize = 20, channelCount = 11;

}  // namespace

msg_EEXPX_SMX_MSG_STATUS::msg_EEXPX_SMX_MSG_STATUS(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, {0x02020001, "EEXPX_SMX_MSG_STATUS", 4, 276, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_SMX_MSG_STATUS::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                       uint32_t length) {
    // A short body prints nothing, which keeps the fixed offsets below inside it. The end pointer
    // is returned all the same.
    if (verbosity <= 2 || length < static_cast<uint32_t>(respBodySize_)) return body + length;
    out << " retCode: " << loadHost32(body) << "\n prmryCarrCfg: " << loadHost32(body + 4)
        << "\n currentMode: " << loadHost32(body + 8) << "\n numberActiveChannels: " << loadHost32(body + 12) << '\n';
    printTextAt(out, " currentModeStr: ", body, length, modeText, modeTextSize);
    printTextAt(out, " primaryCarrierCfgStr: ", body, length, carrierText, carrierTextSize);
    static const char* const labels[] = {" channelNumber", " totalSize", " mpsSize", " aasSize"};
    // The count comes from the message itself, so it is capped before it drives the loop: a count
    // of 40 prints 11 records, though the line above still shows 40.
    const uint32_t shown = std::min(loadHost32(body + 12), channelCount);
    char index[8];
    for (uint32_t i = 0; i < shown; ++i) {
        const uint8_t* record = body + channelRecords + i * channelRecordSize;
        snprintf(index, sizeof index, "[%02u]: ", i);
        for (uint32_t field = 0; field < 4; ++field) out << labels[field] << index << loadHost32(record + 4 * field) << '\n';
        // The fifth word of a record holds float bits, so it is copied into a float rather than
        // read as an integer.
        float rate;
        memcpy(&rate, record + 16, sizeof rate);
        out << " channelRate" << index << rate << '\n';
    }
    return body + length;
}

msg_EEXPX_SMX_MSG_CHAN_DATA_RSP::msg_EEXPX_SMX_MSG_CHAN_DATA_RSP(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, {0x02010002, "EEXPX_SMX_MSG_CHAN_DATA_RSP_ID", 0, 0, 0, send, false, false}) {}

int msg_EEXPX_SMX_MSG_CHAN_DATA_RSP::requestSize() {
    // The body never reaches past what the packet's buffer holds.
    if (packet_) reqBodySize_ = static_cast<int>(std::min(packet_->getClLen(), payloadRoom(*packet_)));
    return headerSize_ + reqBodySize_;
}

uint8_t* msg_EEXPX_SMX_MSG_CHAN_DATA_RSP::createMsgSpecific(uint8_t* body) {
    if (!packet_) return body + reqBodySize_;
    if (reqBodySize_ > 0) memcpy(body, packet_->getPayload(), static_cast<size_t>(reqBodySize_));
    // This has to follow the copy, because the payload belongs to the packet being given back.
    returnPacketToPool(packet_, "createMsgSpecific");
    return body + reqBodySize_;
}

void printBitRateConfig(std::ostream& out, const uint8_t* records, uint32_t count) {
    static const char* const labels[] = {" bitRateChan", "     mpsSize", "     aasSize"};
    for (uint32_t i = 0; i < count; ++i) {
        const char label[] = {'[', static_cast<char>('0' + i), ']', ':', ' ', '\0'};
        for (uint32_t field = 0; field < 3; ++field) {
            // Records are 12 bytes apart: field 2 of record 1 is read at 12 + 8 = 20.
            out << labels[field] << label << loadHost32(records + 12 * i + 4 * field) << '\n';
        }
    }
}
