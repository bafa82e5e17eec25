// What every handler class fixes about its message type, as one row of data, and the base
// that takes it; with the small bounded reads and prints that many handler classes share.
#pragma once

#include <cstdint>
#include <ostream>

#include "messageProcessor/eexMsgHndl_Base.h"

struct msgHandlerRow {
    uint32_t id;
    const char* name;
    int requestBody;
    int responseBody;
    int extraResponse;
    uint32_t flags;  // MSG_FLAG_SEND, MSG_FLAG_RECV
    bool needsData;
    bool acceptsLonger;
};

class rowMsgHandler : public eexMsgHndl_Base {
protected:
    rowMsgHandler(traceLevel* level, ErrTrcLog* log, const msgHandlerRow& row);
};

// A request of one fixed word whose request print shows it as " dummy: ".
class wordRequestHandler : public rowMsgHandler {
public:
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

protected:
    wordRequestHandler(traceLevel* level, ErrTrcLog* log, const msgHandlerRow& row, uint32_t word);

private:
    uint32_t word_;
};

// Prints label and the message's word at offset as unsigned, when the message holds it;
// whether it did.
bool printWordAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset);
// The same as a signed value.
bool printIntAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset);
// Prints label and the text of a field of size bytes, up to its first NUL and never past the
// field or the message.
void printTextAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset,
                 uint32_t size);
// The eight counters of the main programme service's status, when the message holds them
// from offset on.
void printMpsStatus(std::ostream& out, const uint8_t* body, uint32_t length, uint32_t offset);
