// The GPS receiver's binary protocol: framing, the scanner, acknowledgements, the rate
// set-up and the navigation record.
#include "timeKeeper/gpsReceiver.h"

#include <cstring>

#include "services/trace.h"

namespace {

constexpr uint8_t startByte1 = 0xA0;
constexpr uint8_t startByte2 = 0xA2;
constexpr uint8_t endByte1 = 0xB0;
constexpr uint8_t endByte2 = 0xB3;
constexpr int maxSentPayload = 912;
constexpr int maxReceivedPayload = 188;
constexpr int ackTimeoutMs = 2000;
constexpr int initRetryLimit = 4;
// Past 120 s without a fix the receiver is taken to have failed to acquire.
constexpr int acquireSeconds = 120;

struct keptMessage {
    uint8_t id;
    int shortest;  // a shorter one lacks fields that are read from it
    int capacity;
};
// Software version, clock status, error id, geodetic navigation (read up to its HDOP,
// payload byte 89), 1PPS time.
constexpr keptMessage keptMessages[] = {{6, 1, 80}, {7, 1, 20}, {10, 1, 21}, {41, 90, 91}, {52, 1, 19}};

struct rateStep {
    int mode;
    uint8_t messageId;
    int rate;
};
// Quiet the measurement, tracker, clock, 50 BPS, throughput and development messages,
// then ask for the 1PPS time and the geodetic navigation every second.
constexpr rateStep rateSteps[] = {{0, 2, 0},  {0, 2, 0},  {0, 4, 0},  {0, 7, 0},  {0, 8, 0},
                                  {0, 9, 0},  {0, 27, 0}, {0, 28, 0}, {0, 29, 0}, {0, 30, 0},
                                  {0, 31, 0}, {1, 52, 0}, {0, 41, 1}};
constexpr int rateStepCount = static_cast<int>(sizeof rateSteps / sizeof rateSteps[0]);

int checksum(const uint8_t* payload, int length) {
    int sum = 0;
    for (int i = 0; i < length; ++i) sum += payload[i];
    return sum & 0x7FFF;
}

// Where a navigation field lies in the geodetic payload and in the record.
struct navField {
    int recordOffset;
    int payloadOffset;
    int width;
};
constexpr navField navFields[] = {
    {0, 1, 2},   // navigation valid flags
    {2, 3, 2},   // navigation type
    {4, 19, 4},  // satellites used, one bit each
    {8, 23, 4},  // latitude, degrees x 10^7
    {12, 27, 4},  // longitude, degrees x 10^7
    {16, 35, 4},  // altitude above mean sea level
    {20, 89, 1},  // HDOP x 5
    {22, 11, 2},  // UTC year
    {24, 13, 1},  // month
    {25, 14, 1},  // day
    {26, 15, 1},  // hour
    {27, 16, 1},  // minute
    {28, 17, 2},  // seconds x 1000
};

}  // namespace

gpsReceiver::gpsReceiver() : created_(timeStampNow()) {
    for (const keptMessage& kept : keptMessages) {
        gpsMsgBuffer& buffer = buffers_[kept.id];
        buffer.messageId = kept.id;
        buffer.shortest = kept.shortest;
        buffer.buffer.assign(static_cast<size_t>(kept.capacity), 0);
    }
}

void gpsReceiver::resetGps(traceLevel* level, int value) {
    if (level) pTraceLevel_ = level;
    QM_TRACE(pTraceLevel_, 0, "GPS: GPS Trace level = %i\n", value);
    ackStates_.clear();
    initPhase_ = 1;
    sequenceIndex_ = 0;
    awaitingCount_ = 0;
}

bool gpsReceiver::navDataUpdated(bool clear) {
    gpsMsgBuffer& geodetic = buffers_.at(msgGeodetic);
    const bool updated = geodetic.updated;
    if (updated && clear) geodetic.updated = false;
    return updated;
}

int gpsReceiver::navDataHeader() const { return buffers_.at(msgGeodetic).buffer[0]; }

void gpsReceiver::getNavData(uint8_t* record) {
    const std::vector<uint8_t>& payload = buffers_.at(msgGeodetic).buffer;
    // The fix type is bits 0-2 of the navigation type, which arrives big-endian: its
    // low byte is payload byte 4.
    const int fixType = payload[4] & 0x07;
    if (fixType >= 4) {
        fixQuality_ = 5;
    } else if (elapsedSeconds(&created_) <= acquireSeconds) {
        fixQuality_ = 2;
    } else {
        fixQuality_ = fixType == 0 ? 3 : 4;
    }
    if (fixQuality_ != lastQualitySeen_) {
        lastQualitySeen_ = fixQuality_;
        QM_TRACE(pTraceLevel_, 0, "Fix Type (3bit): %i  fix Quality = %i\n", fixType, fixQuality_);
    }
    std::memset(record, 0, navRecordSize);
    for (const navField& field : navFields) {
        std::memcpy(record + field.recordOffset, payload.data() + field.payloadOffset,
                    static_cast<size_t>(field.width));
    }
}

