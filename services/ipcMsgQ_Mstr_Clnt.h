// A link of two message queues between one master process and any number of clients.
// Both sides derive the same two keys from one directory and id byte: the master sends
// on the id's queue and receives on the inverted id's, a client the reverse. A client
// sends under its process id as the type, and the master answers it by that type.
#pragma once

#include <cstdint>
#include <optional>

#include "services/errTrcLog.h"
#include "services/ipcMsgQ_Base.h"
#include "services/trace.h"

class msgQ_IO {
public:
    // A client sends its registration request ("Registration Request" with its name) as
    // soon as its queues exist.
    msgQ_IO(const char* programName, const char* directory, int idByte, int32_t receiveSize,
            int master, traceLevel* trace, ErrTrcLog* log);
    msgQ_IO(const msgQ_IO&) = delete;
    msgQ_IO& operator=(const msgQ_IO&) = delete;

    // Client only: sends the registration request. Returns the link-ready flag.
    bool ipcRegister(const char* name);
    // Client only: the registration request once more, for the master that runs now, with
    // what waits on the queues kept: a master that was only slow still takes the client's
    // earlier messages. 0 sent, else 1 (the link stays as it was).
    int ipcRegisterAnew(const char* name);

    // Client sends under the own type id, waiting up to 3 s for room in a full queue. The
    // message starts with 16 bytes of room for the header and keeps 4 spare bytes behind
    // the payload; length is the total length.
    int ipcSendMsg(int32_t kind, int32_t value, uint8_t* message, int32_t length);
    int ipcSendMsgConst(int32_t kind, int32_t value);
    // Master sends to a client's type id (a client sends under its own id instead).
    int ipcCopySendMsg(int32_t kind, int32_t value, int32_t typeId);
    int ipcCopySendMsg(int32_t kind, int32_t value, uint8_t* message, int32_t length,
                       int32_t typeId);

    // Empties the sending queue of the own type id (the master's: every message).
    int ipcClearOwn();
    // Empties the receiving queue of what this side receives.
    int ipcClearQueue();

    // The next message for this side without waiting (the master takes every type);
    // returns its kind, 0 when none.
    int32_t cfgQueueGetMsg();
    // The last received message: its type word (the sending client's id), payload length
    // and payload (a zero byte follows what arrived).
    int32_t ipcRxSender() const { return rx_->sender(); }
    int32_t ipcRxLength() const { return rx_->payloadLength(); }
    const uint8_t* ipcRxPayload() const { return rx_->payload(); }

    bool linkReady() const { return linkReady_; }
    ipcMsgQTx& txQueue() { return *tx_; }
    ipcMsgQRx& rxQueue() { return *rx_; }

private:
    // 0 sent, else 1.
    int sendRegistration(const char* name);

    traceLevel* pTraceLevel_;
    traceLevel ownLevel_{0};
    ErrTrcLog* log_;
    std::optional<ipcMsgQTx> tx_;
    std::optional<ipcMsgQRx> rx_;
    bool linkReady_ = false;
    int32_t typeId_ = 0;
    int master_;
};
