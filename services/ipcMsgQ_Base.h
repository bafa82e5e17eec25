// One System V message queue in one direction between the programs: its key from a
// directory and an id byte, and non-blocking sending and receiving of messages that start
// with the 16-byte header. The type word (a client's process id) keeps the messages of
// several processes on one queue apart.
#pragma once

#include <cstdint>
#include <string>

#include "services/errTrcLog.h"
#include "services/ipcKernelMsg.h"
#include "services/ipcMsgNames.h"
#include "services/trace.h"

// The type word of a message names a process (a client's id); true once that process has
// ended, so nothing will ever read or answer what waits under its type.
bool ipcTypeProcessEnded(int32_t type);

class ipcMsgQBase {
public:
    virtual ~ipcMsgQBase();
    ipcMsgQBase(const ipcMsgQBase&) = delete;
    ipcMsgQBase& operator=(const ipcMsgQBase&) = delete;

    // Sends a message of total length `length`; the message starts with 16 bytes of room
    // for the header, which this fills. Never waits. 0 sent (or nothing to send: length
    // below 16), 1 failure.
    int msgSend(int32_t kind, int32_t value, uint8_t* message, int32_t length, int32_t type);
    // A message of the header alone.
    int msgSendConst(int32_t kind, int32_t value, int32_t type);
    // A send that finds the queue full is tried again for up to this long before it fails
    // (0, the default: it fails at once, as a master's must, which never waits for a client).
    void setRoomWait(int64_t microseconds) { roomWaitUs_ = microseconds; }
    // The last send failed because the queue had no room for it.
    bool lastSendFoundNoRoom() const { return noRoom_; }
    // Removes every pending message of the type (0: all). Returns 0.
    virtual int ClearQueue(int32_t type);

    bool ipcQueueOk() const { return initialised_; }
    int queueId() const { return queueId_; }
    const std::string& queueName() const { return name_; }

protected:
    // Key: ftok(key directory, id) + 99, where the key directory is the log's program
    // directory whenever a log is given, else `directory`; the id is idByte (1 for 0),
    // complemented when inverted.
    ipcMsgQBase(bool inverted, const char* programName, const char* directory, int idByte,
                int32_t clearType, const char* direction, traceLevel* trace, ErrTrcLog* log);

    // Sends a text already in the kernel's layout. 0 sent, 1 failure (reported).
    int sendText(ipcKernelMsg& message, size_t textSize);

    traceLevel* pTraceLevel_;
    traceLevel ownLevel_{0};
    ErrTrcLog* log_;
    std::string name_;
    int queueId_ = -1;
    bool initialised_ = false;

private:
    ipcKernelMsg outgoing_{0};
    int64_t roomWaitUs_ = 0;
    bool noRoom_ = false;
};

class ipcMsgQRx : public ipcMsgQBase {
public:
    // Receive buffers take texts of at least 500 bytes.
    ipcMsgQRx(bool inverted, const char* programName, const char* directory, int idByte,
              int32_t clearType, int32_t receiveSize, traceLevel* trace, ErrTrcLog* log);

    // Takes the first pending message of the type (0: any) without waiting. Returns its
    // kind, 0 when none. A message longer than the buffer arrives cut to it and is
    // reported as possibly truncated.
    int32_t msgQGetMsg(int32_t type);

    // The last message received (zeros after a receive that found nothing).
    int32_t bufferSize() const { return bufferSize_; }
    int32_t payloadLength() const { return payloadLength_; }
    int32_t kind() const { return kind_; }
    int32_t value() const { return value_; }
    int32_t sender() const { return sender_; }
    // The header, then the payload at offset 16; a zero byte follows what arrived.
    const uint8_t* message() const { return buffer_.view(); }
    const uint8_t* payload() const { return buffer_.payload(); }

private:
    int32_t bufferSize_ = 0;
    ipcKernelMsg buffer_{0};
    int32_t payloadLength_ = 0;
    int32_t kind_ = 0;
    int32_t value_ = 0;
    int32_t sender_ = 0;
};

class ipcMsgQTx : public ipcMsgQBase {
public:
    ipcMsgQTx(bool inverted, const char* programName, const char* directory, int idByte,
              int32_t clearType, traceLevel* trace, ErrTrcLog* log);

    // Whether a message of the type still waits here, without taking it or moving it.
    bool holdsMessageFor(int32_t type);
};
