// The message processor's evaluation of a finished request: the request's deciding
// message, every message of the answer through its handler, core errors recorded on the
// request's handler, and the answer's exciter messages wrapped into link frames.
#include "messageProcessor/eexProc.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <string>

#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "osAbstraction/byteOrder.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxIo.h"
#include "messageProcessor/coreErrorHandler.h"
#include "messageProcessor/msgHandlerNames.h"
#include "services/errTrcLog.h"
#include "services/memManagerBase.h"
#include "services/shownText.h"

namespace {

constexpr char sourceName[] = "eexProc";
// Byte 1 of the CL header is the reserved byte, bytes 2 and 3 the sequence number, 4 to 7 the
// message id and 8 to 11 the body length. The numbers arrive big-endian, unlike the message's own
// two words, which are in host order.
constexpr uint32_t clHeaderSize = 12;

// The frame header in front of a core message for the exciter; the link that sends it sets
// the length, the sequence number and the CRC.
constexpr uint8_t frameTemplate[] = {0x41, 0x46, 0x00, 0x00, 0x00, 0x11, 0x23, 0xCE, 0x90, 0x69, 0x10, 0x00, 0x05, 0x03};
// 14 bytes. They end where the message body begins, so a frame built in place reaches back over
// the message's two words and six bytes further.
constexpr uint32_t frameHeaderSize = sizeof frameTemplate;
constexpr uint32_t frameCrcSize = 2;
constexpr uint32_t frameSlack = 10;  // asked for beyond the frame when it gets a buffer of its own

// Whether the message at offset lies whole within the buffer: its two words, its packet,
// and for messages to the exporter a CL header whose body lies within the packet.
bool messageFits(const uint8_t* base, uint32_t size, uint64_t offset) {
    // The offset is 64 bits wide, so adding a 32-bit length read from the buffer cannot wrap round
    // and pass the comparison.
    if (offset + EEXPX_MSG_HDR_SIZE > size) return false;
    const uint8_t* message = base + offset;
    const uint32_t msgLen = loadHost32(message + 4);
    if (offset + EEXPX_MSG_HDR_SIZE + msgLen > size) return false;
    if (loadHost32(message) != EEXPX_TO_EXPORTER) return true;
    // The length test comes first because the subtraction is unsigned: a msgLen below 12 would
    // turn into a huge limit. With msgLen 40 the body may take up to 28 bytes. The body length is
    // read big-endian, so this check has to run before printMessageHeader converts the header.
    return msgLen >= clHeaderSize && loadBe32(message + 16) <= msgLen - clHeaderSize;
}

// Reads the length at offset without a check of its own, so messageFits must have accepted that
// offset before. The step is padded, so a message may start some bytes behind the end of the one
// before it.
uint64_t nextMessage(const uint8_t* base, uint64_t offset) {
    return offset + eexpxPaddedSize(loadHost32(base + offset + 4));
}

// The opening line of the request's or the answer's print: compact on the same line as the
// header that follows, or a banner of its own.
void printStart(std::ostream& out, int verbosity, const char* compact, const char* banner) {
    if (verbosity == 2) {
        out << compact;
    } else if (verbosity != 0) {
        out << banner << '\n';
    }
}

void printAborting(std::ostream& out, int verbosity, uint32_t id) {
    if (verbosity == 0) return;
    out << "------- ABORTING -----  No handler available for message type " << std::hex << id << std::dec << '\n';
}

}  // namespace

// Does more than print: whatever the verbosity, it takes the core handle from the header.
// evaluateResponse calls it for the request and then for the answer, so the answer's handle is the
// one that stays.
const uint8_t* eexProc::printDescriptorHeader(std::ostream& out, const uint8_t* ioHeader, uint32_t* count,
                                              int verbosity) {
    const uint32_t numMsg = loadHost32(ioHeader);
    const uint32_t length = loadHost32(ioHeader + 4);
    coreHandle_ = loadHost32(ioHeader + 8);
    *count = numMsg;
    if (verbosity != 0) {
        out << std::dec;
        if (verbosity == 2) {
            out << "MsgQ:" << numMsg << " TLen:" << length << " Hndl:" << coreHandle_ << '\n';
        } else {
            out << "MsgQuantity: " << numMsg << "\nTotal Length: " << length << "\n      Handle: " << coreHandle_ << '\n';
        }
    }
    return ioHeader + EEXPX_IO_HDR_SIZE;
}

