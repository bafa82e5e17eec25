// The shared status area between a writer and readers in separate processes, on the
// sandbox's private /dev/shm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "forkedPeer.h"
#include "fullShm.h"
#include "longRuns.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"

namespace {

const char* const areaName = "/qmMainStatusShare";

// The layout, transcribed: offset of the write count, slot count, slot size.
struct channelRow {
    uint32_t countAt;
    uint32_t slots;
    uint32_t size;
};
const channelRow layout[8] = {
    {4, 5, 40},     {212, 3, 116},  {568, 5, 36},    {756, 5, 28},
    {904, 5, 8},    {952, 3, 288},  {1824, 3, 4097}, {14123, 3, 4097},
};
constexpr uint32_t areaBytes = 28672;

uint32_t wordAt(const uint8_t* area, uint32_t offset) {
    uint32_t w;
    memcpy(&w, area + offset, 4);
    return w;
}

// A read-only look at the kernel's object, outside the code under test.
class rawArea {
public:
    rawArea() {
        const int fd = shm_open(areaName, O_RDONLY, 0);
        if (fd < 0) return;
        struct stat st {};
        fstat(fd, &st);
        size_ = st.st_size;
        void* p = mmap(nullptr, areaBytes, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) area_ = static_cast<const uint8_t*>(p);
    }
    ~rawArea() {
        if (area_) munmap(const_cast<uint8_t*>(area_), areaBytes);
    }
    const uint8_t* area() const { return area_; }
    off_t size() const { return size_; }
    // "count index" of a channel.
    std::string channelWords(int c) const {
        return std::to_string(wordAt(area_, layout[c].countAt)) + " " +
               std::to_string(wordAt(area_, layout[c].countAt + 4));
    }

private:
    const uint8_t* area_ = nullptr;
    off_t size_ = -1;
};

void writeRecord(sharedStatusMem& shm, int channel, uint8_t fill) {
    uint8_t* slot = nullptr;
    ASSERT_EQ(shm.shmNextWriteSlot(channel, &slot), 0);
    memset(slot, fill, layout[channel].size);
    ASSERT_EQ(shm.shmCommitWrite(channel), 0);
}

class statusArea : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        shm_unlink(areaName);
    }
    void TearDown() override { shm_unlink(areaName); }
};

TEST_F(statusArea, layoutAsAnotherProcessSeesIt) {
    sharedStatusMem writer;
    ASSERT_EQ(writer.initSharedMem(nullptr, true), 0);
    EXPECT_EQ(writer.mappedLength(), areaBytes);
    // Channel c gets c + 1 commits; the newest slot of each is filled with 0x10 * c + 1.
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k <= c; ++k) writeRecord(writer, c, static_cast<uint8_t>(k == c ? 0x10 * c + 1 : 0xEE));

    forkedPeer inspector([] {
        return forkedPeer::handler([](const std::string&) {
            rawArea raw;
            if (!raw.area()) return std::string("no area");
            std::string report = "size " + std::to_string(raw.size()) + " counter " +
                                 std::to_string(wordAt(raw.area(), 0));
            for (int c = 0; c < 8; ++c) {
                const uint32_t index = wordAt(raw.area(), layout[c].countAt + 4);
                const uint8_t* slot = raw.area() + layout[c].countAt + 8 + index * layout[c].size;
                bool whole = true;
                for (uint32_t i = 0; i < layout[c].size; ++i) whole &= slot[i] == 0x10 * c + 1;
                report += " | " + raw.channelWords(c) + (whole ? " filled" : " torn");
            }
            bool restZero = true;
            for (uint32_t i = 26422; i < areaBytes; ++i) restZero &= raw.area()[i] == 0;
            return report + (restZero ? " | rest zero" : " | rest dirty");
        });
    });
    EXPECT_EQ(inspector.ask("look"),
              "size 28672 counter 36 | 1 1 filled | 2 2 filled | 3 3 filled | 4 4 filled | "
              "5 0 filled | 6 0 filled | 7 1 filled | 8 2 filled | rest zero");
}

