// The station information service's message handlers.
#include "messageProcessor/sisMsgHandlers.h"

#include <algorithm>
#include <cstring>

#include "coreLink/eexStateData.h"
#include "messageProcessor/eexStatePrints.h"
#include "messageProcessor/msgHandlerNames.h"
#include "osAbstraction/byteOrder.h"

namespace {

// Builds and prints the messages that read and set station information, the schedule and service
// information, and that push the whole station information state. Set and update requests are
// filled from the shared eexStateData when createMsgSpecific runs, so they carry the settings of
// that moment; two of them also write derived values back into it. Get and status requests send
// one fixed word, and their answers start with a return code that is printed before the data
// behind it. Response details appear only above verbosity 2, while the set requests print at any
// verbosity. Print methods return the end of the body whether or not they printed.
constexpr uint32_t send = MSG_FLAG_SEND, recv = MSG_FLAG_RECV;
// The whole 4-byte body of the get and status requests, written by wordRequestHandler.
constexpr uint32_t commandWord = 123;
// Given as extra response room by the state update and by the station info and schedule sets; 688
// - 668 leaves 20 bytes besides that body.
constexpr int roomForSisUpdate = 688;  // one further message with a 668-byte body
// Together with the 4-byte block count this has to match the 196-byte request body of the schedule
// set, so it must come to 192.
constexpr uint32_t scheduleBytes = eexImage::scheduleBlocksMax * eexImage::scheduleEntrySize;

void printStationInfo(std::ostream& out, const uint8_t* body, uint32_t length) {
    using namespace sisStationInfo;
    // All or nothing: the loads below use fixed offsets without a check of their own, so this one
    // test covers them all.
    if (length < size) return;
    // The sizes passed here are the field widths, so a text that fills its field without a NUL
    // still ends at the field's edge.
    printTextAt(out, "countryCode: ", body, length, countryCode, 3);
    out << "fccId: " << loadHost32(body + fccId) << '\n';
    printTextAt(out, "stnNameShort.name: ", body, length, stnNameShort, 8);
    out << "callSignStd.appendInfo: " << static_cast<int32_t>(loadHost32(body + callSignAppendInfo)) << '\n';
    printTextAt(out, "unvStnNameShort.name: ", body, length, unvName, 16);
    // The append info is a single byte here but a 4-byte word for the standard call sign; the cast
    // to int makes it print as a number, not as a character.
    out << "unvStnNameShort.appendInfo: " << static_cast<int>(body[unvAppendInfo]) << '\n'
        << "unvStnNameShort.encode: " << static_cast<int32_t>(loadHost32(body + unvEncode)) << '\n';
    printTextAt(out, "sloganStd: ", body, length, sloganStd, sloganStdSize);
    printTextAt(out, "stnNameLong.name: ", body, length, longName, 100);
    out << "stnNameLong.encode: " << static_cast<int32_t>(loadHost32(body + longNameEncode)) << '\n';
    printTextAt(out, "stationMsg.msg: ", body, length, msg, 196);
    out << "stationMsg.priority: " << static_cast<int>(body[msgPriority]) << '\n'
        << "stationMsg.encode: " << static_cast<int32_t>(loadHost32(body + msgEncode)) << '\n';
}

void printRetAndErrCode(std::ostream& out, const uint8_t* body, uint32_t length) {
    // A body of 4 to 7 bytes shows the return code alone; the error code needs 8.
    if (!printWordAt(out, " retCode: ", body, length, 0) || length < 8) return;
    // Read as signed, so a negative code falls outside the name table: 1 prints " (Unv Std Slogan
    // Sched)", while -1 prints " (Invalid error code)".
    const int32_t code = static_cast<int32_t>(loadHost32(body + 4));
    out << " errCode: " << code << sisErrorName(code) << '\n';
}

// numBlocks and the blocks that the message holds.
void printSchedule(std::ostream& out, const uint8_t* body, uint32_t length) {
    // Passing this test proves that length is at least 4, which keeps the unsigned length - 4
    // below from wrapping.
    if (!printWordAt(out, " numBlocks: ", body, length, 0)) return;
    const uint32_t held = (length - 4) / eexImage::scheduleEntrySize;
    // The count comes from the message and may exceed what it holds; if the body has room for 8
    // entries, a count of 1000 prints 8.
    printScheduleBlocks(out, body + 4, std::min(loadHost32(body), held));
}

}  // namespace