// Converts the CL header in place, so it may run only once on a message: on a little-endian host a
// second call would swap the numbers back. For messages to other destinations it leaves id and
// bodyLength as the caller set them.
uint8_t* eexProc::printMessageHeader(std::ostream& out, uint8_t* message, uint32_t* id, uint32_t* bodyLength,
                                     int verbosity) const {
    const uint32_t outputTo = loadHost32(message);
    const uint32_t length = loadHost32(message + 4);
    uint8_t* cl = message + EEXPX_MSG_HDR_SIZE;
    const bool toExporter = outputTo == EEXPX_TO_EXPORTER;
    uint16_t sequence = 0;
    if (toExporter) {
        // The CL header is read in host order from here on, by the handlers as well.
        sequence = loadBe16(cl + 2);
        *id = loadBe32(cl + 4);
        *bodyLength = loadBe32(cl + 8);
        memcpy(cl + 2, &sequence, 2);
        storeHost32(cl + 4, *id);
        storeHost32(cl + 8, *bodyLength);
    }
    const char reserved = static_cast<char>(cl[1]);
    if (verbosity == 2) {
        out << "    O/P to: " << outputTo << " Len:" << length;
        if (toExporter) {
            // The width holds for one output only, but the base and the fill character stay set on
            // the stream, so both are put back for whatever is printed next.
            out << "   MsgID:" << std::hex << std::setw(8) << std::setfill('0') << *id << std::dec << std::setfill(' ')
                << "\n SeqNum:" << sequence << "\n Rsrved:" << reserved << "\nBodyLen:" << *bodyLength << '\n';
        } else {
            out << " Dest:" << linkPartnerName(outputTo) << '\n';
        }
    } else if (verbosity != 0) {
        out << "   Output to: " << std::hex << outputTo << std::dec << "\n      Length: " << length << " (hex:"
            << std::hex << length << std::dec << ")\n";
        if (toExporter) {
            out << "  Message ID: " << std::hex << std::setw(8) << std::setfill('0') << *id << std::dec
                << std::setfill(' ') << "(hex)\nSequence Num: " << sequence << "\n    Reserved: " << reserved
                << "\n Body Length: " << *bodyLength << '\n';
        } else {
            out << " Destination: " << linkPartnerName(outputTo) << '\n';
        }
    }
    // The body of a message to the exporter starts behind its CL header. Other messages have their
    // content directly behind the two words.
    return toExporter ? cl + clHeaderSize : cl;
}

