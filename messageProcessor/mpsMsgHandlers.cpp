// The main programme service's message handlers.
#include "messageProcessor/mpsMsgHandlers.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "hdpLib/hdpPacket.h"
#include "coreLink/eexStateData.h"
#include "messageProcessor/eexStatePrints.h"
#include "messageProcessor/msgHandlerNames.h"
#include "messageProcessor/poolPacket.h"
#include "osAbstraction/hexDump.h"
#include "services/errTrcLog.h"

namespace {

constexpr char sourceName[] = "msgHandlers";
constexpr uint32_t send = MSG_FLAG_SEND, recv = MSG_FLAG_RECV;
// Shared by the GET_INFO, STATUS and REINIT_RUQ handlers below, so a change here alters all three.
constexpr uint32_t commandWord = 123;
// 688 is the 668-byte body plus the 20 bytes that roomForEmptyMessage allows for a message without
// one.
constexpr int roomForSisUpdate = 688;   // one further message with a 668-byte body
constexpr int roomForEmptyMessage = 20; // one further message without a body

// The nine audio messages differ only in id and name. Their sizes and flags are set here once, so
// an edit applies to all of them.
constexpr msgHandlerRow audioRow(uint32_t id, const char* name) { return {id, name, 32, 32, 0, send, true, true}; }

// The ID3 message: the CL length n gives n - 8 payload bytes and a body of a length word and
// the data rounded down to whole words; the data starts 12 bytes into the payload.
constexpr int32_t id3PayloadFromCl = 8;
// Also the smallest CL length accepted, through id3SmallestCl: moving the data start moves that
// limit with it.
constexpr int32_t id3DataOffset = 12;
constexpr int32_t id3SmallestCl = id3DataOffset;  // below it there is no data to copy

}  // namespace

// ---- ID3 PSD ------------------------------------------------------------------------------------

msg_EEXPX_MPS_MSG_ID3_PSD::msg_EEXPX_MPS_MSG_ID3_PSD(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, {0x04010001, "EEXPX_MPS_MSG_ID3_PSD_ID", 4, 0, 0, send, false, false}) {}

// Works out the sizes of the message from the packet in hand. It runs twice for one message, from
// requestSize() and again from createMsgSpecific(), so it must give the same result both times and
// may release only a packet it refuses. Without a packet it leaves the sizes as they are and
// returns true.
bool msg_EEXPX_MPS_MSG_ID3_PSD::sizeFromPacket() {
    if (packet_) {
        // Signed on purpose of the checks below: a length under 9 makes the body calculation go
        // negative instead of wrapping to a huge size. The later unsigned comparison with
        // payloadRoom() relies on the id3SmallestCl test before it, which has already ruled out
        // negative lengths.
        const int32_t n = static_cast<int32_t>(packet_->getClLen());
        // Rounds the n - 12 data bytes up to whole words and adds the length word. For n = 23
        // there are 11 data bytes: 14 rounds down to 12, plus 4 gives a body of 16. For n = 12 the
        // body is the length word alone, 4 bytes.
        const int32_t body = ((n - 9) & ~3) + 4;
        // The length comes from the network: a packet too short for its header words, too
        // long for the core, or longer than its own buffer builds nothing.
        if (n < id3SmallestCl || body > maxBody || static_cast<uint32_t>(n) > payloadRoom(*packet_)) {
            QM_REPORT(log_, 3, 17002, sourceName, "ID3 PSD packet refused: CL length %d", static_cast<int>(n));
            // A refused packet goes back to the pool here, because the copy that would otherwise
            // end its use is not reached.
            returnPacketToPool(packet_, "requestSize");
            payloadLength_ = 0;
            return false;
        }
        // Counts 4 bytes more than the data, since the data starts 12 bytes into the payload and
        // only 8 are taken off here. createMsgSpecific() subtracts those 4 again: n = 23 gives 15,
        // and 11 bytes are copied.
        payloadLength_ = n - id3PayloadFromCl;
        reqBodySize_ = body;
    }
    QM_TRACE(traceLevel_, 0, "msg_EEXPX_MPS_MSG_ID3_PSD::msgSizeBodyOnly(): %d\n", reqBodySize_);
    return true;
}

// A size of 0 stands for a refused packet; an accepted one gives the header plus the body just
// worked out.
int msg_EEXPX_MPS_MSG_ID3_PSD::requestSize() { return sizeFromPacket() ? headerSize_ + reqBodySize_ : 0; }

uint8_t* msg_EEXPX_MPS_MSG_ID3_PSD::createMsgSpecific(uint8_t* body) {
    // The sizes are worked out again from the packet, so the copy below uses lengths that passed
    // the checks. With no packet, or a refused one, nothing is written to the body.
    if (!sizeFromPacket() || !packet_) return body + reqBodySize_;
    // The length word counts the data behind it, rounded up to whole words, and not itself: a body
    // of 16 bytes carries 12.
    storeHost32(body, static_cast<uint32_t>(reqBodySize_ - 4));
    // At the smallest CL length of 12, payloadLength_ is 4 and there is no data, so the copy is
    // skipped.
    if (payloadLength_ > 4) {
        memcpy(body + 4, packet_->getPayload() + id3DataOffset, static_cast<size_t>(payloadLength_ - 4));
    }
    // Only after the copy, as the payload belongs to the packet and must not be read once the pool
    // has it back.
    returnPacketToPool(packet_, "createMsgSpecific");
    return body + reqBodySize_;
}

