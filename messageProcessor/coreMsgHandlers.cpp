// The core module's message handlers: fixed request words, the INIT image and the prints.
#include "messageProcessor/coreMsgHandlers.h"

#include <cstring>

#include "coreLink/eexStateData.h"
#include "messageProcessor/eexStatePrints.h"
#include "osAbstraction/byteOrder.h"

namespace {

// Builds and prints the core module's messages. Each handler is set up from a constant row; a
// request body is a fixed word, a copy of bytes from the shared eexStateData image, or a few words
// written directly. The print methods turn the same layouts into text and return the position
// behind the body even when it was too short to print. Handlers that use the image hold a pointer
// to it, so a request carries the image as it stands when its body is created, and INIT also
// writes into it.
constexpr uint32_t send = MSG_FLAG_SEND, recv = MSG_FLAG_RECV;
// These words become the 4-byte request bodies of the wordRequestHandler types; the constructors
// below pair each with its row.
constexpr uint32_t strobeWord = 123456, closeWord = 123456, statusWord = 123456, stateWord = 909;

constexpr msgHandlerRow strobeRow{0x01010001, "EEXPX_CORE_MSG_STROBE", 4, 0, 0, send, true, false};
// The third number is the request body size. createMsgSpecific copies eexImage::size bytes into
// that room, so the two must stay equal.
constexpr msgHandlerRow initRow{0x01010002, "EEXPX_CORE_MSG_INIT", 852, 0, 0, send, false, false};
constexpr msgHandlerRow estateRow{0x01010004, "EEXPX_CORE_MSG_ESTATE_UPDATE", 48, 0, 0, send | recv, false, false};
constexpr msgHandlerRow closeRow{0x01010005, "EEXPX_CORE_MSG_CLOSE", 4, 0, 0, send, false, false};
// Neither flag is set, so createRequest refuses this type with REQ_NOT_SENDABLE and the console's
// handler table leaves it out.
constexpr msgHandlerRow serviceModeRow{0x01020001, "EEXPX_CORE_MSG_SERVICE_MODE_ID", 0, 0, 0, 0, false, false};
constexpr msgHandlerRow statusRow{0x01020002, "EEXPX_CORE_MSG_STATUS_ID", 0, 0, 0, send | recv, false, false};
constexpr msgHandlerRow logLevelRow{0x01020003, "EEXPX_CORE_MSG_SET_LOG_LVL_ID", 12, 4, 0, send | recv, false, false};
constexpr msgHandlerRow embStatusRow{0x01020004, "EEXPX_CORE_MSG_EMB_EXP_STATUS", 4, 0, 0, send | recv, false, false};
// The answer is a 4-byte return code followed by a whole state image: 4 + 852 = 856, with 852
// being the body size in initRow.
constexpr msgHandlerRow embStateRow{0x01020005, "EEXPX_CORE_MSG_EMB_EXP_STATE_ID", 4, 856, 0, send, false, false};
constexpr msgHandlerRow gpsRow{0x01020006, "EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID", 28, 4, 0, send | recv, false, false};
constexpr msgHandlerRow dummyRow{0x7F0100FF, "EEXPX_DUMMY_RESP_ID", 4, 0, 0, recv, false, false};

// What the core expects at the end of the station information part and as the analog source.
constexpr uint8_t sisFixed[14] = {0x00, 0x07, 0x04, 0x04, 0x00, 0x01, 0x03, 0x00, 0x08, 0x01, 0x47, 0x47, 0x00, 0x01};
constexpr uint32_t analogSource = 4;

// The 28 bytes of the ALFN and GPS request: coreState from the ALFN time to its end.
constexpr uint32_t gpsRequestFrom = eexImage::alfnTime;
// Counted from the start of the request, not of coreState, because printRequest uses it as an
// index into the message body.
constexpr uint32_t gpsLockAt = eexImage::gpsLocked - gpsRequestFrom;
// gpsRow fixes the request at 28 bytes and createMsgSpecific copies that many, so a change to the
// coreState layout must stop the build here instead of silently shifting the fields.
static_assert(eexImage::coreStateSize - gpsRequestFrom == 28, "the request is the tail of coreState");

// Takes no length, so the caller must first have checked that a full eexImage::size bytes are
// there. The block count comes from the local state, even when the image was received in an
// answer.
void printStateImage(std::ostream& out, const uint8_t* image, int32_t scheduleBlocks) {
    printCoreState(out, image + eexImage::core);
    printSmxState(out, image + eexImage::smx);
    printSisState(out, image + eexImage::sis, scheduleBlocks);
    printMpsState(out, image + eexImage::mps);
}

}  // namespace

