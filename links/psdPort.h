// The UDP port for PSD, RCC and EAS datagrams: RCC and EAS go to the core at once and
// their answers back to the sender of the request, PSD waits in a short queue and goes to
// the core one per PSD interval. A packet may span datagrams, but only datagrams of one
// sender, and only of a sender the port takes. It runs on the PSD thread of the data link
// manager.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "osAbstraction/senderFilter.h"
#include "services/faultEpisode.h"

class dataLinkManager;
class hdpPacket;

constexpr uint32_t psdReceiveBufferBytes = 262144;
constexpr int psdSocketBufferBytes = 0x32800;
constexpr int64_t psdIdleSleepUs = 10000;
// An idle pass with no PSD waiting for its hand-over waits this long at most for a
// datagram or an answer to send; only the end of a quiet episode of refused or short
// datagrams is due by the clock then, and it is reported that much late at most.
constexpr int64_t psdIdleBoundUs = 1000000;
constexpr int64_t psdOpenRetryUs = 2000000;
constexpr int32_t psdDefaultIntervalSeconds = 45;
// Requests whose answer is awaited, per kind; the oldest gives way to a new one.
constexpr size_t psdPendingAnswers = 8;

class psdPort {
public:
    // Who sends it, by the packet's TAL source.
    enum class senderKind { psd, rcc, eas };

    explicit psdPort(dataLinkManager& dlm);
    psdPort(const psdPort&) = delete;
    psdPort& operator=(const psdPort&) = delete;

    // The PSD thread's loop; 0 once the manager terminates.
    int servicePsdLoop();
    // One pass (serviceUdpDlmConnections); the time to sleep before the next, in microseconds.
    int64_t serviceUdpDlmConnections();
    // Opens the port with the manager's lock held: 0, or -1 (the descriptor is then -1).
    int openUdpDlmxSocket(uint32_t port);

    // Senders allowed for a kind (IPv4 addresses in network order). With an empty list,
    // the default, the kind is taken from loopback, the networks of the unit's own
    // interfaces and the configured exciter's address.
    void setAllowedSenders(senderKind kind, std::vector<in_addr_t> addresses);

    // Datagrams dropped: a body too large or too short, or a sender not allowed.
    uint32_t droppedDatagrams() const { return dropped_; }

private:
    // Both under the manager's lock, which also guards the descriptor.
    bool sendOneAnswer();
    bool receiveDatagram();
    void feedParser();
    void packetComplete();
    void handOverPsd();
    // Whether the sender (network order) is taken for a kind, or for any kind; under the
    // manager's lock.
    bool admits(senderKind kind, in_addr_t sender);
    bool admitsAnyKind(in_addr_t sender);
    bool admitsByDefault(in_addr_t sender);
    // Ends the episodes that have been quiet long enough.
    void closeQuietEpisodes();
    bool fitsCoreMessage(senderKind kind, uint32_t length);
    void dropReceivePacket();

    dataLinkManager& dlm_;
    hdpPacket* receivePacket_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t readIndex_ = 0;
    uint32_t fillCount_ = 0;
    sockaddr_in sender_{};  // of the datagram in the buffer, and so of a partial packet
    std::deque<sockaddr_in> waitingRcc_;
    std::deque<sockaddr_in> waitingEas_;
    std::vector<in_addr_t> allowedSenders_[3];
    senderFilter senders_;
    faultEpisode refusedSenders_;
    faultEpisode oversized_;
    faultEpisode incompletePackets_;  // reset for want of their sender's data
    int64_t lastHandOverSecond_ = 0;
    int32_t intervalInEffect_ = psdDefaultIntervalSeconds;
    uint32_t dropped_ = 0;
};
