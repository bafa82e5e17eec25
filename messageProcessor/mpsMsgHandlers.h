// The handlers of the main programme service's messages: programme service data, the
// audio messages, its state update and its commands. Bodies are in host order.
#pragma once

#include "messageProcessor/msgHandlerRow.h"

class hdpPacket;
struct eexStateData;

// An ID3 PSD message built from a packet of the data link manager's pool: a length word and
// the packet's data; the packet goes back to the pool once built or refused.
class msg_EEXPX_MPS_MSG_ID3_PSD : public rowMsgHandler {
public:
    static constexpr int maxBody = 1028;  // the most the core takes

    msg_EEXPX_MPS_MSG_ID3_PSD(traceLevel* level, ErrTrcLog* log);
    // Hands the handler a packet; the handler owns it until it gives it back to the pool.
    void setPsdPacket(hdpPacket* packet) { packet_ = packet; }
    hdpPacket* psdPacket() const { return packet_; }
    int requestSize() override;  // 0 for a packet it refuses
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream&, const uint8_t* body, int, uint32_t length) override {
        return body + length;
    }

private:
    bool sizeFromPacket();  // false when the packet was refused (and given back)

    hdpPacket* packet_ = nullptr;
    int32_t payloadLength_ = 0;
};

// The PSD types whose data the caller brings.
class callerPsdHandler : public rowMsgHandler {
public:
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

protected:
    using rowMsgHandler::rowMsgHandler;
};

class msg_EEXPX_MPS_MSG_XML_PSD : public callerPsdHandler {
public:
    msg_EEXPX_MPS_MSG_XML_PSD(traceLevel* level, ErrTrcLog* log);
};

class msg_EEXPX_MPS_MSG_DEF_PSD : public callerPsdHandler {
public:
    msg_EEXPX_MPS_MSG_DEF_PSD(traceLevel* level, ErrTrcLog* log);
};

// An audio message: the 32-byte header, then 16-bit samples, 4 bytes a stereo pair.
class audioMsgHandler : public rowMsgHandler {
public:
    static constexpr uint32_t headerBytes = 32;

    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

protected:
    using rowMsgHandler::rowMsgHandler;

private:
    void printAudio(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) const;
};

#define QM_AUDIO_HANDLER(name)                            \
    class name : public audioMsgHandler {                 \
    public:                                               \
        name(traceLevel* level, ErrTrcLog* log);          \
    }
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_ANLG_PCM);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_DIG_PCM);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_BOTH_PCM);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQ);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQ);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQ);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQC);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQC);
QM_AUDIO_HANDLER(msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQC);
#undef QM_AUDIO_HANDLER

class msg_EEXPX_MPS_MSG_ESTATE_UPDATE : public rowMsgHandler {
public:
    msg_EEXPX_MPS_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// Programme type and processing information, 16 bits each, from mpsState.
class msg_EEXPX_MPS_MSG_SET_INFO : public rowMsgHandler {
public:
    msg_EEXPX_MPS_MSG_SET_INFO(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

private:
    eexStateData* state_;
};

class msg_EEXPX_MPS_MSG_GET_INFO : public wordRequestHandler {
public:
    msg_EEXPX_MPS_MSG_GET_INFO(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// Its answer carries the codec's version text and a return code.
class msg_EEXPX_MPS_MSG_STATUS : public wordRequestHandler {
public:
    static constexpr uint32_t versionBytes = 1296;

    msg_EEXPX_MPS_MSG_STATUS(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_MPS_MSG_REINIT_RUQ : public wordRequestHandler {
public:
    msg_EEXPX_MPS_MSG_REINIT_RUQ(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// The channel modes of the core and enhanced streams, from mpsState.
class msg_EEXPX_MPS_MSG_CHANMODE : public rowMsgHandler {
public:
    msg_EEXPX_MPS_MSG_CHANMODE(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream&, const uint8_t* body, int, uint32_t length) override {
        return body + length;
    }
    const uint8_t* printResponse(std::ostream&, const uint8_t* body, int, uint32_t length) override {
        return body + length;
    }

private:
    eexStateData* state_;
};
