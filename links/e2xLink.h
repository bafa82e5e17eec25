// The exciter link, run by the data link manager's E2X thread: keeps the link to the
// exciter open over UDP, TCP (with the link request and grant) or hand-built IPv4
// fragments, paces the timing messages against the card's sample counter, drops what
// comes before the holdoff after each opening, and reports the link-OK flag and the
// sent counter. One object per thread; the states live in the manager, under its lock.
#pragma once

#include <cstdint>
#include <functional>

#include "links/e2xArpCheck.h"
#include "links/e2xPacing.h"
#include "links/reverseUdpSender.h"
#include "services/faultEpisode.h"

class dataLinkManager;
class hdpPacket;
struct sockObject;

constexpr uint32_t e2xProtocolUdp = 0;
constexpr uint32_t e2xProtocolTcp = 1;
constexpr uint32_t e2xProtocolUdpReverse = 2;
constexpr uint32_t e2xTimingMsgId = 12;
constexpr uint32_t e2xLinkControlMsgId = 0x10000000;
constexpr int e2xSendTries = 20;
constexpr int64_t e2xSendRetryUs = 500;
// How long each try waits for room in a busy TCP link: the tries together stay within
// about one block of the exciter's pacing.
constexpr int32_t e2xSendRoomWaitMs = 4;
constexpr int64_t e2xIdleSleepUs = 10000;
constexpr int64_t e2xArpCheckSeconds = 10;

// Where the receive step reads from: fills at most n bytes at where; the bytes read, 0
// for none now, or a negative status.
using e2xByteReader = std::function<int32_t(uint8_t* where, int32_t n)>;

class e2xLink {
public:
    explicit e2xLink(dataLinkManager& manager, const char* arpTablePath = e2xArpTablePath);
    ~e2xLink();
    e2xLink(const e2xLink&) = delete;
    e2xLink& operator=(const e2xLink&) = delete;

    // The thread's loop: passes until the manager terminates; 0.
    int serviceE2xConnection();
    // One pass of the loop.
    void servicePass();

    // Sends the 60-byte link request on a connected TCP socket: 0, or -1.
    int sendDlmxLinkRequest(sockObject* socket, bool lock);

    // One read of the TCP receive step and the handling of a packet it completes, with
    // the state seen at the pass; the reader's result (0 as well when the pool is empty).
    int32_t receiveOnce(uint32_t passState, const e2xByteReader& read);

    // Timing messages counted since the last opening (stops at the holdoff + 1).
    uint32_t timingCount() const { return timingCount_; }

private:
    // Events of the link, each making its one transition under the manager's lock.
    void settingsChanged();
    void setupTimedOut();
    void forcedDisconnect();
    void socketNotOpen();
    void openingRefused(const char* why, int level);
    void opened(uint32_t protocol);
    void openFailed();
    void connectCompleted();
    void connectFailed();
    void linkRequestSent();
    void linkRequestFailed();
    void linkGranted();
    void linkDenied();
    void linkLost(const char* trace);

    void enter(uint32_t state);
    uint32_t state();
    void closeLink();
    void openLink();
    void connectStep();
    bool stopRequested();
    // Steps 1 to 5 of the pass, under the manager's lock.
    void applySettingsAndTimers();
    e2xPaceResult pace(hdpPacket& packet);
    void sendStep(hdpPacket& packet, uint32_t passState);
    void transmit(hdpPacket& packet, uint32_t protocol);
    void arpStep();
    void giveBack();
    void receiveStep(uint32_t passState);
    void handleReceived(hdpPacket& packet, uint32_t passState);
    // A loss of the link, logged once per episode; error, when not 0, with its text.
    void noteLinkFault(const char* what, int error = 0);

    dataLinkManager& dlm_;
    const char* arpTablePath_;
    reverseUdpSender reverse_;
    e2xPacer pacer_;
    hdpPacket* held_ = nullptr;
    hdpPacket* received_ = nullptr;
    uint32_t previousState_ = 0;
    uint32_t timingCount_ = 0;
    uint16_t aflSeq_ = 0;
    bool sentFlag_ = false;
    bool arpFlag_ = true;
    int64_t lastOpenSecond_ = -1;
    int64_t lastArpCheckUs_ = 0;
    char dottedAddress_[16] = {};
    char arpBuffer_[e2xArpBufferBytes] = {};
    uint32_t timingHandled_ = 0;
    uint32_t dataHandled_ = 0;
    faultEpisode linkFault_{"exciter link"};
};
