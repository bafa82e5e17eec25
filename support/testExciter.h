// A test exciter: the far end of the exporter's exciter link, written from the link's
// packet layout alone and sharing no code with the product's packet code. It receives
// the packets over UDP (also the datagrams the kernel reassembles from raw fragments),
// or serves a TCP link (granting it, denying it with a reason, or staying silent), and
// checks each packet: headers, CRC, AFL SEQ + 1, timing messages in sequence with one
// data message per block. Each arrival is stamped with the monotonic time as the receiving
// thread takes it, and also with the time the kernel received it (over TCP, the last
// segment of the read that completed it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osAbstraction/uniqueFd.h"

// CRC-16 as the link carries it: polynomial 0x1021, all ones at the start, bits in order,
// the result inverted.
uint16_t exciterCrc16(const uint8_t* bytes, size_t n);

// CL MSG of the timing message that opens each block.
constexpr uint32_t exciterTimingMsg = 12;

// One packet as it arrived.
struct exciterPacket {
    int64_t arrivalUs = 0;  // CLOCK_MONOTONIC
    // CLOCK_MONOTONIC of the kernel's receive stamp: free of this thread's own wake-up
    // (0 when there is none).
    int64_t kernelArrivalUs = 0;
    std::vector<uint8_t> bytes;
    bool wellFormed = false;  // sync, lengths, PT and versions as they must be
    bool crcOk = false;
    uint16_t aflSeq = 0;
    uint8_t talSrc = 0;
    uint8_t talDst = 0;
    uint16_t clSeq = 0;
    uint32_t clMsg = 0;
    uint32_t clLen = 0;
    size_t payloadOffset = 0;
    const uint8_t* payload() const { return bytes.data() + payloadOffset; }
};
// Parses one whole packet (wellFormed false when it is not one).
exciterPacket parseExciterPacket(const uint8_t* bytes, size_t n);
// Builds a link-control packet (CL MSG 0x10000000) with the payload, as an exciter sends.
std::vector<uint8_t> exciterLinkPacket(const std::vector<uint8_t>& payload);

struct exciterCounts {
    uint64_t packets = 0;
    uint64_t malformed = 0;
    uint64_t crcFailures = 0;
    uint64_t aflSeqBreaks = 0;       // AFL SEQ not the last one + 1 (0 restarts the count)
    uint64_t timingOutOfOrder = 0;   // CL SEQ of a timing message not the last one + 1 (0 restarts the count)
    uint64_t dataPerBlockFaults = 0; // blocks without a data message, or with two carrying channels
    uint64_t timing = 0;
    uint64_t data = 0;
    uint64_t startsWithoutTiming = 0;  // a stream whose first packet is not a timing message
    int32_t firstTimingSeq = -1;       // CL SEQ of the latest stream's first packet, a timing message
    uint16_t firstAflSeq = 0;          // AFL SEQ of that packet: the packets since the link's opening
};

// A grant, the grant's word in the wrong byte order, a denial with the reason, a grant
// cut to its first two bytes, or no answer.
enum class exciterAnswer { grant, grantBigEndian, deny, shortGrant, silent };

class arrivalHooks;

// The time an arrival hook is called: from the exciter's watchArrivals() until the watch
// ends, which waits for a call under way. A watch declared after what its hook reads thus
// ends before that goes, whatever ends first: the exciter, a failed assertion's return or
// the hook's owner. Not to be ended from within its own hook.
class arrivalWatch {
public:
    arrivalWatch() = default;
    ~arrivalWatch() { end(); }
    arrivalWatch(arrivalWatch&& other) noexcept;
    arrivalWatch& operator=(arrivalWatch&& other) noexcept;
    arrivalWatch(const arrivalWatch&) = delete;
    arrivalWatch& operator=(const arrivalWatch&) = delete;
    // No call from here on.
    void end();

private:
    friend class testExciter;
    arrivalWatch(std::shared_ptr<arrivalHooks> hooks, uint64_t id) : hooks_(std::move(hooks)), id_(id) {}
    std::shared_ptr<arrivalHooks> hooks_;
    uint64_t id_ = 0;
};

class testExciter {
public:
    // Receives UDP datagrams on the address and port (0: the system's choice).
    static std::unique_ptr<testExciter> udp(const char* address = "127.0.0.1", uint16_t port = 0);
    // Serves TCP links; every link request gets the answer (a denial carries the reason).
    static std::unique_ptr<testExciter> tcp(exciterAnswer answer, const std::string& reason = "",
                                            const char* address = "127.0.0.1", uint16_t port = 0);
    ~testExciter();
    testExciter(const testExciter&) = delete;
    testExciter& operator=(const testExciter&) = delete;

    uint16_t port() const { return port_; }
    // Waits until n packets (link requests not counted) have arrived, at most timeoutMs;
    // all packets so far.
    std::vector<exciterPacket> waitFor(size_t n, int timeoutMs);
    std::vector<exciterPacket> packets();
    // Hands over the packets so far and forgets them (the counts stay).
    std::vector<exciterPacket> takePackets();
    exciterCounts counts();
    // The link requests received, whole, and the connections accepted.
    std::vector<exciterPacket> linkRequests();
    int connections();
    // Waits until n connections have been accepted, at most timeoutMs; the count.
    int waitForConnections(int n, int timeoutMs);
    // Forgets the packets and counts so far.
    void clear();
    // The hook is called on the receiving thread with each packet as it arrives, before it
    // is kept, while the watch lasts; a later watch takes the place of an earlier one.
    [[nodiscard]] arrivalWatch watchArrivals(std::function<void(const exciterPacket&)> hook);
    // The same for the exciter's whole life: for an owner that holds the exciter after
    // everything its hook reads, so that the receiving thread ends first.
    void onArrival(std::function<void(const exciterPacket&)> hook);

private:
    testExciter();
    // Binds the socket (and listens on TCP), then starts the thread.
    bool start(const char* address, uint16_t port);
    void run();
    void takeDatagram();
    void takeStream();
    void take(exciterPacket packet);
    void answer(const exciterPacket& request);

    bool tcp_ = false;
    exciterAnswer answer_ = exciterAnswer::grant;
    std::string reason_;
    uniqueFd socket_;
    uniqueFd connection_;
    std::vector<uint8_t> stream_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<exciterPacket> packets_;
    std::vector<exciterPacket> requests_;
    const std::shared_ptr<arrivalHooks> hooks_;
    arrivalWatch lifelongWatch_;
    exciterCounts counts_;
    int connections_ = 0;
    bool haveSeq_ = false;
    uint16_t lastAflSeq_ = 0;
    bool haveTiming_ = false;
    uint16_t lastTimingSeq_ = 0;
    int dataInBlock_ = 0;
    int channelsInBlock_ = 0;
    bool streamStarted_ = false;
};