// A reader in its own process: "read c" copies the newest slot of channel c ("1 <first
// byte> <last byte>" or "0"); "written c" tells whether the writer committed it ("1" or
// "0"); "write c" tries the writer's operations; "close".
struct readerEnd {
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
};

forkedPeer::handler readerPeer() {
    auto end = std::make_shared<readerEnd>();
    sharedStatusMem* const shm = &end->shm;
    const int opened = shm->initSharedMem(&end->log, false);
    return [end, shm, opened](const std::string& command) -> std::string {
        const auto w = words(command);
        if (w[0] == "opened") return std::to_string(opened);
        const int c = std::stoi(w.at(1));
        if (w[0] == "read") {
            std::vector<uint8_t> record(layout[c].size, 0xAA);
            if (shm->shmReadNew(c, record.data(), layout[c].size) != 1) return "0";
            return "1 " + std::to_string(record.front()) + " " + std::to_string(record.back());
        }
        if (w[0] == "written") return shm->shmWritten(c) ? "1" : "0";
        if (w[0] == "write") {
            uint8_t* slot = reinterpret_cast<uint8_t*>(1);
            const int next = shm->shmNextWriteSlot(c, &slot);
            return std::to_string(next) + " " + (slot ? "slot" : "none") + " " +
                   std::to_string(shm->shmCommitWrite(c));
        }
        if (w[0] == "close") return std::to_string(shm->closeSharedMem());
        return "unknown command " + command;
    };
}

TEST_F(statusArea, readerSeesEachNewSlotOnce) {
    sharedStatusMem writer;
    ASSERT_EQ(writer.initSharedMem(nullptr, true), 0);
    forkedPeer reader(readerPeer);
    ASSERT_EQ(reader.ask("opened 0"), "0");
    rawArea raw;

    // First read of any channel: slot 0, all zeros; then none. No channel is written yet.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(reader.ask("read " + std::to_string(c)), "1 0 0") << c;
        EXPECT_EQ(reader.ask("read " + std::to_string(c)), "0") << c;
        EXPECT_EQ(reader.ask("written " + std::to_string(c)), "0") << c;
    }

    writeRecord(writer, 1, 7);
    EXPECT_EQ(reader.ask("written 1"), "1");
    EXPECT_EQ(reader.ask("written 0"), "0") << "each channel on its own";
    EXPECT_EQ(raw.channelWords(1), "1 1");
    EXPECT_EQ(wordAt(raw.area(), 0), 1u);
    EXPECT_EQ(reader.ask("read 1"), "1 7 7");
    writeRecord(writer, 1, 8);
    writeRecord(writer, 1, 9);
    EXPECT_EQ(raw.channelWords(1), "3 0") << "the ring wraps after three commits";
    EXPECT_EQ(reader.ask("read 1"), "1 9 9");
    EXPECT_EQ(reader.ask("written 1"), "1") << "at slot 0 again";

    // Missing exactly a ring's worth of commits looks like nothing new.
    for (uint8_t fill : {10, 11, 12}) writeRecord(writer, 1, fill);
    EXPECT_EQ(reader.ask("read 1"), "0");
    EXPECT_EQ(raw.channelWords(1), "6 0");

    // The unaligned channel carries whole 4097-byte slots.
    writeRecord(writer, 7, 0x5A);
    EXPECT_EQ(reader.ask("read 7"), "1 90 90");

    EXPECT_EQ(reader.ask("write 0"), "-1 none -1");
    // A reader's close leaves the name to the writer.
    EXPECT_EQ(reader.ask("close 0"), "0");
    EXPECT_EQ(reader.ask("read 1"), "0");
    EXPECT_EQ(reader.ask("written 1"), "0");
    EXPECT_NE(rawArea().area(), nullptr);

    testing::internal::CaptureStdout();
    writer.shmPrint(8);
    writer.shmPrint(1);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[8].substr(0, 36), "SHMEM: 1 3x 116Bytes W:  0 R:100 @0x");
    EXPECT_EQ(lines[8].substr(lines[8].size() - 9), " Cnt:   6");

    EXPECT_EQ(writer.closeSharedMem(), 0);
    EXPECT_EQ(rawArea().area(), nullptr) << "the writer removes the name";
}