// Flagged for sending only, unlike the other messages here, though the row still gives a 4-byte
// response body.
msg_EEXPX_SIS_MSG_ESTATE_UPDATE::msg_EEXPX_SIS_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log,
                                                                 eexStateData* state)
    : sisStateHandler(level, log, {0x03010001, "EEXPX_SIS_MSG_ESTATE_UPDATE", 668, 4, roomForSisUpdate, send, false,
                                   false},
                      state) {}

uint8_t* msg_EEXPX_SIS_MSG_ESTATE_UPDATE::createMsgSpecific(uint8_t* body) {
    // The state block goes out exactly as it lies in the image, so its layout there is the message
    // layout and its size has to match the 668 bytes in the row.
    memcpy(body, state_->image + eexImage::sis, eexImage::sisStateSize);
    return body + eexImage::sisStateSize;
}

const uint8_t* msg_EEXPX_SIS_MSG_ESTATE_UPDATE::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                              uint32_t length) {
    if (verbosity <= 2) return body + length;
    // The state is printed only if the body is long enough to hold it, and the number of schedule
    // blocks comes from state_, not from the body.
    if (length >= eexImage::sisStateSize) printSisState(out, body, state_->scheduleBlocks);
    out << "  --->>> should the data be copied to the active configuration ? <<<---\n";
    return body + length;
}

