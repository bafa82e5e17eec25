// The handler base: defaults, checks, banners, statistics.
#include "messageProcessor/eexMsgHndl_Base.h"

#include <algorithm>
#include <cstdio>

#include "services/dateTime.h"
#include "services/errTrcLog.h"

namespace {
// Gives every handler its default behaviour and the steps shared by all types. Building goes
// through createMsgFromData, which copies the caller's bytes or falls back on the virtual
// createMsgSpecific. Printing goes through printMsgExchange, which lets checkMsg compare id, kind
// and length before a virtual print sees the body. The statistics change only through the count
// and record methods, which the owner of the handlers has to call; building and printing do not
// count by themselves.
constexpr char sourceName[] = "msgHandleBase";
constexpr int statsTimeFlags = ptDay | ptHours | ptMinutes | ptSeconds;
}  // namespace

eexMsgHndl_Base::eexMsgHndl_Base(traceLevel* level, ErrTrcLog* log) : traceLevel_(level), log_(log) {
    stats_.LastErrMsg.reserve(100);
    // This pointer to itself stays right because handlers cannot be copied.
    stats_.owner = this;
    quickName_.reserve(5);
    name_.reserve(80);
    name_ = "Un-named handler.";
}

uint8_t* eexMsgHndl_Base::createMsgSpecific(uint8_t* body) {
    QM_REPORT(log_, 4, 17001, sourceName, "Unable to create message for %s", name_.c_str());
    return body;
}

// Returns body, not the position behind it, because nothing was consumed.
const uint8_t* eexMsgHndl_Base::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t) {
    out << "Request data dump not implemented for message type " << std::dec << msgId_ << '\n';
    return body;
}

const uint8_t* eexMsgHndl_Base::printResponse(std::ostream& out, const uint8_t* body, int, uint32_t) {
    out << "Request data dump not implemented for message type " << std::dec << msgId_ << '\n';
    return body;
}

int eexMsgHndl_Base::requestSize() { return headerSize_ + reqBodySize_; }

// The extra size only enlarges the buffer for the answer; checkMsg compares the body length with
// respBodySize_ alone.
int eexMsgHndl_Base::responseSize() { return headerSize_ + respBodySize_ + extraRespSize_; }

uint8_t* eexMsgHndl_Base::createMsgFromData(uint8_t* body, const uint8_t* source, uint32_t length) {
    // The pointer decides, not the length: a non-null source with length 0 copies nothing and does
    // not fall back on createMsgSpecific.
    if (source) {
        QM_TRACE(traceLevel_, 3, "Create message from passed data\n");
        if (length) std::copy(source, source + length, body);
        return body + length;
    }
    QM_TRACE(traceLevel_, 3, "Create message from local data for %s \n", name_.c_str());
    return createMsgSpecific(body);
}

// Checks id, then kind, then length, and returns the first failure. Verbosity 0 writes nothing, 2
// writes the short form, and other values the long form with the handler's name.
int eexMsgHndl_Base::checkMsg(uint32_t id, uint32_t length, std::ostream& out, int kind, int verbosity) const {
    if (id != msgId_) {
        if (verbosity == 0) return MSG_CHECK_BAD_ID;
        if (verbosity == 2) {
            out << "ERR: MsgID in data=" << std::hex << id << std::dec << " HndlrID=" << msgId_;
        } else {
            out << "ERROR: Message id in data is " << std::hex << id << std::dec << " this handler id " << msgId_
                << " (" << name_ << ")";
        }
        out << '\n';
        return MSG_CHECK_BAD_ID;
    }
    if (kind != MSG_KIND_REQUEST && kind != MSG_KIND_RESPONSE) {
        if (verbosity == 2) {
            out << "ERR: MsgID=" << std::hex << id << std::dec << " Req/Resp type not specified\n";
        } else if (verbosity != 0) {
            out << "ERROR: Message id " << std::hex << id << std::dec << " (" << name_ << ")"
                << " Request / Response type not specified\n";
        }
        return MSG_CHECK_BAD_KIND;
    }
    const bool request = kind == MSG_KIND_REQUEST;
    const int expected = request ? reqBodySize_ : respBodySize_;
    // Widened so that the unsigned length and the signed expected size compare by value.
    const int64_t actual = length;
    // With an expected size of 4, a length of 4 passes, 8 passes only if the type accepts longer
    // bodies, and 2 fails in either case.
    if (actual == expected || (actual > expected && acceptsLonger_)) return MSG_CHECK_OK;
    if (verbosity == 2) {
        out << "ERR: MsgID=" << std::hex << id << std::dec << (request ? " req len should be=" : " resp len should be=")
            << expected << " actual=" << length << '\n';
    } else if (verbosity != 0) {
        out << "ERROR: Message id " << std::hex << id << std::dec << " (" << name_ << ")"
            << (request ? " expected request length: " : " expected response length: ") << expected
            << " actual:" << length << '\n';
    }
    return MSG_CHECK_BAD_LENGTH;
}

