// System V message queues between the programs.
#include "services/ipcMsgQ_Base.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "services/clock.h"
#include "services/timeStamp.h"

namespace {

// Opens System V queues under a key made from a directory and an id byte, and sends and receives
// on them without blocking in the kernel. The constructor opens or creates the queue, sets
// initialised_ and then clears messages of the given type; until that flag is set the other calls
// give up at once. Sending stamps the header, loads the message into outgoing_ and polls for room
// until a deadline. Receiving leaves the message in buffer_ and its header words in members, which
// the next receive overwrites. The destructors leave the queue in the kernel.
constexpr const char* sourceName = "ipcMsgQ_Base";
constexpr int32_t minimumReceiveSize = 500;
constexpr key_t keyOffset = 99;
constexpr int64_t roomPollUs = 5000;

int32_t monotonicSeconds() {
    timeStamp now{};
    getTimeStamp(&now);
    return now.sec;
}

}  // namespace

// Signal 0 sends nothing and just checks the process. ESRCH alone means it has ended, as EPERM
// tells of a living process of another user. Ids of 0 and below address process groups, so they
// are sorted out first.
bool ipcTypeProcessEnded(int32_t type) { return type > 0 && kill(type, 0) != 0 && errno == ESRCH; }

ipcMsgQBase::ipcMsgQBase(bool inverted, const char* programName, const char* directory,
                         int idByte, int32_t clearType, const char* direction,
                         traceLevel* trace, ErrTrcLog* log)
    : pTraceLevel_(trace ? trace : &ownLevel_),
      log_(log),
      name_(std::string(programName ? programName : "") + " - " + direction) {
    std::string keyDirectory = log ? log->programDirectory : (directory ? directory : "");
    // A program started from "/" has an empty directory, for which ftok fails.
    if (keyDirectory.empty()) keyDirectory = "/";
    // ftok uses the low 8 bits of its id and wants them non-zero: 256 is cut to 0 and then taken
    // as 1.
    int id = idByte & 0xff;
    if (id == 0) id = 1;
    // The same id byte gives a second key this way: 1 becomes 254.
    if (inverted) id = ~id & 0xff;

    const key_t base = ftok(keyDirectory.c_str(), id);
    key_t key = -1;
    if (base != -1) {
        // Added as unsigned, because a signed overflow would be undefined.
        key = static_cast<key_t>(static_cast<uint32_t>(base) + keyOffset);
        // IPC_CREAT opens an existing queue or creates it, so the programs may start in any order.
        queueId_ = msgget(key, IPC_CREAT | 0660);
    }
    if (base == -1 || queueId_ < 0) {
        QM_REPORT(log_, 3, 15001, sourceName, "Can not initiate message queue");
        QM_TRACE(pTraceLevel_, -1,
                 "Could not initiate msg queue: %s.  key=%i, ftok_id=%i, path=%s,  QueueID = %i\n",
                 name_.c_str(), key, id, keyDirectory.c_str(), queueId_);
        return;
    }
    QM_TRACE(pTraceLevel_, 2, "Initiated msg queue: %s. ftok_id=%i key=%i  QueueID = %i\n",
             name_.c_str(), id, key, queueId_);
    initialised_ = true;
    // Must follow the flag, without which ClearQueue returns early.
    ipcMsgQBase::ClearQueue(clearType);
}

ipcMsgQBase::~ipcMsgQBase() {
    QM_TRACE(pTraceLevel_, 3, "ipxMsgQBase destructor. qName addr=%s\n", name_.c_str());
}

int ipcMsgQBase::msgSend(int32_t kind, int32_t value, uint8_t* message, int32_t length,
                         int32_t type) {
    if (!initialised_) {
        QM_REPORT(log_, 3, 15003, sourceName, "Queue has not been initialized");
        return 1;
    }
    // writeIpcHeader fills the first 16 bytes of the caller's buffer, so a shorter one has to be
    // turned away before it.
    if (!message || length < static_cast<int32_t>(ipcHeaderSize)) return 0;
    writeIpcHeader(message, ipcMsgHeader{type, kind, value, monotonicSeconds()});
    QM_TRACE(pTraceLevel_, 1, "Sending msg 1: QId=%i Length=%i TypeID=%i\n", queueId_, length,
             type);
    if (sendText(outgoing_, outgoing_.load(message, static_cast<size_t>(length)))) return 1;
    QM_TRACE(pTraceLevel_, 1, "Sending msg 2: QId=%i Length=%i TypeID=%i\n", queueId_, length,
             type);
    QM_TRACE(pTraceLevel_, 4, "Msg Sent");
    return 0;
}

int ipcMsgQBase::msgSendConst(int32_t kind, int32_t value, int32_t type) {
    uint8_t header[ipcHeaderSize] = {};
    return msgSend(kind, value, header, ipcHeaderSize, type);
}