// Walks the request up to its first message to the exporter, then the whole answer. The result is
// the destination of the last answer message evaluated, or EEXPX_TO_EXPORTER when there was none.
// As the CL headers are converted on the way, a pair is to be evaluated once only.
int eexProc::evaluateResponse(std::ostream& out, int a, int b, memDescriptor* request,
                              exciterDescriptorQueue* exciter) {
    if (!request || request->role != DESC_ROLE_REQUEST || !request->memDescData()) {
        QM_REPORT(log_, 4, 11008, sourceName, "Response msg quantity can only be checked via a request message pointer");
        return EEXPX_TO_EXPORTER;
    }
    printStart(out, a, "Request:", "--------- REQUEST MESSAGE START---------------");
    uint8_t* base = request->memDescData();
    const uint32_t size = request->memDescSize();
    uint32_t count = 0;
    printDescriptorHeader(out, base, &count, a);
    eexMsgHndl_Base* requestHandler = nullptr;
    uint64_t offset = EEXPX_IO_HDR_SIZE;
    // The count comes from the buffer itself, so messageFits ends the walk early when the count
    // promises more than the descriptor holds.
    for (uint32_t n = 1; n <= count && messageFits(base, size, offset); ++n) {
        if (a == 3) out << "  .... Message #: " << n << " .... \n";
        uint8_t* message = base + offset;
        uint32_t id = 0;
        uint32_t bodyLength = 0;
        uint8_t* body = printMessageHeader(out, message, &id, &bodyLength, a);
        if (loadHost32(message) == EEXPX_TO_EXPORTER) {
            requestHandler = handlerByType(id);
            if (!requestHandler) {
                QM_REPORT(log_, 4, 11009, sourceName, "No handler for message type %X", id);
                printAborting(out, a, id);
                return EEXPX_TO_EXPORTER;
            }
            // Status 1 is the one value not recorded as an error. This happens before the answer
            // is looked at, so a failed request is noted on its handler even when no answer
            // exists.
            if (request->status != 1) requestHandler->recordMsgError(static_cast<uint32_t>(request->status), nullptr);
            // Set once an INIT request is evaluated, whatever its status. A refusal by the core
            // shows up only in the answer, further down.
            if (id == EEXPX_CORE_MSG_INIT) initDone_ = true;
            int checked = 0;
            requestHandler->printMsgExchange(out, &checked, body, id, bodyLength, MSG_KIND_REQUEST, a);
            break;
        }
        offset = nextMessage(base, offset);
    }
    if (a == 3) out << "--------- REQUEST MESSAGE END---------------\n";

    memDescriptor* response = request->partner;
    // Without a buffer that holds at least the IO header there is no count to read, and the
    // evaluation ends with the request's part done.
    if (!response || !response->memDescData() || response->memDescSize() < EEXPX_IO_HDR_SIZE) {
        return EEXPX_TO_EXPORTER;
    }
    printStart(out, b, "Response:", "-------- RESPONSE MESSAGE START---------------");
    uint8_t* answer = response->memDescData();
    const uint32_t answerSize = response->memDescSize();
    printDescriptorHeader(out, answer, &count, b);
    int result = EEXPX_TO_EXPORTER;
    bool releaseResponse = false;
    offset = EEXPX_IO_HDR_SIZE;
    for (uint32_t n = 1; n <= count && messageFits(answer, answerSize, offset); ++n) {
        if (b == 3) out << "  .... Message #: " << n << '\n';
        uint8_t* message = answer + offset;
        const uint64_t next = nextMessage(answer, offset);
        uint32_t id = 0;
        uint32_t bodyLength = 0;
        uint8_t* body = printMessageHeader(out, message, &id, &bodyLength, b);
        const uint32_t outputTo = loadHost32(message);
        result = static_cast<int>(outputTo);
        if (outputTo == EEXPX_TO_EXPORTER) {
            eexMsgHndl_Base* handler = handlerByType(id);
            // The rest of the answer is skipped. Frames already queued for the exciter stay
            // queued, and no release is lost, since releaseResponse can be set only at the last
            // message.
            if (!handler) {
                printAborting(out, b, id);
                return result;
            }
            handler->countMsgEvent();
            int checked = 0;
            handler->printMsgExchange(out, &checked, body, id, bodyLength, MSG_KIND_RESPONSE, b);
            const auto* error = dynamic_cast<const msg_EEXPX_CORE_MSG_ERROR*>(handler);
            // Only an error in the first message counts against the request. It is read after
            // printMsgExchange, the call that hands the handler this message's body. A request
            // without a message to the exporter has no handler to record it on.
            if (n == 1 && id == EEXPX_CORE_MSG_ERROR_ID && requestHandler && error) {
                requestHandler->recordMsgError(static_cast<uint32_t>(error->lastErrorNumber()), error->lastErrorText());
                if (requestHandler->msgId() == EEXPX_CORE_MSG_INIT) {
                    reportRefusedInit(error->lastErrorNumber(), error->lastErrorText());
                }
            }
        } else if (outputTo == EEXPX_TO_EXCITER) {
            // Counted even when the caller passes no queue and the message goes no further.
            ++exciterCounts_[0];
            if (exciter) {
                const bool last = n == count;
                // Only the last message may be framed in place: the descriptor can carry one
                // frame, and the two CRC bytes are written behind the body, where another message
                // could follow. Earlier ones are copied while the response is still intact.
                if (!(last && writeFrameInPlace(response, message))) {
                    copyFrame(message, exciter);
                    // Set whether or not the copy got its buffer. A message that got none is
                    // dropped after copyFrame's trace, and the response still goes back.
                    releaseResponse = releaseResponse || last;
                } else {
                    exciter->push_back(response);
                }
            }
        }
        offset = next;
    }
    if (b == 3) out << "-------- RESPONSE MESSAGE END---------------\n";
    // A last exciter message that needed a buffer of its own leaves the response with
    // nothing to carry: it goes back here, as the caller keeps only the request.
    if (releaseResponse) memory_->memDescRelease(&response);
    return result;
}

