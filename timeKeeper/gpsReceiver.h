// The GPS receiver's binary protocol (SiRF) on serial port 0: frames out and in, the last
// payload of the message kinds the exporter uses, the acknowledgements still awaited, the
// fixed sequence that sets the receiver's message rates, and the navigation fields the
// time keeper needs. It does no I/O: the time keeper reads and writes the port and calls
// these from the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "osAbstraction/traceLevel.h"
#include "services/timeStamp.h"

// The last received payload of one message kind.
struct gpsMsgBuffer {
    uint8_t messageId;
    int shortest = 1;             // the fewest bytes that hold every field read from it
    std::vector<uint8_t> buffer;  // its size is the capacity
    int length = 0;               // of the last stored payload
    bool updated = false;         // set by every store
};

// What parseGpsBytes found: the caller keeps the bytes from keepOffset on (the start of a
// frame not yet whole; the length when nothing is left to wait for).
struct gpsParseResult {
    int keepOffset;
    int messages;
};

class gpsReceiver {
public:
    // Message ids the exporter sends or keeps.
    static constexpr uint8_t msgSetMessageRate = 166;
    static constexpr uint8_t msgAck = 11;
    static constexpr uint8_t msgNak = 12;
    static constexpr uint8_t msgGeodetic = 41;
    // Frame bytes around a payload: start (2), length (2), checksum (2), end (2).
    static constexpr int frameOverhead = 8;
    // Bytes of the navigation record getNavData fills.
    static constexpr int navRecordSize = 30;

    // Acknowledgement state of a sent message id.
    enum ackState : int { ackNone = 0, ackAwaiting = 1, ackReceived = 2, ackRefused = 3, ackTimedOut = 4 };

    gpsReceiver();

    // Takes the trace level (null keeps the present one), clears the acknowledgement
    // state and starts the rate set-up from its first step.
    void resetGps(traceLevel* level, int value);
    int initPhase() const { return initPhase_; }  // 1 while the set-up runs, 2 when done
    int fixQuality() const { return fixQuality_; }  // 1..5
    // Whether a geodetic payload arrived since it was last cleared; clears it when asked.
    bool navDataUpdated(bool clear);
    // The first byte of the geodetic buffer: 41 once a payload has been stored.
    int navDataHeader() const;
    // Fills navRecordSize bytes from the last geodetic payload (its fields big-endian as
    // received) and updates the fix quality.
    void getNavData(uint8_t* record);

    // Scans received bytes for frames and dispatches each whole one.
    gpsParseResult parseGpsBytes(const uint8_t* data, int length);
    // The next frame of the rate set-up, or 0 when there is none to send now; the frame
    // stays valid until the next call.
    int nextInitMessage(const uint8_t** frame);
    // Builds message 166 (set message rate) into buffer; returns the frame length or 0.
    int setMessageRate(uint8_t* buffer, int size, int mode, uint8_t messageId, int rate);
    // Frames the payload into buffer and registers the wait for its acknowledgement;
    // returns length + 8, or 0 when the buffer is too small or the length not 1..912.
    int buildSirfFrame(uint8_t* buffer, int size, const uint8_t* payload, int length);

    int ackStateOf(uint8_t messageId) const;
    int awaitingCount() const { return awaitingCount_; }
    const gpsMsgBuffer* messageBuffer(uint8_t messageId) const;

protected:
    traceLevel* gpsTraceLevel() const { return pTraceLevel_; }

private:
    void dispatchGpsMessage(const uint8_t* payload, int length);
    void storeGpsMessage(gpsMsgBuffer& into, const uint8_t* payload, int length);
    void takeAcknowledgement(const uint8_t* payload, int length);
    // Counts the ids whose oldest send is at most 2 s old; older ones time out.
    void recountAwaited();

    int fixQuality_ = 1;
    int lastQualitySeen_ = 0;  // none yet
    traceLevel ownTraceLevel_{1};
    traceLevel* pTraceLevel_ = &ownTraceLevel_;
    timeStamp created_;
    int initPhase_ = 1;
    int sequenceIndex_ = 0;
    int initRetries_ = 0;
    std::map<uint8_t, gpsMsgBuffer> buffers_;
    std::map<uint8_t, std::deque<timeStamp>> ackWait_;  // send times, oldest first
    std::map<uint8_t, int> ackStates_;
    int awaitingCount_ = 0;
    std::array<uint8_t, 100> initFrame_{};
};