// ---- PSD with caller data ----------------------------------------------------------------------

const uint8_t* callerPsdHandler::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t length) {
    printWordAt(out, " dummy: ", body, length, 0);
    return body + length;
}

msg_EEXPX_MPS_MSG_XML_PSD::msg_EEXPX_MPS_MSG_XML_PSD(traceLevel* level, ErrTrcLog* log)
    : callerPsdHandler(level, log, {0x04010002, "EEXPX_MPS_MSG_XML_PSD_ID", 4, 0, 0, send, true, true}) {}

msg_EEXPX_MPS_MSG_DEF_PSD::msg_EEXPX_MPS_MSG_DEF_PSD(traceLevel* level, ErrTrcLog* log)
    : callerPsdHandler(level, log, {0x04010003, "EEXPX_MPS_MSG_DEF_PSD_ID", 4, 0, 0, send, true, true}) {}

// ---- audio --------------------------------------------------------------------------------------

void audioMsgHandler::printAudio(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) const {
    // Besides protecting the header reads, this keeps the unsigned length - headerBytes below from
    // wrapping to a huge byte count. A body of exactly headerBytes is valid and shows 0 data
    // bytes.
    if (length < headerBytes) return;
    const int32_t blend = static_cast<int32_t>(loadHost32(body + 4));
    // Any value other than 0 is labelled MONO, and the number itself is printed beside it.
    const int32_t stereoMono = static_cast<int32_t>(loadHost32(body + 12));
    out << "     numSamples: " << loadHost32(body) << '\n'
        << "      blendCtrl: " << blend << enableStateName(blend) << '\n'
        << "   volumeAdjust: " << static_cast<int32_t>(loadHost32(body + 8)) << '\n'
        << " stereoMonoFlag: " << stereoMono << (stereoMono != 0 ? " (MONO)" : " (STEREO)") << '\n'
        << "     data bytes: " << length - headerBytes << '\n';
    // The samples are dumped only from verbosity 4 on, for requests and responses alike, because
    // both go through this method.
    if (verbosity > 3) hexDumpWords(out, body + headerBytes, static_cast<int>(length - headerBytes));
}

// A request shows its audio header at any verbosity, whereas a response needs more than 2.
const uint8_t* audioMsgHandler::printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) {
    printAudio(out, body, verbosity, length);
    return body + length;
}

const uint8_t* audioMsgHandler::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                              uint32_t length) {
    // At verbosity 3 a response shows the header fields alone; from 4 on the samples follow.
    if (verbosity > 2) printAudio(out, body, verbosity, length);
    return body + length;
}