const uint8_t* eexMsgHndl_Base::printMsgExchange(std::ostream& out, int* result, const uint8_t* body, uint32_t id,
                                                 uint32_t length, int kind, int verbosity) {
    *result = checkMsg(id, length, out, kind, verbosity);
    // After a failed check the returned position is the unchanged body, so the caller must look at
    // result before stepping on.
    if (*result != MSG_CHECK_OK) return body;
    const bool request = kind == MSG_KIND_REQUEST;
    const char* which = request ? " request" : " response";
    if (verbosity > 2) out << "---- data for " << name_ << which << " --------\n";
    const uint8_t* next = body;
    // Responses go to the handler at every verbosity, because some types store values from them; a
    // request print has no such effect and is skipped up to verbosity 2.
    if (!request) {
        next = printResponse(out, body, verbosity, length);
    } else if (verbosity > 2) {
        next = printRequest(out, body, verbosity, length);
    }
    if (verbosity > 2) out << "---- end data for " << name_ << which << " ----\n";
    return next;
}

void eexMsgHndl_Base::countMsgEventTimed() {
    ++stats_.SendQuant;
    // Sent and received messages share this time, so it shows the later of the two events.
    getTimeStamp(&stats_.LastMsgTime);
}

void eexMsgHndl_Base::countMsgEvent() {
    ++stats_.RecvQuant;
    getTimeStamp(&stats_.LastMsgTime);
}

void eexMsgHndl_Base::recordMsgError(uint32_t number, const char* text) {
    ++stats_.ErrorQty;
    getTimeStamp(&stats_.LastErrTime);
    stats_.LastErrNum = number;
    // The text is copied into the string, so the caller's buffer need not live on; a null text
    // gets a placeholder.
    stats_.LastErrMsg = text ? text : "-no error text available-";
}

void eexMsgHndl_Base::printHandlerStatsHeader(std::ostream& out) {
    out << " ## SendQuant RecvQuant ErrorQty  LastMsgTime  LastErrTime LastErrNum LastErrMsg\n";
}

void eexMsgHndl_Base::printHandlerStats(std::ostream& out) const {
    char text[64];
    // Even with the largest counts this is 8 + 10 + 10 + 10 + 2 = 40 characters, which fits the 64
    // bytes.
    snprintf(text, sizeof text, "%3x%9u%10u%9u  ", quickRefId_, stats_.SendQuant, stats_.RecvQuant, stats_.ErrorQty);
    out << text;
    // Times are printed only once a message was counted, so a handler that has errors but no
    // traffic shows just its counters.
    if (stats_.SendQuant != 0 || stats_.RecvQuant != 0) {
        printTimeStamp(out, &stats_.LastMsgTime, statsTimeFlags);
        if (stats_.ErrorQty != 0) {
            printTimeStamp(out, &stats_.LastErrTime, statsTimeFlags);
            snprintf(text, sizeof text, " %9u  ", stats_.LastErrNum);
            out << text << (stats_.LastErrMsg.empty() ? "No error text available" : stats_.LastErrMsg.c_str());
        }
    }
    out << '\n';
}