// Every writer start makes an area of its own under the name: a reader keeps the one it
// maps, whole, until it follows the name, then reads the new one from its start (a slot
// at the index it read last is new there); a writer's close removes the name only while
// it names that writer's area; an area not sized yet is not followed.
TEST_F(statusArea, eachWriterMakesItsOwnAreaWhichAReaderFollowsByTheName) {
    std::vector<uint8_t> record(layout[5].size);
    const auto readVersion = [&](sharedStatusMem& shm) {
        return shm.shmReadNew(5, record.data(), layout[5].size) == 1 ? record[0] : -1;
    };
    sharedStatusMem first;
    ASSERT_EQ(first.initSharedMem(nullptr, true), 0);
    writeRecord(first, 5, 0x55);
    sharedStatusMem reader;
    ASSERT_EQ(reader.initSharedMem(nullptr, false), 0);
    ASSERT_EQ(readVersion(reader), 0x55);
    EXPECT_FALSE(reader.shmFollowName()) << "the name names the area read";

    sharedStatusMem second;
    ASSERT_EQ(second.initSharedMem(nullptr, true), 0);
    for (int k = 0; k < 3; ++k) writeRecord(second, 2, 1);  // past the first writer's count
    writeRecord(second, 5, 0x66);                            // at the index read last
    writeRecord(first, 5, 0x56);
    EXPECT_EQ(readVersion(reader), 0x56) << "the area mapped, still the first writer's";
    EXPECT_TRUE(reader.shmFollowName());
    EXPECT_EQ(readVersion(reader), 0x66);
    EXPECT_TRUE(reader.shmWritten(2));
    EXPECT_FALSE(reader.shmFollowName());

    EXPECT_EQ(first.closeSharedMem(), 0);
    sharedStatusMem late;
    ASSERT_EQ(late.initSharedMem(nullptr, false), 0) << "the second writer's name stays";
    EXPECT_EQ(readVersion(late), 0x66);
    EXPECT_EQ(second.closeSharedMem(), 0);
    EXPECT_EQ(rawArea().area(), nullptr) << "its own name it removes";
    EXPECT_FALSE(reader.shmFollowName()) << "no name";

    const int fd = shm_open(areaName, O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(reader.shmFollowName()) << "not sized yet";
    ASSERT_EQ(ftruncate(fd, areaBytes), 0);
    close(fd);
    EXPECT_TRUE(reader.shmFollowName());
    EXPECT_EQ(readVersion(reader), 0);
    EXPECT_FALSE(reader.shmWritten(5));
}

TEST_F(statusArea, openingFailures) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    sharedStatusMem reader;
    EXPECT_EQ(reader.initSharedMem(&log, false), -1) << "no writer yet";
    uint8_t* slot = nullptr;
    EXPECT_EQ(reader.shmNextWriteSlot(0, &slot), -1);
    uint8_t record[40];
    EXPECT_EQ(reader.shmReadNew(0, record, sizeof record), 0);

    // An object that is not sized yet must not be mapped: reading it would fault.
    const int fd = shm_open(areaName, O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(reader.initSharedMem(&log, false), -1);

    // A writer without a descriptor left (as under "ulimit -n" at the process's count).
    sharedStatusMem writer;
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit none = was;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    EXPECT_EQ(writer.initSharedMem(&log, true), -1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);

    // Each failure with its reason.
    std::vector<std::string> said;
    for (const auto& e : sink.entries()) said.push_back(e.text.substr(0, 10) + e.text.substr(e.text.find(": ")));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Err #18004: Shared memory: shm_open call failed: No such file or directory",
                        "Err #18006: Shared memory mmap failure: the area is shorter than its layout",
                        "Err #18004: Shared memory: shm_open call failed: Too many open files",
                    }));

    ASSERT_EQ(writer.initSharedMem(&log, true), 0);
    writeRecord(writer, 0, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer.initSharedMem(&log, true), 0) << "a second opening starts over";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: initSharedMem already opened\n");
    EXPECT_EQ(rawArea().channelWords(0), "0 0");
}

