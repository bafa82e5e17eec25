// Four producers against one reader on a queue with a mutex: every record arrives once,
// whole, and in its producer's order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "coreLink/eexMsgQueue.h"
#include "osAbstraction/osaMutex.h"

namespace {

// Four threads put numbered records into one small queue while the test's own thread takes them
// out in batches and compares them with records it rebuilds. Producers and reader share the queue,
// its mutex and the timedOut flag; whoever first finds the 60-second deadline passed sets the
// flag, which ends the loops on both sides. The threads are joined before the queue goes away, and
// the mutex is deleted last.
constexpr uint32_t producers = 4;
constexpr uint32_t perProducer = 3000;

// Record body: producer, sequence number, then bytes derived from both.
std::vector<uint32_t> makeRecord(uint32_t producer, uint32_t sequence) {
    // Lengths run from 8 to 607; the minimum of 8 leaves room for the producer and sequence words.
    // Producer 1, sequence 2 gives 8 + 85 = 93, so the record has 101 bytes and is rounded up to
    // 26 words.
    const uint32_t msgLen = 8 + (sequence * 37 + producer * 11) % 600;
    std::vector<uint32_t> words((msgLen + 8 + 3) / 4, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    memcpy(bytes, &producer, 4);
    memcpy(bytes + 4, &msgLen, 4);
    memcpy(bytes + 8, &producer, 4);
    memcpy(bytes + 12, &sequence, 4);
    for (uint32_t i = 8; i < msgLen; ++i) bytes[8 + i] = static_cast<uint8_t>(producer + sequence + i);
    return words;
}

TEST(eexMsgQueueConcurrent, fourProducersOneReader) {
    mutexObject mutex;
    ASSERT_EQ(osaCreateMutex(&mutex), 0);
    {
        eexMsgQueue q(20000, &mutex);  // small, so that producers often find it full
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::atomic<bool> timedOut{false};
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (uint32_t s = 0; s < perProducer && !timedOut; ++s) {
                    const std::vector<uint32_t> record = makeRecord(p, s);
                    // Waits for room rather than have the queue report every refusal.
                    const auto put = [&] {
                        // The guard spans the room check and the put; otherwise another producer
                        // could take the room in between. putMsg gets false here, under the guard,
                        // while the reader's calls outside it pass true.
                        osaMutexGuard hold(mutex);
                        if (q.largestFreeBytes() <= static_cast<int64_t>(record.size() * 4)) return false;
                        return q.putMsg(reinterpret_cast<const EEXPX_MSG_t*>(record.data()), false) == 0;
                    };
                    while (!put()) {
                        if (std::chrono::steady_clock::now() > deadline) timedOut = true;
                        if (timedOut) return;
                        std::this_thread::yield();
                    }
                }
            });
        }
        uint32_t next[producers] = {};
        uint32_t received = 0, damaged = 0, outOfOrder = 0;
        while (received < producers * perProducer && !timedOut) {
            EEXPX_IO_t* io = q.getMsgs(3, true);
            if (!io) {
                if (std::chrono::steady_clock::now() > deadline) timedOut = true;
                std::this_thread::yield();
                q.releaseGot(true);
                continue;
            }
            const uint8_t* at = eexpxMessages(io);
            for (uint32_t i = 0; i < io->numMsg; ++i) {
                uint32_t producer = 0, msgLen = 0, sequence = 0;
                memcpy(&producer, at, 4);
                memcpy(&msgLen, at + 4, 4);
                memcpy(&sequence, at + 12, 4);
                // A producer out of range would index past next, and the length beside it is no
                // basis for finding the following record.
                if (producer >= producers) {
                    ++damaged;
                    break;
                }
                const std::vector<uint32_t> expected = makeRecord(producer, next[producer]);
                if (memcmp(at, expected.data(), 8 + msgLen) != 0) ++(sequence == next[producer] ? damaged : outOfOrder);
                // Going on from the sequence received counts a gap once: 7 in place of 5 adds one
                // to outOfOrder, and 8 is expected next.
                next[producer] = sequence + 1;
                ++received;
                at += eexpxPaddedSize(msgLen);
            }
            q.releaseGot(true);
        }
        for (std::thread& t : threads) t.join();
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(received, producers * perProducer);
        EXPECT_EQ(damaged, 0u);
        EXPECT_EQ(outOfOrder, 0u);
    }
    osaDeleteMutex(&mutex);
}

}  // namespace