gpsParseResult gpsReceiver::parseGpsBytes(const uint8_t* data, int length) {
    int state = 0;
    int frameStart = 0;  // the 0xA0 of the frame being read
    int keep = length;
    int messages = 0;
    int i = 0;
    while (i < length) {
        const uint8_t byte = data[i];
        if (state == 0) {
            if (byte == startByte1) {
                state = 1;
                frameStart = i;
            }
            ++i;
        } else if (state == 1) {
            // A run of start bytes keeps only its last one as a candidate.
            if (byte == startByte1) {
                frameStart = i;
            } else {
                state = byte == startByte2 ? 2 : 0;
            }
            ++i;
        } else if (state == 2) {
            if (byte < 4) {
                state = 3;
                ++i;
            } else {
                state = 0;
                i = frameStart + 2;
            }
        } else {
            const int payloadLength = (data[i - 1] << 8 | byte) & 0x7FFF;
            const int payloadStart = i + 1;
            if (payloadLength == 0 || payloadLength > maxReceivedPayload) {
                QM_TRACE(pTraceLevel_, 1, "GPS: State = Sync1 : to big or invalid size");
                state = 0;
                i = frameStart + 2;
                continue;
            }
            if (length - payloadStart < payloadLength + 4) {
                QM_TRACE(pTraceLevel_, 3, "GPS: State = Len2 - Not enough data.  New start = %i\n",
                         frameStart);
                keep = frameStart;
                state = 0;
                break;
            }
            const uint8_t* payload = data + payloadStart;
            const uint8_t* tail = payload + payloadLength;
            const int expected = (tail[0] << 8 | tail[1]) & 0x7FFF;
            const int calculated = checksum(payload, payloadLength);
            state = 0;
            if (tail[2] != endByte1 || tail[3] != endByte2) {
                QM_TRACE(pTraceLevel_, 1, "GPS: State = sync1 - invalid end seq");
                i = frameStart + 2;
            } else if (expected == calculated) {
                QM_TRACE(pTraceLevel_, 3, "GPS: State = sync1 - GPS Rxd msg ");
                ++messages;
                dispatchGpsMessage(payload, payloadLength);
                i = payloadStart + payloadLength + 4;
            } else {
                QM_TRACE(pTraceLevel_, 1, "GPS: State = sync1 - Invalid CS.  Expected %04X  Calc'd %04X \n",
                         expected, calculated);
                i = frameStart + 2;
            }
        }
    }
    // A frame begun but not yet whole waits for the next read from its first byte.
    if (state != 0) keep = frameStart;
    QM_TRACE(pTraceLevel_, 4, "GPS: scanned all data; state = %i, resync at %i\n", state, keep);
    return {keep, messages};
}

void gpsReceiver::dispatchGpsMessage(const uint8_t* payload, int length) {
    const uint8_t id = payload[0];
    if (id == msgAck || id == msgNak) {
        takeAcknowledgement(payload, length);
    } else if (auto kept = buffers_.find(id); kept != buffers_.end()) {
        QM_TRACE(pTraceLevel_, 3, "GPS: Rx msg type %i\n", id);
        storeGpsMessage(kept->second, payload, length);
    } else {
        QM_TRACE(pTraceLevel_, 0, "GPS: Unhandled GPS message.  Message ID = %i\n", id);
    }
    if (awaitingCount_ > 0) {
        QM_TRACE(pTraceLevel_, 2, "GPS: GPS Ack wait count = %i\n", awaitingCount_);
        recountAwaited();
    }
}

void gpsReceiver::takeAcknowledgement(const uint8_t* payload, int length) {
    const bool ack = payload[0] == msgAck;
    // A one-byte acknowledgement names no message: nothing it could acknowledge.
    const int acknowledged = length > 1 ? payload[1] : -1;
    QM_TRACE(pTraceLevel_, 3, "GPS: Rxd ACK / NAK (%i)\n", acknowledged);
    if (awaitingCount_ <= 0) {
        QM_TRACE(pTraceLevel_, 0, "GPS: Unexpected %s received for message ID = %i\n", ack ? "Ack" : "NAK",
                 payload[0]);
        return;
    }
    const auto pending = ackWait_.find(static_cast<uint8_t>(acknowledged));
    if (acknowledged < 0 || pending == ackWait_.end() || pending->second.empty()) return;
    const timeStamp sent = pending->second.front();
    pending->second.pop_front();
    --awaitingCount_;
    ackStates_[pending->first] = ack ? ackReceived : ackRefused;
    QM_TRACE(pTraceLevel_, 1, "GPS: %s rxd in %i ms for msg type %i\n", ack ? "Ack" : "--> NAK",
             elapsedMs(&sent), acknowledged);
}