// A /dev/shm without room: the object could be sized, but its pages cannot be had. The
// writer says why, keeps no name behind, and leaves nothing mapped to write into.
TEST_F(statusArea, aWriterWithoutRoomForItsPagesFailsAndLeavesNoName) {
    fullShm noRoom;
    ASSERT_TRUE(noRoom.covered());
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    sharedStatusMem writer;
    EXPECT_EQ(writer.initSharedMem(&log, true), -1);
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text.rfind("Err #18005 ", 0), 0u) << entries[0].text;
    EXPECT_NE(entries[0].text.find("Shared memory allocation (posix_fallocate) failure: No space left on device"),
              std::string::npos)
        << entries[0].text;
    const int fd = shm_open(areaName, O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "no name left";
    if (fd >= 0) close(fd);
    uint8_t* slot = nullptr;
    EXPECT_EQ(writer.shmNextWriteSlot(0, &slot), -1);
}

// A record that shows whether it is whole: a sequence number, bytes derived from it, and
// a checksum over everything before the checksum.
uint64_t checksumOf(const uint8_t* data, uint32_t length) {
    uint64_t sum = 0xcbf29ce484222325ull;
    uint32_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        memcpy(&word, data + at, 8);
        sum = (sum ^ word) * 0x100000001b3ull;
    }
    for (; at < length; ++at) sum = (sum ^ data[at]) * 0x100000001b3ull;
    return sum;
}

void makeRecord(uint8_t* record, uint32_t size, uint64_t sequence) {
    memcpy(record, &sequence, 8);
    for (uint32_t i = 8; i < size - 8; ++i) record[i] = static_cast<uint8_t>(sequence * 131 + i * 7);
    const uint64_t sum = checksumOf(record, size - 8);
    memcpy(record + size - 8, &sum, 8);
}

bool recordIsWhole(const uint8_t* record, uint32_t size, uint64_t* sequence) {
    memcpy(sequence, record, 8);
    std::vector<uint8_t> expected(size);
    makeRecord(expected.data(), size, *sequence);
    return memcmp(expected.data(), record, size) == 0;
}

bool allZero(const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (data[i]) return false;
    return true;
}

TEST_F(statusArea, concurrentCommitsNeverGiveATornCopy) {
    // The writer goes on past its million commits until the reader has raced it enough,
    // however the two are scheduled; the reader says so through a page they share.
    constexpr uint64_t commits = longRun(1000000);
    constexpr uint64_t racedCopies = 1000;
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* stop = new (page) std::atomic<bool>(false);
    forkedPeer writerProcess([stop] {
        auto shm = std::make_shared<sharedStatusMem>();
        shm->initSharedMem(nullptr, true);
        return forkedPeer::handler([shm, stop](const std::string&) {
            std::vector<uint8_t> record(4097);
            uint64_t s = 1;
            for (; s <= commits || !stop->load(); ++s) {
                const int channel = s % 2 ? 7 : 0;
                const uint32_t size = layout[channel].size;
                makeRecord(record.data(), size, s);
                uint8_t* slot = nullptr;
                shm->shmNextWriteSlot(channel, &slot);
                memcpy(slot, record.data(), size);
                shm->shmCommitWrite(channel);
            }
            return std::to_string(s - 1);
        });
    });
    sharedStatusMem reader;
    ASSERT_EQ(reader.initSharedMem(nullptr, false), 0);
    ASSERT_TRUE(writerProcess.post("run"));

    uint64_t accepted[8] = {};
    uint64_t torn = 0;
    uint64_t backwards = 0;
    uint64_t last[8] = {};
    std::vector<uint8_t> copy(4097);
    // However slow the machine, a writer that never ends fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) FAIL() << "the writer never finished its commits";
        const bool writerDone = writerProcess.replyWaiting();
        for (int channel : {7, 0}) {
            if (reader.shmReadNew(channel, copy.data(), layout[channel].size) != 1) continue;
            uint64_t sequence = 0;
            if (!recordIsWhole(copy.data(), layout[channel].size, &sequence)) {
                if (!allZero(copy.data(), layout[channel].size)) ++torn;  // zeros: nothing written yet
                continue;
            }
            if (sequence < last[channel]) ++backwards;
            last[channel] = sequence;
            ++accepted[channel];
        }
        if (accepted[0] >= racedCopies && accepted[7] >= racedCopies) stop->store(true);
        if (writerDone) break;
    }
    const uint64_t total = std::stoull(writerProcess.awaitReply());
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    // A reader knows a slot is new only by its index, so the newest record is missed just
    // when the writer has gone round the ring whole times since the last read.
    const uint64_t newest[8] = {total % 2 ? total - 1 : total, 0, 0, 0, 0, 0, 0,
                                total % 2 ? total : total - 1};
    for (int channel : {7, 0})
        EXPECT_EQ((newest[channel] - last[channel]) / 2 % layout[channel].slots, 0u)
            << "channel " << channel << ": last read " << last[channel] << " of " << newest[channel];
    printf("commits %llu; accepted copies: channel 7 %llu, channel 0 %llu\n",
           static_cast<unsigned long long>(total), static_cast<unsigned long long>(accepted[7]),
           static_cast<unsigned long long>(accepted[0]));
    munmap(page, 4096);
}

