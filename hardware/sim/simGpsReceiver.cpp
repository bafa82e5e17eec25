// The simulated GPS receiver: frames, answers and the messages of each second.
#include "hardware/sim/simGpsReceiver.h"

#include <ctime>

#include "osAbstraction/byteOrder.h"

namespace {

constexpr uint8_t msgSetRate = 166;
constexpr uint8_t msgAck = 11;
constexpr uint8_t msgNak = 12;
// The header is two start bytes and a two-byte length; the trailer is a two-byte checksum and two
// end bytes.
constexpr size_t headerBytes = 4;
constexpr size_t trailerBytes = 4;

// The checksum is the sum of the payload bytes, kept to 15 bits. The payload 11, 166 sums to 177,
// so the frame is A0 A2 00 02 0B A6 00 B1 B0 B3.
simGpsReceiver::bytes framed(const simGpsReceiver::bytes& payload) {
    uint32_t sum = 0;
    for (const uint8_t b : payload) sum += b;
    simGpsReceiver::bytes frame(headerBytes + payload.size() + trailerBytes);
    frame[0] = 0xA0;
    frame[1] = 0xA2;
    storeBe16(&frame[2], static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + headerBytes);
    const size_t tail = headerBytes + payload.size();
    storeBe16(&frame[tail], static_cast<uint16_t>(sum & 0x7FFF));
    frame[tail + 2] = 0xB0;
    frame[tail + 3] = 0xB3;
    return frame;
}

// A message of the given size whose content past its id does not matter here.
simGpsReceiver::bytes blankMessage(uint8_t id, size_t size) {
    // The size must be at least 1, as the id is written without a check.
    simGpsReceiver::bytes payload(size, 0);
    payload[0] = id;
    return payload;
}

}  // namespace

simGpsReceiver::simGpsReceiver(sender toCard) : toCard_(std::move(toCard)) {}

void simGpsReceiver::setAnswer(answer how) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = how;
}

void simGpsReceiver::setFix(const fix& now) {
    std::lock_guard<std::mutex> hold(lock_);
    fix_ = now;
}

void simGpsReceiver::setExtraMessages(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    extras_ = on;
}

void simGpsReceiver::setSplitFrames(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    split_ = on;
}

// Bytes may arrive in any pieces: they gather in heard_, and complete frames are taken from it.
// Answers are collected under the lock and sent after it is released, because sendFrame() takes
// the same non-recursive mutex.
void simGpsReceiver::heard(const uint8_t* data, size_t count) {
    std::vector<bytes> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        heard_.insert(heard_.end(), data, data + count);
        size_t at = 0;
        while (heard_.size() - at >= headerBytes + trailerBytes) {
            if (heard_[at] != 0xA0 || heard_[at + 1] != 0xA2) {
                // Moves on byte by byte until a start pair is found, which skips noise between
                // frames.
                ++at;
                continue;
            }
            const size_t length = static_cast<size_t>(heard_[at + 2] & 0x7F) << 8 | heard_[at + 3];
            // The frame is not all here yet; it stays in heard_ from its start bytes on.
            if (heard_.size() - at < headerBytes + length + trailerBytes) break;
            const uint8_t* payload = heard_.data() + at + headerBytes;
            at += headerBytes + length + trailerBytes;
            // The position has already passed this frame, so the loop goes on with the next one.
            // Four payload bytes are needed for the reads below.
            if (length < 4 || payload[0] != msgSetRate) continue;
            // The request is recorded whatever answer_ says, so a test can see it even when no
            // reply is sent.
            rateRequests_.emplace_back(payload[2], payload[3]);
            if (answer_ == answer::acknowledge) answers.push_back({msgAck, msgSetRate});
            if (answer_ == answer::refuse) answers.push_back({msgNak, msgSetRate});
        }
        heard_.erase(heard_.begin(), heard_.begin() + static_cast<long>(at));
    }
    for (const bytes& reply : answers) sendFrame(reply);
}

// The settings and the payload are taken under one lock, so the message shows a single consistent
// fix. Sending waits until the lock is released, as sendFrame() locks again. The geodetic message
// goes last, after any extras.
void simGpsReceiver::second(int64_t utcSeconds) {
    bool extras;
    bytes geodetic;
    {
        std::lock_guard<std::mutex> hold(lock_);
        extras = extras_;
        geodetic = geodeticPayload(utcSeconds);
    }
    if (extras) {
        sendFrame({6, 'G', 'S', 'W', '3', '.', '5'});  // software version
        sendFrame(blankMessage(7, 20));   // clock status
        sendFrame(blankMessage(52, 19));  // 1PPS time
        sendFrame(blankMessage(10, 3));   // error id
    }
    sendFrame(geodetic);
}

void simGpsReceiver::sendRaw(const bytes& data) { toCard_(data.data(), data.size()); }

std::vector<std::pair<uint8_t, uint8_t>> simGpsReceiver::rateRequests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rateRequests_;
}

// toCard_ is called with the lock released, so a sender that calls back into this object does not
// deadlock.
void simGpsReceiver::sendFrame(const bytes& payload) {
    const bytes frame = framed(payload);
    bool split;
    {
        std::lock_guard<std::mutex> hold(lock_);
        split = split_;
    }
    if (!split) {
        toCard_(frame.data(), frame.size());
        return;
    }
    // The two pieces differ by at most a byte: the 99-byte geodetic frame goes out as 49 and 50.
    const size_t half = frame.size() / 2;
    toCard_(frame.data(), half);
    toCard_(frame.data() + half, frame.size() - half);
}

// Reads fix_ without locking, so the caller must hold lock_. Fields not set here stay zero.
simGpsReceiver::bytes simGpsReceiver::geodeticPayload(int64_t utcSeconds) const {
    bytes payload(91, 0);
    payload[0] = 41;
    // Zero means a valid fix here, the reverse of the flag.
    storeBe16(&payload[1], fix_.valid ? 0 : 1);
    storeBe16(&payload[3], static_cast<uint16_t>(fix_.fixType & 0x07u));
    const time_t seconds = static_cast<time_t>(utcSeconds);
    tm utc{};
    gmtime_r(&seconds, &utc);
    storeBe16(&payload[11], static_cast<uint16_t>(utc.tm_year + 1900));
    payload[13] = static_cast<uint8_t>(utc.tm_mon + 1);
    payload[14] = static_cast<uint8_t>(utc.tm_mday);
    payload[15] = static_cast<uint8_t>(utc.tm_hour);
    payload[16] = static_cast<uint8_t>(utc.tm_min);
    // The field holds milliseconds within the minute; 59 s gives 59000, which still fits 16 bits.
    storeBe16(&payload[17], static_cast<uint16_t>(utc.tm_sec * 1000));
    uint32_t satellites = 0;
    // Sets one bit per satellite from the lowest up: 5 satellites give 0x1F. The limit of 32 keeps
    // the shift within the word.
    for (int k = 0; k < fix_.satellites && k < 32; ++k) satellites |= 1u << k;
    storeBe32(&payload[19], satellites);
    storeBe32(&payload[23], static_cast<uint32_t>(fix_.latitude));
    storeBe32(&payload[27], static_cast<uint32_t>(fix_.longitude));
    storeBe32(&payload[35], static_cast<uint32_t>(fix_.altitudeCm));
    payload[88] = static_cast<uint8_t>(fix_.satellites);
    payload[89] = fix_.hdopTimes5;
    return payload;
}
