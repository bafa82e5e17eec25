// The interface board link's send side: which pending message goes next, the answer it
// awaits with its time-out and resends, and the frames themselves.
#include <cstdio>
#include <iostream>

#include "hardware/interfaceBoard.h"
#include "osAbstraction/hexDump.h"
#include "services/errTrcLog.h"
#include "services/trace.h"

namespace {

constexpr uint8_t unitAddress = 0x02;
constexpr uint8_t boardAddress = 0x01;
// Both gaps are in microseconds: 10 ms since the last transmission before anything is handed out,
// resends included, and 50 ms between building one fresh message and the next.
constexpr int64_t sendGapUs = 10000;
constexpr int64_t buildGapUs = 50000;
// Stands in for the elapsed time while nothing has been transmitted; it must exceed sendGapUs or
// the first frame would be held back.
constexpr int64_t neverSentUs = 1000000;
constexpr float responseSeconds = 0.2f;
// Counts the first send too: one send and three resends, each given 0.2 s, so a silent board is
// given up on after about 0.8 s.
constexpr int maxSends = 4;
// An acknowledgement later than this after its send is not waited for: five response
// waits, past the last resend of a frame.
constexpr int64_t lateAnswerUs = 1000000;
constexpr const char* source = "qmInterfaceBoard";

// An all-zero stamp in pendingSince_ means that type is not waiting.
bool stamped(const timeStamp& t) { return t.sec != 0 || t.usec != 0; }

}  // namespace

// One stamp per type, so repeats before the build collapse into one frame, whose contents are read
// when it is built.
void interfaceBoard::ifbQueueMsg(int type) {
    if (type < 0 || type >= messageTypes) return;
    pending_ = true;
    if (stamped(pendingSince_[type])) return;  // the older stamp stands
    QM_TRACE(trace_, 1, "IFB: Queued message ID %i\n", type);
    pendingSince_[type] = timeStampNow();
}

bool interfaceBoard::busy() const {
    if (awaiting_) return true;
    for (const timeStamp& since : pendingSince_) {
        if (stamped(since)) return true;
    }
    return false;
}

int interfaceBoard::getMsgToSend(const uint8_t** frame) {
    now_ = timeStampNow();
    const int64_t sinceSent = transmitted_ ? usBetween(now_, lastTransmission_) : neverSentUs;
    if (sinceSent < sendGapUs) {
        QM_TRACE(trace_, 0, "Delaying external interface message (last send %d us ago)\n", static_cast<int>(sinceSent));
        return 0;
    }
    // The flag survives the build of the last waiting message, as it is cleared in the scan below
    // when no stamp is left; a resend therefore still gets past this test.
    if (!pending_) return 0;

    int type = -1;
    if (awaiting_) {
        if (!tmrExpired(&responseTimer_)) return 0;
        if (sendCount_ >= maxSends) {
            if (unanswered_.occurred(nullptr)) {
                QM_REPORT(log_, 4, 29004, source, "IFB: %i failures to rx response %i for msg %i\n", sendCount_,
                          awaitedAnswer_, lastBuilt_);
            }
            // The message is dropped: its stamp went when it was built, so it goes out again only
            // if queued anew. The next call is free to pick another type.
            awaiting_ = false;
            return 0;
        }
        ++sendCount_;
        QM_TRACE(trace_, 1, "IFB: Retrying send for i/f message type %i.  Attempts=%i\n", lastBuilt_, sendCount_);
        // A resend is built again rather than repeated, so type 6 carries the output word of now,
        // and a request for the same type queued during the wait is met by it.
        type = lastBuilt_;
    } else {
        sendCount_ = 1;
        int64_t bestAge = 0;
        bool anyPending = false;
        for (int t = 0; t < messageTypes; ++t) {
            if (!stamped(pendingSince_[t])) continue;
            anyPending = true;
            const int64_t age = usBetween(now_, pendingSince_[t]);
            // The longest waiting type wins; on equal ages the lower number does, as the
            // comparison is strict.
            if (age > bestAge) {
                bestAge = age;
                type = t;
            }
        }
        // The pending flag stays set while any message waits (one queued this very
        // microsecond, or one held back by the build gap): nothing else may come to
        // wake it, as in the wait for the halt.
        if (!anyPending) pending_ = false;
        if (type < 0) return 0;
        const int64_t sinceBuild = usBetween(now_, lastBuild_);
        // Returning before the build leaves the stamp in place, so the message keeps its age and
        // its turn.
        if (built_ && sinceBuild < buildGapUs) {
            QM_TRACE(trace_, 0, "Delaying packet transmission ... (%f ms, %d.%06d)\n",
                     static_cast<double>(sinceBuild) / 1e6, static_cast<int>(lastBuild_.sec),
                     static_cast<int>(lastBuild_.usec));
            return 0;
        }
    }
    const int length = buildMessage(type);
    if (length > 0) *frame = transmit_;
    return length;
}

