// The test exciter: its own packet parser, CRC and link answers.
#include "testExciter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "loopback.h"
#include "osAbstraction/byteOrder.h"
#include "services/clock.h"

namespace {

constexpr uint32_t linkControlMsg = 0x10000000;
constexpr size_t fixedBytes = 28;  // AFL 10, TAL 4, CL 12, CRC 2

// The exciter keeps the system's time whatever clock the process under test reads.
int64_t clockUs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return toMicroseconds(t);
}

int64_t systemMonotonicUs() { return clockUs(CLOCK_MONOTONIC); }

// The real-time clock's offset from the monotonic one: the real-time reading taken between
// the two monotonic ones that lie closest together of a few tries, so that a thread
// preempted between its readings does not carry the time it lost into the offset.
int64_t realTimeOffsetUs() {
    constexpr int tries = 8;
    int64_t offset = 0;
    int64_t narrowest = INT64_MAX;
    for (int i = 0; i < tries; ++i) {
        const int64_t before = systemMonotonicUs();
        const int64_t real = clockUs(CLOCK_REALTIME);
        const int64_t after = systemMonotonicUs();
        if (after - before < narrowest) {
            narrowest = after - before;
            offset = real - (before + after) / 2;
        }
    }
    return offset;
}

// Reads what the socket has, up to size bytes, and the kernel's stamp of its arrival on the
// monotonic clock (0 where the kernel gave none). The kernel stamps with the real-time clock;
// its offset from the monotonic one, read just after the receive, carries the stamp over (the
// clock's slew in between is far below a microsecond).
ssize_t receiveStamped(int fd, uint8_t* buffer, size_t size, int64_t* arrivalUs) {
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, 0);
    *arrivalUs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        *arrivalUs = toMicroseconds(stamp) - realTimeOffsetUs();
    }
    return n;
}

sockaddr_in addressOf(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// The total length of the packet that starts the bytes, 0 while its AFL is incomplete.
size_t packetLength(const uint8_t* p, size_t n) { return n < 6 ? 0 : loadBe32(p + 2) + 12; }

}  // namespace

uint16_t exciterCrc16(const uint8_t* bytes, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

exciterPacket parseExciterPacket(const uint8_t* bytes, size_t n) {
    exciterPacket p;
    p.arrivalUs = systemMonotonicUs();
    p.bytes.assign(bytes, bytes + n);
    if (n < fixedBytes || bytes[0] != 'A' || bytes[1] != 'F' || packetLength(bytes, n) != n) return p;
    const uint32_t mln = bytes[11] & 0x1Fu;
    const size_t cl = 14 + mln;
    if (n < fixedBytes + mln) return p;
    p.aflSeq = loadBe16(bytes + 6);
    p.talSrc = bytes[12];
    p.talDst = bytes[13];
    p.clSeq = loadBe16(bytes + cl + 2);
    p.clMsg = loadBe32(bytes + cl + 4);
    p.clLen = loadBe32(bytes + cl + 8);
    p.payloadOffset = cl + 12;
    p.wellFormed = bytes[9] == 0x69 && bytes[10] == 0x10 && bytes[cl] == 0x10 && loadBe32(bytes + 2) == 16 + mln + p.clLen;
    p.crcOk = p.wellFormed && ((bytes[8] & 0x80) == 0 || exciterCrc16(bytes, n - 2) == loadBe16(bytes + n - 2));
    return p;
}

std::vector<uint8_t> exciterLinkPacket(const std::vector<uint8_t>& payload) {
    // AFL, TAL and CL (both sequence numbers 0), the payload, the check word.
    const uint8_t head[] = {'A', 'F', 0, 0, 0, 0, 0, 0, 0x90, 0x69, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00};
    std::vector<uint8_t> v(fixedBytes + payload.size());
    std::copy(std::begin(head), std::end(head), v.begin());
    storeBe32(&v[2], static_cast<uint32_t>(16 + payload.size()));
    storeBe32(&v[18], linkControlMsg);
    storeBe32(&v[22], static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), v.begin() + 26);
    storeBe16(&v[v.size() - 2], exciterCrc16(v.data(), v.size() - 2));
    return v;
}