msg_EEXPX_SIS_MSG_GET_STATION_INFO::msg_EEXPX_SIS_MSG_GET_STATION_INFO(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log,
                         {0x03020001, "EEXPX_SIS_MSG_GET_STATION_INFO", 4, 420, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_SIS_MSG_GET_STATION_INFO::printResponse(std::ostream& out, const uint8_t* body,
                                                                 int verbosity, uint32_t length) {
    // The return code must have been printed first, which guarantees the 4 bytes taken off here: a
    // 420-byte answer leaves 416 for the station info.
    if (verbosity > 2 && printWordAt(out, "     retCode: ", body, length, 0)) printStationInfo(out, body + 4, length - 4);
    return body + length;
}

msg_EEXPX_SIS_MSG_SET_STATION_INFO::msg_EEXPX_SIS_MSG_SET_STATION_INFO(traceLevel* level, ErrTrcLog* log,
                                                                       eexStateData* state)
    : sisStateHandler(level, log,
                      {0x03020002, "EEXPX_SIS_MSG_SET_STATION_INFO", 416, 8, roomForSisUpdate, send | recv, false,
                       false},
                      state) {}

// Gathers fields scattered over the image into the message's own layout. It also changes the
// shared image, since the enable flag is worked out and stored there before it is copied into the
// body.
uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_INFO::createMsgSpecific(uint8_t* body) {
    using namespace eexImage;
    namespace info = sisStationInfo;
    uint8_t* image = state_->image;
    // The core shows the universal names when either is given. The encodings are 0 in the
    // image already, whatever their items hold (eexProc::readTextEncoding).
    image[sloganEnableStdUnv] = (image[sloganName] != 0 || image[unvStnNameShortName] != 0) ? 1 : 0;

    memcpy(body + info::countryCode, image + countryCode, 3);
    // Words are copied byte for byte without conversion; the prints read them with loadHost32, so
    // the image has to hold them in host order.
    memcpy(body + info::fccId, image + fccId, 4);
    memcpy(body + info::callSignAppendInfo, image + stnNameShortAppendInfo, 4);
    memcpy(body + info::stnNameShort, image + stnNameShortName, 8);
    body[info::unvAppendInfo] = image[unvStnNameShortAppendInfo];
    memcpy(body + info::unvEncode, image + unvStnNameShortEncode, 4);
    memcpy(body + info::unvName, image + unvStnNameShortName, 16);
    body[info::sloganEnable] = image[sloganEnableStdUnv];
    memcpy(body + info::longNameEncode, image + sloganEncode, 4);
    // The names cross over here: the message's long name is filled from the image's sloganName,
    // and its sloganStd further down from the image's stnNameLong. Go by the offsets when changing
    // either.
    memcpy(body + info::longName, image + sloganName, 100);
    body[info::msgPriority] = image[stationMsgPriority];
    memcpy(body + info::msgEncode, image + stationMsgEncode, 4);
    memcpy(body + info::msg, image + stationMsgMsg, 196);
    // Uses the same size constant as printStationInfo, so the copy and the print agree on the
    // field's width.
    memcpy(body + info::sloganStd, image + stnNameLong, info::sloganStdSize);
    // The end is fixed by the layout, however short the texts are.
    return body + info::size;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_INFO::printRequest(std::ostream& out, const uint8_t* body, int,
                                                                uint32_t length) {
    printStationInfo(out, body, length);
    return body + length;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_INFO::printResponse(std::ostream& out, const uint8_t* body,
                                                                 int verbosity, uint32_t length) {
    if (verbosity > 2) printRetAndErrCode(out, body, length);
    return body + length;
}

// The 200-byte answer is a return code, a block count and 192 bytes of blocks.
msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE::msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log,
                         {0x03020003, "EEXPX_SIS_MSG_GET_PL_SCHEDULE", 4, 200, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE::printResponse(std::ostream& out, const uint8_t* body,
                                                                int verbosity, uint32_t length) {
    // Skips the return code so that printSchedule finds the block count at the start, as it does
    // in the set request.
    if (verbosity > 2 && printWordAt(out, "   retCode: ", body, length, 0)) printSchedule(out, body + 4, length - 4);
    return body + length;
}

msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE::msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE(traceLevel* level, ErrTrcLog* log,
                                                                     eexStateData* state)
    : sisStateHandler(level, log,
                      {0x03020004, "EEXPX_SIS_MSG_SET_PL_SCHEDULE", 196, 8, roomForSisUpdate, send | recv, false,
                       false},
                      state) {}

// Sends the full block area whatever the count is, so the length stays at 196 bytes and the count
// word alone tells how many blocks are in use.
uint8_t* msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE::createMsgSpecific(uint8_t* body) {
    storeHost32(body, static_cast<uint32_t>(state_->scheduleBlocks));
    memcpy(body + 4, state_->image + eexImage::schedule, scheduleBytes);
    return body + 4 + scheduleBytes;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE::printRequest(std::ostream& out, const uint8_t* body, int,
                                                               uint32_t length) {
    printSchedule(out, body, length);
    return body + length;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                                uint32_t length) {
    if (verbosity > 2) printRetAndErrCode(out, body, length);
    return body + length;
}

// The 436-byte answer is a return code followed by the 432 bytes that the matching set request
// sends.
msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO::msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO(traceLevel* level,
                                                                                               ErrTrcLog* log)
    : wordRequestHandler(
          level, log,
          {0x03020005, "EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO", 4, 436, 0, send | recv, false, false},
          commandWord) {}

const uint8_t* msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO::printResponse(std::ostream& out, const uint8_t* body,
                                                                             int verbosity, uint32_t length) {
    // The service info is printed only when it is complete; a shorter answer shows just its return
    // code.
    if (verbosity > 2 && printWordAt(out, " retCode: ", body, length, 0) && length >= 4 + eexServiceInfo::size) {
        printServiceInfo(out, body + 4);
    }
    return body + length;
}

// The 4-byte answer has no error code, and no room is asked for a further message, unlike the
// other two sets.
msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO::msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO(traceLevel* level,
                                                                                               ErrTrcLog* log,
                                                                                               eexStateData* state)
    : sisStateHandler(level, log,
                      {0x03020006, "EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO", 432, 4, 0, send | recv, false,
                       false},
                      state) {}

// Refreshes the programme type and processing information in the shared service info from the
// image, then sends the whole block. The two copies must come before the last one, or the message
// would carry their previous values; the refreshed values stay in state_ afterwards.
uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO::createMsgSpecific(uint8_t* body) {
    uint8_t* info = state_->serviceInfo;
    memcpy(info + eexServiceInfo::mpsProgType, state_->image + eexImage::stationInfoProgType, 4);
    memcpy(info + eexServiceInfo::mpsProcessingInfo, state_->image + eexImage::stationInfoProcessingInfo, 4);
    memcpy(body, info, eexServiceInfo::size);
    return body + eexServiceInfo::size;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO::printRequest(std::ostream& out, const uint8_t* body,
                                                                            int, uint32_t length) {
    if (length >= eexServiceInfo::size) printServiceInfo(out, body);
    return body + length;
}

const uint8_t* msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO::printResponse(std::ostream& out, const uint8_t* body,
                                                                             int verbosity, uint32_t length) {
    if (verbosity > 2) printWordAt(out, " retCode: ", body, length, 0);
    return body + length;
}

msg_EEXPX_SIS_MSG_STATUS::msg_EEXPX_SIS_MSG_STATUS(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, {0x03020008, "EEXPX_SIS_MSG_STATUS", 4, 40, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_SIS_MSG_STATUS::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                       uint32_t length) {
    // The whole body is passed with offset 4, not a shifted pointer, so the eight counters are
    // read from bytes 4 to 35. The helper is shared with the main programme service, so its
    // MPS_STATUS heading appears here too.
    if (verbosity > 2 && printWordAt(out, " retCode: ", body, length, 0)) printMpsStatus(out, body, length, 4);
    return body + length;
}