TEST_F(statusArea, aReaderLeavesAnObjectShrunkUnderItAlone) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    sharedStatusMem writer;
    sharedStatusMem reader;
    ASSERT_EQ(writer.initSharedMem(&log, true), 0);
    ASSERT_EQ(reader.initSharedMem(&log, false), 0);
    writeRecord(writer, 7, 0x37);  // the last channel, in the object's last page
    const int fd = shm_open(areaName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    std::vector<uint8_t> record(4097);
    for (int look = 0; look < 3; ++look) EXPECT_EQ(reader.shmReadNew(7, record.data(), 4097), 0);
    reader.shmPrint(8);
    ASSERT_EQ(sink.entries().size(), 1u) << "reported once, not at every look";
    EXPECT_NE(sink.entries()[0].text.find("Shared memory shorter than its layout"), std::string::npos);

    ASSERT_EQ(ftruncate(fd, areaBytes), 0);
    close(fd);
    writeRecord(writer, 7, 0x38);
    EXPECT_EQ(reader.shmReadNew(7, record.data(), 4097), 1);
    EXPECT_EQ(record[4096], 0x38);
}

TEST_F(statusArea, readerSurvivesWriterRestarts) {
    constexpr int restarts = static_cast<int>(longRun(1000));
    constexpr uint8_t stopFill = 0xFF;
    auto writerOnce = [](uint8_t fill, int commitCount) {
        return [fill, commitCount] {
            auto shm = std::make_shared<sharedStatusMem>();
            if (shm->initSharedMem(nullptr, true) == 0)
                for (int k = 0; k < commitCount; ++k) writeRecord(*shm, 4, fill);
            return forkedPeer::handler([shm](const std::string&) { return std::string("ok"); });
        };
    };
    forkedPeer first(writerOnce(1, 1));

    // The reader polls every channel, following the name to each new writer's area, until
    // it sees the stop record on channel 4.
    forkedPeer reader([] {
        auto shm = std::make_shared<sharedStatusMem>();
        shm->initSharedMem(nullptr, false);
        return forkedPeer::handler([shm](const std::string&) {
            std::vector<uint8_t> record(4097);
            for (;;) {
                for (int c = 0; c < 8; ++c)
                    if (shm->shmReadNew(c, record.data(), layout[c].size) == 1 && c == 4 &&
                        record[0] == stopFill)
                        return std::string("stopped");
                shm->shmFollowName();
            }
        });
    });
    ASSERT_TRUE(reader.post("poll"));
    first.finish();
    // Each writer leaves without closing, like a killed qmMn, and the next one makes its
    // own area.
    for (int i = 0; i < restarts; ++i) {
        forkedPeer writer(writerOnce(static_cast<uint8_t>(i % 200 + 2), 1));
    }
    forkedPeer last(writerOnce(stopFill, 3));
    EXPECT_EQ(reader.awaitReply(), "stopped");
    const int status = reader.finish();
    EXPECT_TRUE(WIFEXITED(status)) << "reader died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace
