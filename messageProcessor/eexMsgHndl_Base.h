// The base of the message handlers: one object per core message type, holding its id,
// body sizes, direction, names, dirty mark and statistics, with the checks and banners
// around the printing of one message and the console's statistics row.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "services/timeStamp.h"
#include "services/trace.h"

class ErrTrcLog;
class eexMsgHndl_Base;

// Per-type counts of what was sent and received, and the last error recorded.
struct msgHandlerStats {
    uint32_t SendQuant = 0;  // requests built
    uint32_t RecvQuant = 0;  // response messages evaluated
    uint32_t ErrorQty = 0;
    uint32_t LastErrNum = 0;
    std::string LastErrMsg;
    timeStamp LastMsgTime{};
    timeStamp LastErrTime{};
    eexMsgHndl_Base* owner = nullptr;
};

// Results of checkMsg.
enum : int {
    MSG_CHECK_OK = 0,
    MSG_CHECK_BAD_ID = 1,
    MSG_CHECK_BAD_LENGTH = 2,
    MSG_CHECK_BAD_KIND = 3,
};

// Kinds of a message that checkMsg is asked about.
enum : int {
    MSG_KIND_REQUEST = 1,
    MSG_KIND_RESPONSE = 2,
};

// Send/receive flags.
enum : uint32_t {
    MSG_FLAG_SEND = 1u,  // may be sent to the core
    MSG_FLAG_RECV = 2u,  // the core sends it
};

class eexMsgHndl_Base {
public:
    static constexpr int headerSize = 32;  // IO header, message header and CL header of a request

    eexMsgHndl_Base(traceLevel* level, ErrTrcLog* log);
    virtual ~eexMsgHndl_Base() = default;
    eexMsgHndl_Base(const eexMsgHndl_Base&) = delete;
    eexMsgHndl_Base& operator=(const eexMsgHndl_Base&) = delete;

    // Writes the request body from the handler's data; returns the position behind it.
    virtual uint8_t* createMsgSpecific(uint8_t* body);
    virtual const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length);
    // Prints above verbosity 2; the types that keep answers store them whatever the verbosity.
    virtual const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length);
    virtual int requestSize();
    virtual int responseSize();

    bool closesCore() const { return closesCore_; }
    int requestBodySize() const { return reqBodySize_; }
    int responseBodySize() const { return respBodySize_; }
    int extraResponseSize() const { return extraRespSize_; }
    const char* msgHandlerName() const { return name_.c_str(); }
    const std::string& msgHandlerNameString() const { return name_; }
    const std::string& quickName() const { return quickName_; }
    uint32_t quickRefId() const { return quickRefId_; }
    uint32_t msgId() const { return msgId_; }
    bool hasMsgData() const { return !needsData_; }
    uint32_t sendRecvFlags() const { return sendRecvFlags_; }
    bool acceptsLongerBody() const { return acceptsLonger_; }
    bool dirty() const { return dirtyFlag_; }
    const msgHandlerStats& stats() const { return stats_; }
    uint32_t msgHandlerLastError() const { return stats_.LastErrNum; }

    // Copies length bytes of source to body, or without source builds the body itself.
    uint8_t* createMsgFromData(uint8_t* body, const uint8_t* source, uint32_t length);
    int checkMsg(uint32_t id, uint32_t length, std::ostream& out, int kind, int verbosity) const;
    const uint8_t* printMsgExchange(std::ostream& out, int* result, const uint8_t* body, uint32_t id,
                                    uint32_t length, int kind, int verbosity);

    void countMsgEventTimed();  // a request was built
    void countMsgEvent();       // a response message was evaluated
    void recordMsgError(uint32_t number, const char* text);

    static void printHandlerStatsHeader(std::ostream& out);
    void printHandlerStats(std::ostream& out) const;

    // The processor's registration and dirty list.
    void setQuickName(const std::string& name) { quickName_ = name; }
    void setQuickRefId(uint32_t number) { quickRefId_ = number; }
    void setDirty(bool value) { dirtyFlag_ = value; }

protected:
    traceLevel* traceLevel_;
    ErrTrcLog* log_;
    msgHandlerStats stats_;
    bool dirtyFlag_ = false;
    bool closesCore_ = false;
    std::string quickName_;
    bool needsData_ = false;
    bool acceptsLonger_ = false;
    uint32_t quickRefId_ = 0;
    int headerSize_ = headerSize;
    int respBodySize_ = 0;
    int extraRespSize_ = 0;
    uint32_t sendRecvFlags_ = 0;
    std::string name_;
    uint32_t msgId_ = 0;
    int reqBodySize_ = 0;
};
