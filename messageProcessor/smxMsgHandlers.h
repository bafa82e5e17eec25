// The handlers of the service multiplexer's messages: its status, the channel data
// response built from a link packet, and six placeholders that have no id, sizes or flags
// of their own. The bit-rate configuration print serves the console.
#pragma once

#include <cstdint>
#include <ostream>

#include "messageProcessor/msgHandlerRow.h"

class hdpPacket;

class msg_EEXPX_SMX_MSG_STATUS : public wordRequestHandler {
public:
    msg_EEXPX_SMX_MSG_STATUS(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// Carries the payload of a packet of the data link manager's pool as its body; the packet
// goes back to the pool once the body is built.
class msg_EEXPX_SMX_MSG_CHAN_DATA_RSP : public rowMsgHandler {
public:
    msg_EEXPX_SMX_MSG_CHAN_DATA_RSP(traceLevel* level, ErrTrcLog* log);
    void setPacket(hdpPacket* packet) { packet_ = packet; }
    hdpPacket* packet() const { return packet_; }
    int requestSize() override;
    uint8_t* createMsgSpecific(uint8_t* body) override;

private:
    hdpPacket* packet_ = nullptr;
};

#define QM_SMX_PLACEHOLDER(name)                    \
    class name : public eexMsgHndl_Base {           \
    public:                                         \
        using eexMsgHndl_Base::eexMsgHndl_Base;     \
    }
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_CHAN_DATA_IND);
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_ESTATE_UPDATE);
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_SET_BUFFER);
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_GET_BUFFER);
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_SET_BIT_RATE_CFG);
QM_SMX_PLACEHOLDER(msg_EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK);
#undef QM_SMX_PLACEHOLDER

// count records of {bit rate, MPS size, AAS size} (u32, host order), three lines each.
void printBitRateConfig(std::ostream& out, const uint8_t* records, uint32_t count);
