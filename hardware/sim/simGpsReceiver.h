// A simulated GPS receiver speaking the SiRF binary protocol from the receiver's side, for
// the card's UART 0: it answers rate messages (or refuses them, or stays silent, as told),
// and each second sends the geodetic navigation message for the time it is given, with
// optional further messages and the line noise a real receiver can produce (garbage,
// frames split across writes, a text preamble as in its text mode). Written apart from
// the exporter's own protocol code so that the two check each other.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class simGpsReceiver {
public:
    using bytes = std::vector<uint8_t>;
    // Where the receiver's bytes go: the card's UART 0, a pseudo-terminal, a test.
    using sender = std::function<void(const uint8_t*, size_t)>;

    enum class answer { acknowledge, refuse, silent };

    struct fix {
        int satellites = 8;            // used in the solution, one bit each in the list
        bool valid = true;             // navigation valid flags all clear
        uint8_t fixType = 4;           // navigation type bits 0-2: 4 and above is a 3-D fix
        uint8_t hdopTimes5 = 5;
        int32_t latitude = 389000000;  // degrees x 10^7
        int32_t longitude = -770000000;
        int32_t altitudeCm = 5000;     // above mean sea level
    };

    explicit simGpsReceiver(sender toCard);

    void setAnswer(answer how);
    void setFix(const fix& now);
    // Also send the 1PPS time (52), clock status (7), version (6) and error (10) messages.
    void setExtraMessages(bool on);
    // Send each frame in two writes, cut in its middle.
    void setSplitFrames(bool on);

    // What the card sent: scans for frames and answers each set-message-rate request.
    void heard(const uint8_t* data, size_t count);
    // One second of the receiver: the messages for UTC second utcSeconds (Unix time;
    // the caller adds any offset it wants the receiver to be wrong by).
    void second(int64_t utcSeconds);
    // Raw bytes on the line, as they stand.
    void sendRaw(const bytes& data);
    // One message of the payload given, framed as the receiver frames its own.
    void sendFrame(const bytes& payload);

    // Rate requests heard so far: the message id and rate of each, in order.
    std::vector<std::pair<uint8_t, uint8_t>> rateRequests() const;

private:
    bytes geodeticPayload(int64_t utcSeconds) const;

    sender toCard_;
    mutable std::mutex lock_;
    answer answer_ = answer::acknowledge;
    fix fix_;
    bool extras_ = false;
    bool split_ = false;
    bytes heard_;  // bytes of a frame not yet whole
    std::vector<std::pair<uint8_t, uint8_t>> rateRequests_;
};