int interfaceBoard::buildMessage(int type) {
    lastBuild_ = now_;
    built_ = true;
    // Cleared before the switch, so a type with no frame here (3, 5 or 8) is reported once per
    // request and not picked on each pass.
    pendingSince_[type] = timeStamp{0, 0};
    lastBuilt_ = type;
    uint8_t* data = transmit_ + 4;
    int length = 0;
    int answer = noAnswer;
    switch (type) {
    case 0:
        answer = acknowledgement;
        break;
    case 1:
        data[length++] = 1;
        break;
    case 2:
        answer = 3;
        break;
    case 4:
        answer = 5;
        break;
    case 6:
        data[length++] = static_cast<uint8_t>(outputWord_ >> 8);
        data[length++] = static_cast<uint8_t>(outputWord_);
        // Kept for the receive side, which compares the board's type 3 readback with it.
        outputSent_ = outputWord_;
        answer = acknowledgement;
        break;
    case 7:
        // The shutdown's kind is read when the message is built, not when it was queued.
        configFlags_ = static_cast<uint8_t>(powerOff_ ? configFlags_ & ~flagRestart : configFlags_ | flagRestart);
        // Counted at the first configuration after the request, not at its resends, which would
        // count the configuration's own earlier sends. With one type 6 unanswered the count is 1:
        // the next acknowledgement is taken as that frame's, the one after as the configuration's.
        if (shutdownMarked_ && !shutdownConfigBuilt_) {
            forgetLateAnswers(now_);
            owedBeforeShutdownConfig_ = owedAnswers_.size();
        }
        shutdownConfigBuilt_ = shutdownMarked_;
        for (uint8_t parameter : configParams_) data[length++] = parameter;
        data[length++] = configFlags_;
        answer = acknowledgement;
        break;
    case 9:
        break;
    case 10:
        data[length++] = powerOff_ ? 0 : 1;
        std::printf("shutdown command with %s\n", powerOff_ ? "poweroff" : "restart");
        break;
    default:
        // Reported as the sending side's, where the request to send it was taken.
        reportError(log_, 4, 29002, source, "getMsgToSend", __LINE__, "IFB: Unhandled Msg: %i:", type);
        return 0;
    }
    transmit_[0] = unitAddress;
    transmit_[1] = boardAddress;
    transmit_[2] = static_cast<uint8_t>(type);
    transmit_[3] = static_cast<uint8_t>(length);
    if (type == 7 && traceOn(trace_, 5)) {
        tracePrint(trace_, "Built configuration packet of:");
        hexDumpStream(std::cout, transmit_, length + 4);
    }
    awaitedAnswer_ = answer;
    awaiting_ = answer != noAnswer;
    // Follows the count taken for type 7, so a configuration is not among its own earlier sends.
    // Resends add an entry each, as each is answered.
    if (answer == acknowledgement) {
        forgetLateAnswers(now_);
        owedAnswers_.push_back(now_);
    }
    tmrStart(&responseTimer_, responseSeconds);
    uint32_t sum = 0;
    for (int k = 0; k < length + 4; ++k) sum += transmit_[k];
    // The two's complement of the sum, so that sum and check word add up to zero in 16 bits. Type
    // 4 without data: 02 01 04 00 sums to 7, the check word is FFF9, and 7 + FFF9 = 10000.
    const uint16_t checksum = static_cast<uint16_t>(0u - sum);
    transmit_[length + 4] = static_cast<uint8_t>(checksum >> 8);
    transmit_[length + 5] = static_cast<uint8_t>(checksum);
    return length + 6;
}

// Oldest entries leave first, and those sent before the shutdown's configuration are the oldest,
// so each one dropped lowers that count until it is zero.
void interfaceBoard::forgetLateAnswers(const timeStamp& now) {
    while (!owedAnswers_.empty() && usBetween(now, owedAnswers_.front()) > lateAnswerUs) {
        owedAnswers_.pop_front();
        if (owedBeforeShutdownConfig_ > 0) --owedBeforeShutdownConfig_;
    }
}

// Late entries go first, lest this answer be charged to a send already given up. Queue and count
// shrink together, so an empty queue yields false.
bool interfaceBoard::takeAcknowledgement() {
    forgetLateAnswers(timeStampNow());
    if (!owedAnswers_.empty()) owedAnswers_.pop_front();
    if (owedBeforeShutdownConfig_ == 0) return false;
    --owedBeforeShutdownConfig_;
    return true;
}
