// The UDP port for PSD, RCC and EAS datagrams: RCC and EAS go to the core at once and
// each answer back to the sender of its request, PSD waits in a short queue and goes to
// the core one per PSD interval. A packet may span datagrams, but only datagrams of its
// own sender, and only of a sender the port takes. It runs on the PSD thread of the data
// link manager; its two tables (answerPairing, partialPacketTable) keep what it holds per
// sender and share their places out per host.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "links/answerPairing.h"
#include "links/partialPacketTable.h"
#include "osAbstraction/senderFilter.h"
#include "services/faultEpisode.h"

class dataLinkManager;
class hdpPacket;

constexpr uint32_t psdReceiveBufferBytes = 262144;
constexpr int psdSocketBufferBytes = 0x32800;
constexpr int64_t psdIdleSleepUs = 10000;
// An idle pass with no PSD waiting for its hand-over waits this long at most for a
// datagram or an answer to send; only the end of a quiet episode and the drop of a stale
// partial packet are due by the clock then, and they come that much late at most.
constexpr int64_t psdIdleBoundUs = 1000000;
constexpr int64_t psdOpenRetryUs = 2000000;
constexpr int32_t psdDefaultIntervalSeconds = 45;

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
    // Opens the port with the manager's lock held: 0, or -1 with what failed (the
    // descriptor is then -1).
    int openUdpDlmxSocket(uint32_t port, const char** failure);

    // Senders allowed for a kind (IPv4 addresses in network order). With an empty list,
    // the default, the kind is taken from loopback, the networks of the unit's own
    // interfaces and the configured exciter's address.
    void setAllowedSenders(senderKind kind, std::vector<in_addr_t> addresses);

    // Datagrams dropped: a body too large or too short, or a sender not allowed.
    uint32_t droppedDatagrams() const { return dropped_; }

private:
    // The pass of a closed port: the time to sleep before the next.
    int64_t openPort();
    // Both under the manager's lock, which also guards the descriptor.
    bool sendOneAnswer();
    bool receiveDatagram();
    void resumeSendersPacket();
    void feedParser();
    void parkPartialPacket();
    void dropStalePartialPackets();
    void dropPartialPacket(const partialPacketTable::entry& partial, const char* what);
    void reportIncomplete(const sockaddr_in& from, const char* what);
    void packetComplete();
    void handRequestToCore(senderKind kind);
    void refuseRequest(senderKind kind, uint32_t msgId, answerPairing::verdict why);
    void handOverPsd();
    answerPairing& pairing(senderKind kind) { return kind == senderKind::rcc ? rccAnswers_ : easAnswers_; }
    // Whether the sender (network order) is taken for a kind, or for any kind; under the
    // manager's lock.
    bool admits(senderKind kind, in_addr_t sender);
    bool admitsAnyKind(in_addr_t sender);
    bool admitsByDefault(in_addr_t sender);
    // Ends the episodes that have been quiet long enough.
    void closeQuietEpisodes();
    bool fitsCoreMessage(senderKind kind, uint32_t length);
    void dropReceivePacket();
    // Drops the rest of the datagram in the buffer, for the reason given.
    void dropDatagram(const char* why);

    dataLinkManager& dlm_;
    hdpPacket* receivePacket_ = nullptr;
    int64_t packetSinceUs_ = 0;  // when the receive packet's first datagram came
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t readIndex_ = 0;
    uint32_t fillCount_ = 0;
    sockaddr_in sender_{};  // of the datagram in the buffer
    partialPacketTable partials_;
    answerPairing rccAnswers_;
    answerPairing easAnswers_;
    std::vector<in_addr_t> allowedSenders_[3];
    senderFilter senders_;
    faultEpisode portClosed_{"PSD port closed"};  // ends when the port opens
    faultEpisode refusedSenders_{"PSD port senders refused", faultEpisode::quietPeriodSeconds};
    faultEpisode oversized_{"PSD port packets refused", faultEpisode::quietPeriodSeconds};
    faultEpisode incompletePackets_{"PSD port packets incomplete", faultEpisode::quietPeriodSeconds};
    faultEpisode refusedRequests_{"RCC/EAS requests refused", faultEpisode::quietPeriodSeconds};
    int64_t lastHandOverSecond_ = 0;
    int32_t intervalInEffect_ = psdDefaultIntervalSeconds;
    uint32_t dropped_ = 0;
};