msg_EEXPX_CORE_MSG_STROBE::msg_EEXPX_CORE_MSG_STROBE(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, strobeRow, strobeWord) {}

msg_EEXPX_CORE_MSG_INIT::msg_EEXPX_CORE_MSG_INIT(traceLevel* level, ErrTrcLog* log, eexStateData* state)
    : rowMsgHandler(level, log, initRow), state_(state) {}

// The fixed values go into the shared image before the copy, so the message holds them whatever
// was there before. They also stay in the image for the requests built from it later.
uint8_t* msg_EEXPX_CORE_MSG_INIT::createMsgSpecific(uint8_t* body) {
    storeHost32(state_->image + eexImage::analogSrcCfg, analogSource);
    memcpy(state_->image + eexImage::sisFixedBytes, sisFixed, sizeof sisFixed);
    memcpy(body, state_->image, eexImage::size);
    return body + eexImage::size;
}

// Verbosity is not looked at because printMsgExchange calls printRequest only above 2. A body
// shorter than the image prints nothing, but is still stepped over.
const uint8_t* msg_EEXPX_CORE_MSG_INIT::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t length) {
    if (length >= eexImage::size) printStateImage(out, body, state_->scheduleBlocks);
    return body + length;
}

msg_EEXPX_CORE_MSG_ESTATE_UPDATE::msg_EEXPX_CORE_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log,
                                                                   eexStateData* state)
    : rowMsgHandler(level, log, estateRow), state_(state) {}

// Copies just the coreState part of the image, as it is now; the rest of the image reaches the
// core through INIT.
uint8_t* msg_EEXPX_CORE_MSG_ESTATE_UPDATE::createMsgSpecific(uint8_t* body) {
    memcpy(body, state_->image + eexImage::core, eexImage::coreStateSize);
    return body + eexImage::coreStateSize;
}

const uint8_t* msg_EEXPX_CORE_MSG_ESTATE_UPDATE::printRequest(std::ostream& out, const uint8_t* body, int,
                                                              uint32_t length) {
    if (length >= eexImage::coreStateSize) printCoreState(out, body);
    return body + length;
}

const uint8_t* msg_EEXPX_CORE_MSG_ESTATE_UPDATE::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                               uint32_t length) {
    // The verbosity test is needed here, unlike in printRequest, because printMsgExchange calls
    // printResponse at every verbosity.
    if (verbosity > 2 && length >= eexImage::coreStateSize) printCoreState(out, body);
    return body + length;
}

msg_EEXPX_CORE_MSG_CLOSE::msg_EEXPX_CORE_MSG_CLOSE(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, closeRow, closeWord) {
    // createRequest reads this after it has written the headers and then zeroes the core handle,
    // so later requests other than INIT end with REQ_NO_CORE.
    closesCore_ = true;
}

msg_EEXPX_CORE_MSG_SERVICE_MODE::msg_EEXPX_CORE_MSG_SERVICE_MODE(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, serviceModeRow) {}

msg_EEXPX_CORE_MSG_STATUS::msg_EEXPX_CORE_MSG_STATUS(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, statusRow) {}

const uint8_t* msg_EEXPX_CORE_MSG_STATUS::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t length) {
    printWordAt(out, " dummy: ", body, length, 0);
    return body + length;
}

const uint8_t* msg_EEXPX_CORE_MSG_STATUS::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                        uint32_t length) {
    // The return code takes bytes 0 to 3 and the status word bytes 4 to 7, so the second part
    // needs a length of at least 8.
    if (verbosity > 2 && printWordAt(out, " retCode: ", body, length, 0) && length >= 8) {
        out << "\nCORE_STATUS...\n";
        printWordAt(out, "dummy: ", body, length, 4);
    }
    return body + length;
}

msg_EEXPX_CORE_MSG_SET_LOG_LVL::msg_EEXPX_CORE_MSG_SET_LOG_LVL(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, logLevelRow) {}

// Three host-order words fill the 12 bytes that logLevelRow gives as the body size; a further word
// needs a larger row.
uint8_t* msg_EEXPX_CORE_MSG_SET_LOG_LVL::createMsgSpecific(uint8_t* body) {
    storeHost32(body, 8);      // displayLvl
    storeHost32(body + 4, 2);  // fileLvl
    storeHost32(body + 8, 0);  // exclusive
    return body + 12;
}