void gpsReceiver::recountAwaited() {
    int awaited = 0;
    for (auto& [id, sends] : ackWait_) {
        if (sends.empty()) continue;
        if (elapsedMs(&sends.front()) <= ackTimeoutMs) {
            ++awaited;
            continue;
        }
        sends.pop_front();
        ackStates_[id] = ackTimedOut;
        QM_TRACE(pTraceLevel_, 0, "GPS: Timeout waiting for ACK for message ID %i\n", id);
    }
    awaitingCount_ = awaited;
}

void gpsReceiver::storeGpsMessage(gpsMsgBuffer& into, const uint8_t* payload, int length) {
    // A short one would leave the last message's fields to be read as this one's.
    if (length < into.shortest || length > static_cast<int>(into.buffer.size())) {
        QM_TRACE(pTraceLevel_, 0, "GPS: Invalid message length for message ID = %i.\n", into.messageId);
        return;
    }
    std::memcpy(into.buffer.data(), payload, static_cast<size_t>(length));
    into.length = length;
    into.updated = true;
}

int gpsReceiver::nextInitMessage(const uint8_t** frame) {
    *frame = nullptr;
    switch (ackStateOf(msgSetMessageRate)) {
        case ackNone:
            sequenceIndex_ = 1;
            initRetries_ = 0;
            QM_TRACE(pTraceLevel_, 1, "GPS: Initiating msg seq %i for type %i\n", sequenceIndex_,
                     msgSetMessageRate);
            break;
        case ackAwaiting:
            return 0;
        case ackReceived:
            initRetries_ = 0;
            QM_TRACE(pTraceLevel_, 1, "GPS: ACK received for msg %i. Initiating msg seq %i for type %i\n",
                     msgSetMessageRate, sequenceIndex_ + 1, msgSetMessageRate);
            ++sequenceIndex_;
            break;
        default:
            if (++initRetries_ < initRetryLimit) {
                QM_TRACE(pTraceLevel_, 0, "GPS: NAK or TIMEOUT for config message.  Retrying msg type %i\n",
                         msgSetMessageRate);
            } else {
                QM_TRACE(pTraceLevel_, 0, "GPS: Multiple failures to send message %i.  Moving to next message\n",
                         msgSetMessageRate);
                initRetries_ = 0;
                ++sequenceIndex_;
            }
            break;
    }
    if (sequenceIndex_ > rateStepCount) {
        QM_TRACE(pTraceLevel_, 0, "GPS: All initialization messages sent.  GPS Initialization complete");
        initPhase_ = 2;
        sequenceIndex_ = 0;
        return 0;
    }
    const rateStep& step = rateSteps[sequenceIndex_ - 1];
    const int length = setMessageRate(initFrame_.data(), static_cast<int>(initFrame_.size()), step.mode,
                                      step.messageId, step.rate);
    QM_TRACE(pTraceLevel_, 0, "GPS: Init seq # = %i.  Msg bytes = %i\n", sequenceIndex_, length);
    *frame = initFrame_.data();
    return length;
}

int gpsReceiver::setMessageRate(uint8_t* buffer, int size, int mode, uint8_t messageId, int rate) {
    const bool pollOnce = mode == 1;
    const uint8_t payload[8] = {msgSetMessageRate, static_cast<uint8_t>(pollOnce ? 1 : 0), messageId,
                                static_cast<uint8_t>(pollOnce ? 0 : (rate > 30 ? 30 : rate)), 0, 0, 0, 0};
    return buildSirfFrame(buffer, size, payload, static_cast<int>(sizeof payload));
}

int gpsReceiver::buildSirfFrame(uint8_t* buffer, int size, const uint8_t* payload, int length) {
    if (size < length + frameOverhead || length < 1 || length > maxSentPayload) return 0;
    const int sum = checksum(payload, length);
    buffer[0] = startByte1;
    buffer[1] = startByte2;
    buffer[2] = static_cast<uint8_t>(length >> 8);
    buffer[3] = static_cast<uint8_t>(length);
    std::memcpy(buffer + 4, payload, static_cast<size_t>(length));
    uint8_t* tail = buffer + 4 + length;
    tail[0] = static_cast<uint8_t>(sum >> 8);
    tail[1] = static_cast<uint8_t>(sum);
    tail[2] = endByte1;
    tail[3] = endByte2;

    const uint8_t id = payload[0];
    QM_TRACE(pTraceLevel_, 2, "GPS: ------ Adding ackWait entry for message id %i\n", id);
    ackWait_[id].push_back(timeStampNow());
    ackStates_[id] = ackAwaiting;
    ++awaitingCount_;
    return length + frameOverhead;
}

int gpsReceiver::ackStateOf(uint8_t messageId) const {
    const auto state = ackStates_.find(messageId);
    return state == ackStates_.end() ? ackNone : state->second;
}

const gpsMsgBuffer* gpsReceiver::messageBuffer(uint8_t messageId) const {
    const auto kept = buffers_.find(messageId);
    return kept == buffers_.end() ? nullptr : &kept->second;
}