// The hook of the latest watch. It changes only between calls, so a call runs the hook
// whole and a watch that ends knows no call of its hook is left.
class arrivalHooks {
public:
    uint64_t watch(std::function<void(const exciterPacket&)> hook) {
        std::unique_lock<std::mutex> held(mutex_);
        idle_.wait(held, [this] { return !calling_; });
        hook_ = std::move(hook);
        return current_ = ++watches_;
    }
    void end(uint64_t watch) {
        std::unique_lock<std::mutex> held(mutex_);
        idle_.wait(held, [&] { return !calling_ || current_ != watch; });
        if (current_ != watch) return;
        hook_ = nullptr;
        current_ = 0;
    }
    void call(const exciterPacket& packet) {
        std::unique_lock<std::mutex> held(mutex_);
        if (!hook_) return;
        calling_ = true;
        held.unlock();
        hook_(packet);
        held.lock();
        calling_ = false;
        idle_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::function<void(const exciterPacket&)> hook_;
    bool calling_ = false;
    uint64_t watches_ = 0;
    uint64_t current_ = 0;  // the watch whose hook is set, 0 for none
};

arrivalWatch::arrivalWatch(arrivalWatch&& other) noexcept
    : hooks_(std::move(other.hooks_)), id_(std::exchange(other.id_, 0)) {}

arrivalWatch& arrivalWatch::operator=(arrivalWatch&& other) noexcept {
    if (this != &other) {
        end();
        hooks_ = std::move(other.hooks_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void arrivalWatch::end() {
    if (hooks_) hooks_->end(id_);
    hooks_.reset();
}

testExciter::testExciter() : hooks_(std::make_shared<arrivalHooks>()) {}

std::unique_ptr<testExciter> testExciter::udp(const char* address, uint16_t port) {
    std::unique_ptr<testExciter> e(new testExciter());
    e->socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Seconds of the stream, so that a receiving thread kept from running meanwhile loses
    // nothing: beyond the system's limit for a buffer asked for where the process may.
    const int size = 4 << 20;
    if (setsockopt(e->socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(e->socket_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const int on = 1;
    setsockopt(e->socket_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return e->start(address, port) ? std::move(e) : nullptr;
}

std::unique_ptr<testExciter> testExciter::tcp(exciterAnswer answer, const std::string& reason, const char* address,
                                              uint16_t port) {
    std::unique_ptr<testExciter> e(new testExciter());
    e->tcp_ = true;
    e->answer_ = answer;
    e->reason_ = reason;
    e->socket_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(e->socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return e->start(address, port) ? std::move(e) : nullptr;
}

bool testExciter::start(const char* address, uint16_t port) {
    const sockaddr_in a = addressOf(address, port);
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
    if (tcp_ && listen(socket_.get(), 4) != 0) return false;
    port_ = boundPort(socket_.get());
    thread_ = std::thread([this] { run(); });
    return true;
}

testExciter::~testExciter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void testExciter::run() {
    while (!stop_) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {connection_.get(), POLLIN, 0}};
        if (poll(fds, connection_.valid() ? 2 : 1, 20) <= 0) continue;
        if (!tcp_) {
            if (fds[0].revents & POLLIN) takeDatagram();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            // A new connection replaces the one before, as an exciter takes one link.
            connection_.reset(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const int on = 1;
            setsockopt(connection_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            stream_.clear();
            std::lock_guard<std::mutex> held(mutex_);
            ++connections_;
            haveSeq_ = haveTiming_ = streamStarted_ = false;
            arrived_.notify_all();
        }
        if (connection_.valid() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) takeStream();
    }
}

void testExciter::takeDatagram() {
    std::vector<uint8_t> buffer(70000);
    int64_t arrivalUs = 0;
    const ssize_t n = receiveStamped(socket_.get(), buffer.data(), buffer.size(), &arrivalUs);
    if (n <= 0) return;
    exciterPacket packet = parseExciterPacket(buffer.data(), static_cast<size_t>(n));
    packet.kernelArrivalUs = arrivalUs;
    take(std::move(packet));
}

void testExciter::takeStream() {
    uint8_t buffer[65536];
    // The stamp of the last segment read: the packets this read completes had all arrived
    // by then.
    int64_t kernelArrivalUs = 0;
    const ssize_t n = receiveStamped(connection_.get(), buffer, sizeof buffer, &kernelArrivalUs);
    if (n <= 0) {
        connection_.reset();
        return;
    }
    stream_.insert(stream_.end(), buffer, buffer + n);
    for (;;) {
        // Bytes before a sync pair are skipped, as a receiver that lost its place does.
        size_t start = 0;
        while (start + 1 < stream_.size() && !(stream_[start] == 'A' && stream_[start + 1] == 'F')) ++start;
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(start));
        const size_t length = packetLength(stream_.data(), stream_.size());
        if (length == 0 || stream_.size() < length) return;
        exciterPacket packet = parseExciterPacket(stream_.data(), length);
        packet.kernelArrivalUs = kernelArrivalUs;
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(length));
        if (packet.wellFormed && packet.clMsg == linkControlMsg && packet.talDst == 0) {
            answer(packet);
        } else {
            take(std::move(packet));
        }
    }
}

void testExciter::answer(const exciterPacket& request) {
    {
        std::lock_guard<std::mutex> held(mutex_);
        requests_.push_back(request);
    }
    std::vector<uint8_t> payload;
    switch (answer_) {
    case exciterAnswer::silent: return;
    case exciterAnswer::grant: payload = {1, 0, 0, 0}; break;
    case exciterAnswer::grantBigEndian: payload = {0, 0, 0, 1}; break;
    case exciterAnswer::shortGrant: payload = {1, 0}; break;
    case exciterAnswer::deny:
        payload = {0, 0, 0, 0};
        payload.insert(payload.end(), reason_.begin(), reason_.end());
        payload.push_back(0);
        break;
    }
    const std::vector<uint8_t> packet = exciterLinkPacket(payload);
    (void)send(connection_.get(), packet.data(), packet.size(), MSG_NOSIGNAL);
}

namespace {

constexpr size_t dataHeaderBytes = 64;
constexpr size_t channelLengthsAt = 20, channels = 11;

bool carriesChannels(const exciterPacket& packet) {
    if (packet.clLen < dataHeaderBytes) return false;
    for (size_t c = 0; c < channels; ++c) {
        uint32_t length = 0;
        memcpy(&length, packet.payload() + channelLengthsAt + 4 * c, sizeof length);  // host order
        if (length != 0) return true;
    }
    return false;
}

}  // namespace

void testExciter::take(exciterPacket packet) {
    hooks_->call(packet);
    std::lock_guard<std::mutex> held(mutex_);
    ++counts_.packets;
    if (!packet.wellFormed) ++counts_.malformed;
    if (packet.wellFormed && !packet.crcOk) ++counts_.crcFailures;
    if (packet.wellFormed) {
        if (haveSeq_ && packet.aflSeq != 0 && packet.aflSeq != static_cast<uint16_t>(lastAflSeq_ + 1) && lastAflSeq_ != 0) {
            ++counts_.aflSeqBreaks;
        }
        haveSeq_ = true;
        lastAflSeq_ = packet.aflSeq;
        const bool timing = packet.clMsg == exciterTimingMsg;
        if (!streamStarted_ && !timing) ++counts_.startsWithoutTiming;
        if (!streamStarted_ && timing) {
            counts_.firstTimingSeq = packet.clSeq;
            counts_.firstAflSeq = packet.aflSeq;
        }
        streamStarted_ = true;
        if (timing) {
            ++counts_.timing;
            // CL SEQ 0 restarts the count, as AFL SEQ 0 does: a link in reverse mode sends the
            // first timing message of an opening with CL SEQ 0.
            if (haveTiming_ && lastTimingSeq_ != 0 && packet.clSeq != static_cast<uint16_t>(lastTimingSeq_ + 1) &&
                packet.clSeq != 0) {
                ++counts_.timingOutOfOrder;
            }
            if (haveTiming_ && (dataInBlock_ == 0 || channelsInBlock_ > 1)) ++counts_.dataPerBlockFaults;
            haveTiming_ = true;
            lastTimingSeq_ = packet.clSeq;
            dataInBlock_ = 0;
            channelsInBlock_ = 0;
        } else if (packet.clMsg == 4 || packet.clMsg == 6) {
            ++counts_.data;
            ++dataInBlock_;
            // On AM the analog audio also travels in data messages of its own, without
            // channels, and the channels' PDUs come in every other block.
            if (carriesChannels(packet)) ++channelsInBlock_;
        }
    }
    packets_.push_back(std::move(packet));
    arrived_.notify_all();
}

std::vector<exciterPacket> testExciter::waitFor(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> held(mutex_);
    arrived_.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= n; });
    return packets_;
}

std::vector<exciterPacket> testExciter::packets() {
    std::lock_guard<std::mutex> held(mutex_);
    return packets_;
}

std::vector<exciterPacket> testExciter::takePackets() {
    std::lock_guard<std::mutex> held(mutex_);
    std::vector<exciterPacket> taken;
    taken.swap(packets_);
    return taken;
}

exciterCounts testExciter::counts() {
    std::lock_guard<std::mutex> held(mutex_);
    return counts_;
}

std::vector<exciterPacket> testExciter::linkRequests() {
    std::lock_guard<std::mutex> held(mutex_);
    return requests_;
}

int testExciter::connections() {
    std::lock_guard<std::mutex> held(mutex_);
    return connections_;
}

int testExciter::waitForConnections(int n, int timeoutMs) {
    std::unique_lock<std::mutex> held(mutex_);
    arrived_.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return connections_ >= n; });
    return connections_;
}

void testExciter::clear() {
    std::lock_guard<std::mutex> held(mutex_);
    packets_.clear();
    counts_ = exciterCounts{};
    haveSeq_ = haveTiming_ = streamStarted_ = false;
}

arrivalWatch testExciter::watchArrivals(std::function<void(const exciterPacket&)> hook) {
    const uint64_t id = hooks_->watch(std::move(hook));
    return arrivalWatch(hooks_, id);
}

void testExciter::onArrival(std::function<void(const exciterPacket&)> hook) {
    lifelongWatch_ = watchArrivals(std::move(hook));
}
