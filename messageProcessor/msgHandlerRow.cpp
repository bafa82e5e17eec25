// The row base and the shared bounded prints of the handler classes.
#include "messageProcessor/msgHandlerRow.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "services/latin1Text.h"

// Copies a handler's row of constants into the fields of its base object, so a derived class
// describes its message with data instead of code. wordRequestHandler adds a request body of one
// stored word. The print helpers test their reads against the message length first, so a short
// message prints fewer lines instead of being read past its end.
rowMsgHandler::rowMsgHandler(traceLevel* level, ErrTrcLog* log, const msgHandlerRow& row)
    : eexMsgHndl_Base(level, log) {
    msgId_ = row.id;
    name_ = row.name;
    reqBodySize_ = row.requestBody;
    respBodySize_ = row.responseBody;
    extraRespSize_ = row.extraResponse;
    sendRecvFlags_ = row.flags;
    needsData_ = row.needsData;
    acceptsLonger_ = row.acceptsLonger;
}

wordRequestHandler::wordRequestHandler(traceLevel* level, ErrTrcLog* log, const msgHandlerRow& row, uint32_t word)
    : rowMsgHandler(level, log, row), word_(word) {}

// Writes exactly 4 bytes and returns the position after them, so the row of such a handler has to
// give a request body of 4.
uint8_t* wordRequestHandler::createMsgSpecific(uint8_t* body) {
    storeHost32(body, word_);
    return body + 4;
}

const uint8_t* wordRequestHandler::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t length) {
    printWordAt(out, " dummy: ", body, length, 0);
    return body + length;
}

bool printWordAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset) {
    // The whole word must fit: offset 4 needs a length of at least 8, and with 7 nothing is
    // printed.
    if (offset + 4 > length) return false;
    out << label << loadHost32(body + offset) << '\n';
    return true;
}

bool printIntAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset) {
    if (offset + 4 > length) return false;
    out << label << static_cast<int32_t>(loadHost32(body + offset)) << '\n';
    return true;
}

void printTextAt(std::ostream& out, const char* label, const uint8_t* body, uint32_t length, uint32_t offset,
                 uint32_t size) {
    // Tested first, since length - offset below is unsigned and would wrap round for an offset
    // past the end.
    if (offset >= length) return;
    const uint32_t room = length - offset < size ? length - offset : size;
    const char* text = reinterpret_cast<const char*>(body + offset);
    out << label << utf8FromLatin1(std::string_view(text, strnlen(text, room))) << '\n';
}

void printMpsStatus(std::ostream& out, const uint8_t* body, uint32_t length, uint32_t offset) {
    static const char* const labels[] = {"Quant ind Rxd Total  :", "Quant ind Rxd Invalid:", "Num PDUs queued:",
                                         "Num PDUs failed:",       "Num Cmds Rxd:",          "Num Resp Rxd:",
                                         "Num Invalid Cmds Rxd:",  "Num eState msgs queued:"};
    if (offset >= length) return;
    out << "\nMPS_STATUS...\n";
    for (const char* label : labels) {
        // A cut-off status still shows its leading counters: a length of 12 with offset 4 prints
        // the first two.
        if (!printWordAt(out, label, body, length, offset)) return;
        offset += 4;
    }
}
