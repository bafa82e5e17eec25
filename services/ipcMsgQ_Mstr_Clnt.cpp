// The master/client link over two message queues.
#include "services/ipcMsgQ_Mstr_Clnt.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* sourceName = "ipcMsgQ_Mstr_Clnt";
// A client's send that finds the queue full waits this long for room, the time it gives
// the master for an answer: a master that reads on every pass makes room long before.
constexpr int64_t clientRoomWaitUs = 3000000;
}

// A null trace falls back to the object's own level. Both queues receive that pointer, so the
// object has to stay in place while they live; copying is deleted.
msgQ_IO::msgQ_IO(const char* programName, const char* directory, int idByte,
                 int32_t receiveSize, int master, traceLevel* trace, ErrTrcLog* log)
    : pTraceLevel_(trace ? trace : &ownLevel_), log_(log), master_(master) {
    // Only the value 1 makes a master; any other number gives a client.
    if (master_ == 1) {
        typeId_ = 0;
        tx_.emplace(false, programName, directory, idByte, 0, pTraceLevel_, log_);
        rx_.emplace(true, programName, directory, idByte, 0, receiveSize, pTraceLevel_, log_);
        linkReady_ = tx_->ipcQueueOk() && rx_->ipcQueueOk();
        QM_TRACE(pTraceLevel_, 0, "Master: Queues exist. %s\n", linkReady_ ? " OK " : " PROBLEM ");
    } else {
        // The process id separates this client's traffic from that of other processes. Two client
        // links in one process over the same queues would share the type and take each other's
        // answers.
        typeId_ = static_cast<int32_t>(getpid());
        QM_TRACE(pTraceLevel_, 1, "msgQ_IO : qType(PID) = %i\n", typeId_);
        tx_.emplace(true, programName, directory, idByte, typeId_, pTraceLevel_, log_);
        tx_->setRoomWait(clientRoomWaitUs);
        rx_.emplace(false, programName, directory, idByte, typeId_, receiveSize, pTraceLevel_,
                    log_);
        // This must be set before ipcRegister, which gives up at once while the flag is false.
        linkReady_ = tx_->ipcQueueOk() && rx_->ipcQueueOk();
        if (linkReady_) {
            QM_TRACE(pTraceLevel_, 1, "Sending registration request for %s\n", programName);
            // For a client, ready means that the request went into the queue, not that a master
            // has answered it.
            linkReady_ = ipcRegister(programName);
        }
    }
    if (!linkReady_) QM_REPORT(log_, 3, 14001, sourceName, "Can not initiate message queues");
}

bool msgQ_IO::ipcRegister(const char* name) {
    if (master_ == 1) {
        QM_REPORT(log_, 3, 14002, sourceName, "Cannot request registration in master mode");
        return false;
    }
    if (!linkReady_) return false;
    // Both queues are emptied of this type before the request is sent; the other order would
    // delete the request itself. typeId_ is a process id here, not 0, so messages of other clients
    // stay.
    tx_->ClearQueue(typeId_);
    rx_->ClearQueue(typeId_);
    if (sendRegistration(name) != 0) {
        // Nothing sets the flag to true again after construction, so a failure here takes the link
        // down for good, unlike one in ipcRegisterAnew.
        linkReady_ = false;
        QM_REPORT(log_, 3, 14003, sourceName, "Error submitting registration message");
    }
    return linkReady_;
}

int msgQ_IO::ipcRegisterAnew(const char* name) {
    if (master_ == 1) {
        QM_REPORT(log_, 3, 14002, sourceName, "Cannot request registration in master mode");
        return 1;
    }
    return linkReady_ ? sendRegistration(name) : 1;
}

int msgQ_IO::sendRegistration(const char* name) {
    const size_t nameLength = name ? strlen(name) : 0;
    // Room for the header, the name, its ending zero and the spare bytes, all zeroed. The name
    // "abcd" sends 16 + 4 + 1 = 21 bytes; the spare bytes are not part of that length. A null name
    // goes out as an empty one, 17 bytes.
    std::vector<uint8_t> message(ipcHeaderSize + nameLength + 1 + ipcSpareBytes, 0);
    if (nameLength) memcpy(message.data() + ipcHeaderSize, name, nameLength);
    QM_TRACE(pTraceLevel_, 1, "msgQ_IO Reg Req : qType(PID) = %i\n", typeId_);
    return tx_->msgSend(IPC_REGISTRATION_REQUEST, 0, message.data(),
                        static_cast<int32_t>(ipcHeaderSize + nameLength + 1), typeId_);
}

int msgQ_IO::ipcSendMsg(int32_t kind, int32_t value, uint8_t* message, int32_t length) {
    // The payload need not end in a zero byte, so the precision limits the print: a length of 21
    // shows at most 5 characters.
    if (traceOn(pTraceLevel_, 5) && message && length >= static_cast<int32_t>(ipcHeaderSize))
        QM_TRACE(pTraceLevel_, 5, "ipcSend A: %i  data: %.*s\n", length,
                 length - static_cast<int>(ipcHeaderSize),
                 reinterpret_cast<const char*>(message + ipcHeaderSize));
    else
        QM_TRACE(pTraceLevel_, 1, "ipcSend A: %i\n", length);
    if (tx_->msgSend(kind, value, message, length, typeId_)) {
        QM_TRACE(pTraceLevel_, 1, "Failure in ipcSendMsg.");
        return 1;
    }
    QM_TRACE(pTraceLevel_, 1, "ipcSend Done");
    return 0;
}

// For clients: typeId_ is 0 on a master, which addresses a client through ipcCopySendMsg.
int msgQ_IO::ipcSendMsgConst(int32_t kind, int32_t value) {
    QM_TRACE(pTraceLevel_, 1, "ipcSend A Const: %i \n", kind);
    if (tx_->msgSendConst(kind, value, typeId_)) {
        QM_TRACE(pTraceLevel_, 1, "Failure in ipcSendMsgConst.");
        return 1;
    }
    QM_TRACE(pTraceLevel_, 1, "ipcSend const done");
    return 0;
}

int msgQ_IO::ipcCopySendMsg(int32_t kind, int32_t value, int32_t typeId) {
    uint8_t header[ipcHeaderSize] = {};
    return ipcCopySendMsg(kind, value, header, ipcHeaderSize, typeId);
}

int msgQ_IO::ipcCopySendMsg(int32_t kind, int32_t value, uint8_t* message, int32_t length,
                            int32_t typeId) {
    // A client cannot send under a foreign type: the argument is replaced by its own id and the
    // send goes on, with only a trace line.
    if (master_ != 1) {
        QM_TRACE(pTraceLevel_, 0, "Attempt to send with 'qTYpeID' in client mode");
        typeId = typeId_;
    }
    if (tx_->msgSend(kind, value, message, length, typeId)) {
        QM_TRACE(pTraceLevel_, 1, "Failure in ipcCopySendMsg.");
        return 1;
    }
    return 0;
}

int msgQ_IO::ipcClearOwn() { return tx_->ClearQueue(typeId_); }

int msgQ_IO::ipcClearQueue() { return rx_->ClearQueue(typeId_); }

// The ipcRx accessors describe the message taken here, so read or copy the payload before the next
// call.
int32_t msgQ_IO::cfgQueueGetMsg() { return rx_->msgQGetMsg(typeId_); }