int ipcMsgQBase::sendText(ipcKernelMsg& message, size_t textSize) {
    noRoom_ = false;
    // Set once, so that neither interruptions nor polls extend the wait.
    const int64_t giveUpUs = monotonicUs() + roomWaitUs_;
    while (msgsnd(queueId_, message.kernelBuffer(), textSize, IPC_NOWAIT) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        // A full queue is tried again every 5 ms until the deadline; even with no wait allowed,
        // msgsnd has been tried once.
        if (err == EAGAIN && monotonicUs() < giveUpUs) {
            activeClock().sleepUs(roomPollUs);
            continue;
        }
        if (err == EAGAIN) {
            // The caller tells of it where it counts (the error log, a request that fails);
            // the standard output belongs to a program that prints a value.
            noRoom_ = true;
            QM_TRACE(pTraceLevel_, 1, "msgsnd(): EAGAIN");
            return 1;
        }
        QM_TRACE(pTraceLevel_, -1, "msgsnd(): ERROR %d %s\n", err, strerror(err));
        reportError(log_, 4, 15004, sourceName, "msgSend", __LINE__, "Error sending message");
        return 1;
    }
    return 0;
}

int ipcMsgQBase::ClearQueue(int32_t type) {
    if (!initialised_) {
        QM_REPORT(log_, 3, 15002, sourceName, "Message queue not initialized");
        return 0;
    }
    struct {
        long type;
        char text[8];
    } discard;
    int count = 0;
    // MSG_NOERROR cuts a longer message to the 8 bytes and removes it; without it the loop would
    // stop there with the message still queued.
    while (msgrcv(queueId_, &discard, sizeof discard.text, type, IPC_NOWAIT | MSG_NOERROR) >= 0)
        ++count;
    if (count > 0)
        QM_TRACE(pTraceLevel_, 1, " Cleared %i messages from queue %i for typeID %i\n", count,
                 queueId_, type);
    return 0;
}

ipcMsgQRx::ipcMsgQRx(bool inverted, const char* programName, const char* directory, int idByte,
                     int32_t clearType, int32_t receiveSize, traceLevel* trace, ErrTrcLog* log)
    : ipcMsgQBase(inverted, programName, directory, idByte, clearType, "Rx", trace, log) {
    if (!initialised_) return;
    bufferSize_ = receiveSize > minimumReceiveSize ? receiveSize : minimumReceiveSize;
    buffer_ = ipcKernelMsg(static_cast<size_t>(bufferSize_));
}

int32_t ipcMsgQRx::msgQGetMsg(int32_t type) {
    if (!initialised_) {
        QM_REPORT(log_, 3, 15003, sourceName, "Queue has not been initialized");
        return 0;
    }
    // Without MSG_NOERROR an oversized message would stay first in the queue for ever.
    const ssize_t n = msgrcv(queueId_, buffer_.kernelBuffer(), static_cast<size_t>(bufferSize_),
                             type, IPC_NOWAIT | MSG_NOERROR);
    // Covers an empty queue (-1) as well as a text too short for a header. The members are zeroed
    // so that nothing of the previous message shows.
    if (n < static_cast<ssize_t>(ipcHeaderSize)) {
        payloadLength_ = kind_ = value_ = sender_ = 0;
        return 0;
    }
    buffer_.received(static_cast<size_t>(n));
    buffer_.exposeType();
    // The kernel cuts without telling, so a text of just this size may be whole or cut.
    if (n == bufferSize_)
        QM_REPORT(log_, 4, 15005, sourceName, "Possibly truncated receive message");
    const ipcMsgHeader header = buffer_.header();
    // The text size equals header plus payload, as the spare bytes make up for the type word
    // outside the text: n = 20 means 4 payload bytes.
    payloadLength_ = static_cast<int32_t>(n) - static_cast<int32_t>(ipcHeaderSize);
    kind_ = header.kind;
    value_ = header.value;
    sender_ = header.type;
    return kind_;
}

ipcMsgQTx::ipcMsgQTx(bool inverted, const char* programName, const char* directory, int idByte,
                     int32_t clearType, traceLevel* trace, ErrTrcLog* log)
    : ipcMsgQBase(inverted, programName, directory, idByte, clearType, "Tx", trace, log) {}

// Messages from msgSend have at least 16 bytes of text, so none fits the 0 bytes offered here and
// gets taken by the probe. With no message of the type, msgrcv fails with ENOMSG instead.
bool ipcMsgQTx::holdsMessageFor(int32_t type) {
    if (!initialised_) return false;
    long probe = 0;
    // A receive with no room for the text refuses it (E2BIG) and leaves it where it is.
    return msgrcv(queueId_, &probe, 0, type, IPC_NOWAIT) < 0 && errno == E2BIG;
}