const uint8_t* msg_EEXPX_CORE_MSG_SET_LOG_LVL::printRequest(std::ostream& out, const uint8_t* body, int,
                                                            uint32_t length) {
    // The chain stops at the first word that cannot be printed, so a cut-off body shows only its
    // leading fields.
    if (printWordAt(out, " displayLvl: ", body, length, 0) && printWordAt(out, "    fileLvl: ", body, length, 4) &&
        length > 8) {
        out << "  exclusive: " << static_cast<char>(body[8]) << '\n';
    }
    return body + length;
}

const uint8_t* msg_EEXPX_CORE_MSG_SET_LOG_LVL::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                             uint32_t length) {
    if (verbosity > 2) printWordAt(out, " retCode: ", body, length, 0);
    return body + length;
}

msg_EEXPX_CORE_MSG_EMB_EXP_STATUS::msg_EEXPX_CORE_MSG_EMB_EXP_STATUS(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, embStatusRow, statusWord) {}

const uint8_t* msg_EEXPX_CORE_MSG_EMB_EXP_STATUS::printResponse(std::ostream& out, const uint8_t* body,
                                                                int verbosity, uint32_t length) {
    // Return code, core status, SMX status, the 8 MPS counters, MPS data: as far as the message goes.
    if (verbosity <= 2 || !printWordAt(out, "return Code: ", body, length, 0)) return body + length;
    if (length >= 8) {
        out << "\nCORE_STATUS...\n";
        printWordAt(out, "dummy: ", body, length, 4);
    }
    if (length >= 12) {
        out << "\nSMX_STATUS...\n";
        printWordAt(out, "dummy: ", body, length, 8);
    }
    // The counters start at byte 12, behind three words. Eight of 4 bytes end at 12 + 32 = 44,
    // which is where the MPS data word is read, hence the 48 below. The length is passed along
    // because an answer may end among the counters.
    printMpsStatus(out, body, length, 12);
    if (length >= 48) {
        out << "\nMPS_DATA...\n";
        printWordAt(out, "dummy: ", body, length, 44);
    }
    return body + length;
}

msg_EEXPX_CORE_MSG_EMB_EXP_STATE::msg_EEXPX_CORE_MSG_EMB_EXP_STATE(traceLevel* level, ErrTrcLog* log,
                                                                   eexStateData* state)
    : wordRequestHandler(level, log, embStateRow, stateWord), state_(state) {}

const uint8_t* msg_EEXPX_CORE_MSG_EMB_EXP_STATE::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                               uint32_t length) {
    // The image starts behind the 4-byte return code. It is only printed: the local state image is
    // not updated from the answer.
    if (verbosity > 2 && printWordAt(out, " retCode: ", body, length, 0) && length >= 4 + eexImage::size) {
        printStateImage(out, body + 4, state_->scheduleBlocks);
    }
    return body + length;
}

msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED::msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED(traceLevel* level, ErrTrcLog* log,
                                                                       eexStateData* state)
    : rowMsgHandler(level, log, gpsRow), state_(state) {}

uint8_t* msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED::createMsgSpecific(uint8_t* body) {
    const uint32_t size = static_cast<uint32_t>(reqBodySize_);
    // The offset counts from the start of the image, so it reaches the tail of coreState only
    // while coreState stands first in the image.
    memcpy(body, state_->image + gpsRequestFrom, size);
    return body + size;
}

const uint8_t* msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED::printRequest(std::ostream& out, const uint8_t* body, int,
                                                                uint32_t length) {
    // One check covers all reads below: the five time words in bytes 0 to 19 and the lock byte
    // behind them.
    if (length < static_cast<uint32_t>(reqBodySize_)) return body + length;
    out << "alfnTime:";
    for (uint32_t i = 0; i < 5; ++i) out << ' ' << loadHost32(body + 4 * i);
    out << "\n GPS Locked: " << static_cast<char>(body[gpsLockAt]) << '\n';
    return body + length;
}

const uint8_t* msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED::printResponse(std::ostream& out, const uint8_t* body,
                                                                 int verbosity, uint32_t length) {
    if (verbosity > 2) printWordAt(out, " retCode: ", body, length, 0);
    return body + length;
}

// The row has the receive flag alone, so createRequest turns this type away before any buffer is
// taken.
msg_EEXPX_DUMMY_RESP::msg_EEXPX_DUMMY_RESP(traceLevel* level, ErrTrcLog* log) : rowMsgHandler(level, log, dummyRow) {}

const uint8_t* msg_EEXPX_DUMMY_RESP::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                   uint32_t length) {
    if (verbosity > 2) printWordAt(out, " dummy: ", body, length, 0);
    return body + length;
}