void eexProc::reportRefusedInit(int32_t number, const char* text) {
    // The core names the field of the image it refused behind its text.
    const char* field = strstr(text, EEXPX_INIT_FIELD_MARK);
    // Without the mark the item is -1, the configuration is not asked, and the line is written
    // without a cause. The number is read as decimal up to the first character that is not a
    // digit.
    const int32_t item =
        field ? imageItem(static_cast<uint32_t>(strtoul(field + strlen(EEXPX_INIT_FIELD_MARK), nullptr, 10))) : -1;
    std::string cause;
    if (const data_itm_Base* refused = item >= 0 ? config_->getItem(item) : nullptr) {
        char value[256] = {};
        refused->strOut(value, sizeof value, nullptr, 0, nullptr, false);
        cause = std::string(", from the item ") + refused->itmName() + " \"" + shownText(value) + "\"";
    }
    QM_REPORT(log_, 3, 11012, sourceName, "The core refused its INIT: error %d (%s) \"%s\"%s",
              static_cast<int>(number), coreErrorName(number), shownText(text).c_str(), cause.c_str());
}

// Turns the response itself into the frame without moving the body. A message at offset 40 with
// length 100 has its body at 48; the frame starts at 34 and is 14 + 100 + 2 = 116 bytes long,
// ending at 150.
bool eexProc::writeFrameInPlace(memDescriptor* response, uint8_t* message) {
    uint8_t* base = response->memDescData();
    // Read before the frame header is copied in, which overwrites this word.
    const uint32_t length = loadHost32(message + 4);
    const uint64_t frameStart = static_cast<uint64_t>(message - base) - (frameHeaderSize - EEXPX_MSG_HDR_SIZE);
    const uint64_t frameLength = uint64_t{length} + frameHeaderSize + frameCrcSize;
    // messageFits has already placed the body within the buffer, so this fails only when fewer
    // than two bytes are left behind it for the CRC. Nothing has been changed by then, and the
    // caller can still copy the message.
    if (frameStart + frameLength > response->memDescSize()) return false;
    uint8_t* frame = base + frameStart;
    memcpy(frame, frameTemplate, frameHeaderSize);
    memset(frame + frameHeaderSize + length, 0, frameCrcSize);
    response->usedLength = static_cast<int32_t>(frameLength);
    response->memDescSetOffset(static_cast<uint32_t>(frameStart));
    return true;
}

// Builds the frame in a descriptor of its own and hands it to the queue. For a length of 100 the
// frame has 116 bytes and the buffer asked for 126.
bool eexProc::copyFrame(const uint8_t* message, exciterDescriptorQueue* exciter) {
    const uint32_t length = loadHost32(message + 4);
    const uint64_t frameLength = uint64_t{length} + frameHeaderSize + frameCrcSize;
    memDescriptor* frame = nullptr;
    // The size is tested first because usedLength is a signed 32-bit field. In that case no buffer
    // is requested and frame stays null.
    if (frameLength + frameSlack > INT32_MAX ||
        memory_->bufGetMinSize(&frame, static_cast<uint32_t>(frameLength + frameSlack)) != 0 || !frame->memDescData()) {
        // A descriptor may have been handed out without memory behind it, and it has to go back as
        // well.
        if (frame) memory_->memDescRelease(&frame);
        QM_REPORT(log_, 4, 11010, sourceName, "Cannot get memory descriptor of size %i bytes",
                  static_cast<int>(frameLength));
        return false;
    }
    uint8_t* to = frame->memDescData();
    memcpy(to, frameTemplate, frameHeaderSize);
    // Only the content is copied: the message's two words are left out, as the frame header takes
    // their place.
    memcpy(to + frameHeaderSize, message + EEXPX_MSG_HDR_SIZE, length);
    memset(to + frameHeaderSize + length, 0, frameCrcSize);
    frame->usedLength = static_cast<int32_t>(frameLength);
    frame->memDescSetOffset(0);
    exciter->push_back(frame);
    return true;
}