msg_EEXPX_MPS_MSG_AUDIO_ANLG_PCM::msg_EEXPX_MPS_MSG_AUDIO_ANLG_PCM(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010004, "EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_DIG_PCM::msg_EEXPX_MPS_MSG_AUDIO_DIG_PCM(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010005, "EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_BOTH_PCM::msg_EEXPX_MPS_MSG_AUDIO_BOTH_PCM(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010006, "EEXPX_MPS_MSG_AUDIO_BOTH_PCM_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQ::msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQ(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010007, "EEXPX_MPS_MSG_AUDIO_ANLG_RUQ_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQ::msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQ(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010008, "EEXPX_MPS_MSG_AUDIO_DIG_RUQ_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQ::msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQ(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x04010009, "EEXPX_MPS_MSG_AUDIO_BOTH_RUQ_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQC::msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQC(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x0401000A, "EEXPX_MPS_MSG_AUDIO_ANLG_RUQC_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQC::msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQC(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x0401000B, "EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID")) {}
msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQC::msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQC(traceLevel* level, ErrTrcLog* log)
    : audioMsgHandler(level, log, audioRow(0x0401000C, "EEXPX_MPS_MSG_AUDIO_BOTH_RUQC_ID")) {}

// ---- state update and commands -------------------------------------------------------------------

msg_EEXPX_MPS_MSG_ESTATE_UPDATE::msg_EEXPX_MPS_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log)
    : rowMsgHandler(level, log, {0x0401000D, "EEXPX_MPS_MSG_ESTATE_UPDATE", 0, 28, 0, recv, false, false}) {}

const uint8_t* msg_EEXPX_MPS_MSG_ESTATE_UPDATE::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                              uint32_t length) {
    // printMpsState() reads at fixed offsets and knows no length, so a body shorter than the whole
    // part must not reach it. Such a body is passed over without print.
    if (verbosity > 2 && length >= eexImage::mpsStateSize) printMpsState(out, body);
    return body + length;
}

msg_EEXPX_MPS_MSG_SET_INFO::msg_EEXPX_MPS_MSG_SET_INFO(traceLevel* level, ErrTrcLog* log, eexStateData* state)
    : rowMsgHandler(level, log,
                    {0x04020001, "EEXPX_MPS_MSG_SET_INFO", 4, 4, roomForSisUpdate, send | recv, false, false}),
      state_(state) {}

// Takes the values from the image at the moment the message is built, so it carries the latest
// state of items 84 and 86. The service information holds a programme type and processing word of
// its own, which are not used here.
uint8_t* msg_EEXPX_MPS_MSG_SET_INFO::createMsgSpecific(uint8_t* body) {
    const uint32_t programType = loadHost32(state_->image + eexImage::stationInfoProgType);
    const uint32_t processing = loadHost32(state_->image + eexImage::stationInfoProcessingInfo);
    // The image keeps 32-bit words but the message has room for 16 bits each, so only the low half
    // is sent: 65537 would go out as 1. The programme type comes first, in the order
    // printRequest() reads them.
    const uint16_t words[2] = {static_cast<uint16_t>(programType), static_cast<uint16_t>(processing)};
    memcpy(body, words, sizeof words);
    return body + sizeof words;
}

const uint8_t* msg_EEXPX_MPS_MSG_SET_INFO::printRequest(std::ostream& out, const uint8_t* body, int, uint32_t length) {
    if (length >= 4) {
        uint16_t words[2];
        // Copied into a local array instead of read through a cast pointer, so the body needs no
        // particular alignment.
        memcpy(words, body, sizeof words);
        out << "    programType: " << words[0] << "\n processingInfo: " << words[1] << '\n';
    }
    return body + length;
}

const uint8_t* msg_EEXPX_MPS_MSG_SET_INFO::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                         uint32_t length) {
    // The only field shown from the answer is the word at offset 0.
    if (verbosity > 2) printWordAt(out, "return Code: ", body, length, 0);
    return body + length;
}

msg_EEXPX_MPS_MSG_GET_INFO::msg_EEXPX_MPS_MSG_GET_INFO(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, {0x04020002, "EEXPX_MPS_MSG_GET_INFO", 4, 8, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_MPS_MSG_GET_INFO::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                         uint32_t length) {
    // The two halfwords sit behind the return code, in bytes 4 to 7, hence the test for 8 bytes.
    // They are printed whatever value the return code has.
    if (verbosity > 2 && printWordAt(out, "       retCode: ", body, length, 0) && length >= 8) {
        uint16_t words[2];
        memcpy(words, body + 4, sizeof words);
        out << "   programType: " << words[0] << "\nprocessingInfo: " << words[1] << '\n';
    }
    return body + length;
}

msg_EEXPX_MPS_MSG_STATUS::msg_EEXPX_MPS_MSG_STATUS(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, {0x04020003, "EEXPX_MPS_MSG_STATUS", 4, 1300, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_MPS_MSG_STATUS::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                       uint32_t length) {
    if (verbosity > 2) {
        printTextAt(out, "  ruqVersion: ", body, length, 0, versionBytes);
        // The version text has a fixed width, so the return code is found at versionBytes and not
        // behind the text's own end.
        printWordAt(out, "     retCode: ", body, length, versionBytes);
    }
    return body + length;
}

msg_EEXPX_MPS_MSG_REINIT_RUQ::msg_EEXPX_MPS_MSG_REINIT_RUQ(traceLevel* level, ErrTrcLog* log)
    : wordRequestHandler(level, log, {0x04020004, "EEXPX_MPS_MSG_REINIT_RUQ", 4, 4, 0, send | recv, false, false},
                         commandWord) {}

const uint8_t* msg_EEXPX_MPS_MSG_REINIT_RUQ::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                           uint32_t length) {
    // As with the other command answers, the return code is shown only above verbosity 2.
    if (verbosity > 2) printWordAt(out, "     retCode: ", body, length, 0);
    return body + length;
}

msg_EEXPX_MPS_MSG_CHANMODE::msg_EEXPX_MPS_MSG_CHANMODE(traceLevel* level, ErrTrcLog* log, eexStateData* state)
    : rowMsgHandler(level, log,
                    {0x04020005, "msg_EEXPX_MPS_MSG_CHANMODE", 8, 4, roomForEmptyMessage, send | recv, false, false}),
      state_(state) {}

// Builds the 8-byte body from the two mode words that items 308 and 307 fill. A change of either
// item marks this request, and both words are sent each time, so the core gets them as a pair.
uint8_t* msg_EEXPX_MPS_MSG_CHANMODE::createMsgSpecific(uint8_t* body) {
    // The core mode goes first, although its item has the higher number. The bytes are copied as
    // they stand, because the image already holds the words in the order that storeHost32() gives
    // them.
    memcpy(body, state_->image + eexImage::mpsCore, 4);
    memcpy(body + 4, state_->image + eexImage::mpsEnh, 4);
    return body + 8;
}
