// Threads, mutexes and semaphores through their tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <semaphore.h>
#include <string>
#include <vector>

#include "osAbstraction/osaMutex.h"
#include "osAbstraction/osaSemaphore.h"
#include "osAbstraction/osaThread.h"
#include "osAbstraction/threadStart.h"
#include "refusingThreadStarter.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Needs an empty mutex table at the start: a mutex left created by an earlier test in the same
// process would shift the indexes and break the first pass. Each record here must therefore be
// deleted again before the end.
TEST(osaMutex, sixtyFiveMutexesFillTheTableFromSlotZero) {
    std::vector<mutexObject> mutexes(65);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(osaCreateMutex(&mutexes[i]), OSA_OK) << i;
        EXPECT_EQ(mutexes[i].index, i);
        EXPECT_EQ(mutexes[i].state, 2);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaCreateMutex(&mutexes[64]), OSA_NO_CONTEXT);
    // MatchesRegex has to match the whole output, so this also pins that one message is printed
    // and that no newline follows it.
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::MatchesRegex("ERROR: osaCreateMutex\\(\\)-[0-9]+:No available mutex context found"));
    EXPECT_EQ(mutexes[64].index, 64) << "the index stays 64 when no slot was found";

    // With all 64 slots in use, this leaves 17 as the only free one, so the next create can
    // succeed only by taking it.
    osaDeleteMutex(&mutexes[17]);
    ASSERT_EQ(osaCreateMutex(&mutexes[64]), OSA_OK);
    EXPECT_EQ(mutexes[64].index, 17) << "a freed slot is taken again";
    // The loop passes mutexes[17] a second time, while mutexes[64] owns that slot, so a delete of
    // a stale record is exercised here too.
    for (auto& m : mutexes) osaDeleteMutex(&m);
    osaDeleteMutex(&mutexes[3]);  // a second delete does nothing
}

// The argument is an array of two semaphores that must outlive the thread: the first holds the
// thread back, the second tells that it got past.
void* holdUntilPosted(void* argument) {
    auto* steps = static_cast<semaphoreObject*>(argument);
    osaSemWait(&steps[0]);
    osaSemPost(&steps[1]);
    return nullptr;
}

// Carries the mutex to the thread and the answer back. The result needs no lock because it is read
// only after the thread has been joined.
struct tryLockProbe {
    mutexObject* mutex;
    osaStatus result;
};

void* tryLockOnce(void* argument) {
    auto* probe = static_cast<tryLockProbe*>(argument);
    probe->result = osaMutexTryLock(probe->mutex);
    // A lock that was won is given back by the same thread, so the probe leaves the mutex free for
    // the caller.
    if (probe->result == OSA_OK) osaMutexUnlock(probe->mutex);
    return nullptr;
}

// The probe can live on this stack because osaDeleteThread returns only after the thread has
// ended. The start is checked with EXPECT because gtest's fatal assertions need a function
// returning void; if no thread ran, the result is still 99.
osaStatus tryLockFromAnotherThread(mutexObject* mutex) {
    tryLockProbe probe{mutex, 99};
    threadObject thread{};
    thread.threadFunc = tryLockOnce;
    thread.arg = &probe;
    EXPECT_EQ(osaCreateThread(&thread), OSA_OK);
    osaDeleteThread(&thread);
    return probe.result;
}

TEST(osaMutex, tryLockAnswersBusyWhileHeldElsewhere) {
    mutexObject mutex{};
    ASSERT_EQ(osaCreateMutex(&mutex), OSA_OK);
    ASSERT_EQ(osaMutexLock(&mutex), OSA_OK);
    // Asked from a second thread, since the holder's own attempt would depend on whether the mutex
    // is recursive.
    EXPECT_EQ(tryLockFromAnotherThread(&mutex), OSA_MUTEX_BUSY);
    ASSERT_EQ(osaMutexUnlock(&mutex), OSA_OK);
    EXPECT_EQ(tryLockFromAnotherThread(&mutex), OSA_OK);
    osaDeleteMutex(&mutex);
}

struct counterWork {
    mutexObject* mutex;
    long* counter;
};

void* countUnderMutex(void* argument) {
    auto* work = static_cast<counterWork*>(argument);
    for (int i = 0; i < 50000; ++i) {
        // The guard lives for one pass, so the lock is taken and released 50000 times per thread
        // and the threads can interleave. The counter is a plain long: without the lock, two
        // threads could read the same value and one increment would be lost.
        osaMutexGuard hold(*work->mutex);
        ++*work->counter;
    }
    return nullptr;
}

TEST(osaMutex, fourThreadsCountUnderOneMutex) {
    mutexObject mutex{};
    ASSERT_EQ(osaCreateMutex(&mutex), OSA_OK);
    long counter = 0;
    counterWork work{&mutex, &counter};
    threadObject threads[4] = {};
    for (auto& t : threads) {
        t.threadFunc = countUnderMutex;
        t.arg = &work;
        ASSERT_EQ(osaCreateThread(&t), OSA_OK);
        EXPECT_EQ(t.started, 1);
    }
    // All four threads are joined before the counter is read, as the read below takes no lock. A
    // total under 200000 would mean lost increments.
    for (auto& t : threads) osaDeleteThread(&t);
    EXPECT_EQ(counter, 4 * 50000);
    osaDeleteMutex(&mutex);
}

TEST(osaSemaphore, tryWaitCountsDownToZero) {
    semaphoreObject semaphore{};
    ASSERT_EQ(osaCreateSemaphore(&semaphore, 0), OSA_OK);
    // The count goes 0 (would block), 1 after the post, 0 after the successful try, then would
    // block again.
    EXPECT_EQ(osaSemTryWait(&semaphore), OSA_SEM_WOULD_BLOCK);
    EXPECT_EQ(osaSemPost(&semaphore), OSA_OK);
    EXPECT_EQ(osaSemTryWait(&semaphore), OSA_OK);
    EXPECT_EQ(osaSemTryWait(&semaphore), OSA_SEM_WOULD_BLOCK);
    osaDeleteSemaphore(&semaphore);
}

TEST(osaThread, deleteWaitsForTheThreadToEnd) {
    semaphoreObject steps[2] = {};
    ASSERT_EQ(osaCreateSemaphore(&steps[0], 0), OSA_OK);
    ASSERT_EQ(osaCreateSemaphore(&steps[1], 0), OSA_OK);
    threadObject thread{};
    thread.threadFunc = holdUntilPosted;
    thread.arg = steps;
    ASSERT_EQ(osaCreateThread(&thread), OSA_OK);
    // This holds whether or not the thread has begun to run, because it cannot post steps[1]
    // before steps[0] is posted below.
    EXPECT_EQ(osaSemTryWait(&steps[1]), OSA_SEM_WOULD_BLOCK) << "the thread is still waiting";
    osaSemPost(&steps[0]);
    EXPECT_EQ(osaDeleteThread(&thread), OSA_OK);
    // A try rather than a wait: a blocking wait would succeed even if delete had returned too
    // early, and so hide it.
    EXPECT_EQ(osaSemTryWait(&steps[1]), OSA_OK) << "the thread had finished when delete returned";
    EXPECT_EQ(thread.started, 1) << "the started flag stays set";
    osaDeleteSemaphore(&steps[0]);
    osaDeleteSemaphore(&steps[1]);
}

TEST(osaRecords, creationRefusals) {
    struct refusal {
        const char* name;
        // A plain function pointer, so the lambdas in the table must capture nothing and make
        // their own records.
        osaStatus (*create)();
        osaStatus expected;
        const char* line;
    };
    const refusal cases[] = {
        {"no thread", [] { return osaCreateThread(nullptr); }, OSA_INVALID, "ERROR: osaCreateThread()-"},
        {"no function",
         [] {
             threadObject t{};
             return osaCreateThread(&t);
         },
         OSA_INVALID, "no thread function provided"},
        {"no mutex", [] { return osaCreateMutex(nullptr); }, OSA_INVALID, "no mutex object provided"},
        {"no semaphore", [] { return osaCreateSemaphore(nullptr, 0); }, OSA_INVALID, "ERROR: osaCreateSemaphore()-"},
        {"count too large",
         [] {
             semaphoreObject s{};
             // The cast comes before the addition, which would overflow as a signed int. On Linux,
             // 2147483647 + 1 = 2147483648 still fits in uint32_t, but sem_init refuses it with
             // EINVAL, the 22 in the expected line.
             const osaStatus r = osaCreateSemaphore(&s, static_cast<uint32_t>(SEM_VALUE_MAX) + 1);
             EXPECT_EQ(osaSemPost(&s), OSA_INVALID) << "the slot was released again";
             return r;
         },
         OSA_SEM_ERROR, "failed SEMAPHORE initialization (22)"},
    };
    for (const auto& c : cases) {
        // Captured anew for each case, so that one case's message cannot satisfy the next.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.create(), c.expected) << c.name;
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.line)) << c.name;
    }
}

// A record that was never created has index 0; it must not reach whatever sits in slot 0.
TEST(osaRecords, operationsOnRecordsNeverCreatedAnswerInvalid) {
    mutexObject created{};
    semaphoreObject createdSemaphore{};
    ASSERT_EQ(osaCreateMutex(&created), OSA_OK);
    // The count starts at 1 so that a wait wrongly reaching slot 0 would return and fail its check
    // instead of hanging the test.
    ASSERT_EQ(osaCreateSemaphore(&createdSemaphore, 1), OSA_OK);
    // The checks below mean something only if the live records sit in slot 0, the slot a zeroed
    // record's index points to.
    ASSERT_EQ(created.index, 0);
    ASSERT_EQ(createdSemaphore.index, 0);

    mutexObject never{};
    semaphoreObject neverSemaphore{};
    mutexObject deleted{};
    ASSERT_EQ(osaCreateMutex(&deleted), OSA_OK);
    osaDeleteMutex(&deleted);

    testing::internal::CaptureStdout();
    EXPECT_EQ(osaMutexLock(&never), OSA_INVALID);
    EXPECT_EQ(osaMutexTryLock(&never), OSA_INVALID);
    EXPECT_EQ(osaMutexUnlock(&never), OSA_INVALID);
    EXPECT_EQ(osaMutexLock(&deleted), OSA_INVALID);
    EXPECT_EQ(osaMutexLock(nullptr), OSA_INVALID);
    EXPECT_EQ(osaSemWait(&neverSemaphore), OSA_INVALID);
    EXPECT_EQ(osaSemTryWait(&neverSemaphore), OSA_INVALID);
    EXPECT_EQ(osaSemPost(&neverSemaphore), OSA_INVALID);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, StartsWith("ERROR: osaMutexLock()-"));
    EXPECT_THAT(out, HasSubstr("mutex object was not created"));
    EXPECT_THAT(out, HasSubstr("ERROR: osaSemPost()-"));

    // Asked from another thread, which would find the mutex busy had one of the refused locks
    // reached it.
    EXPECT_EQ(tryLockFromAnotherThread(&created), OSA_OK) << "slot 0's mutex was not touched";
    EXPECT_EQ(osaSemTryWait(&createdSemaphore), OSA_OK) << "slot 0's count was not touched";
    osaDeleteMutex(&created);
    osaDeleteSemaphore(&createdSemaphore);
}

// The name a thread runs under, as its body reads it.
void* readOwnName(void* name) {
    // Linux names take at most 16 bytes with the terminating null, so the caller's buffer must
    // hold that many.
    pthread_getname_np(pthread_self(), static_cast<char*>(name), 16);
    return nullptr;
}

TEST(osaThread, aThreadBearsItsNameFromItsFirstStep) {
    char callersName[16] = {};
    // On Linux a new thread inherits its creator's name, so this is what a thread started without
    // a name should read.
    pthread_getname_np(pthread_self(), callersName, sizeof callersName);
    const struct {
        const char* given;
        std::string borne;
    } cases[] = {
        {"rtpTxThread", "rtpTxThread"},
        {"networkManagerThread", "networkManagerT"},  // the system keeps 15 characters
        {nullptr, callersName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "no name");
        char name[16] = {};
        threadObject thread{};
        thread.threadFunc = readOwnName;
        thread.arg = name;
        thread.name = c.given;
        ASSERT_EQ(osaCreateThread(&thread), OSA_OK);
        osaDeleteThread(&thread);
        EXPECT_EQ(name, c.borne);

        // The same name goes through ownedThread, which must treat it alike; the join comes before
        // the buffer is read.
        char ownedName[16] = {};
        ownedThread owned;
        ASSERT_EQ(owned.start(c.given, [&] { readOwnName(ownedName); }), 0);
        owned.join();
        EXPECT_EQ(ownedName, c.borne);
    }
}

// A start the system refuses is a result with its reason, never an exception: nothing
// runs, nothing is left to join, and the table's slot is free again.
TEST(osaThread, aRefusedStartSaysWhyAndHoldsNothing) {
    std::atomic<int> ran{0};
    threadObject thread{};
    thread.threadFunc = [](void* count) -> void* {
        ++*static_cast<std::atomic<int>*>(count);
        return nullptr;
    };
    thread.arg = &ran;
    {
        // The refusal lasts only for this block, so the retry after it can start its thread.
        refusingThreadStarter refuse = refusingThreadStarter::nth(1);
        testing::internal::CaptureStdout();
        // Cleared first, so that the EAGAIN found afterwards must come from this call. It is also
        // the 11 in the printed line.
        errno = 0;
        EXPECT_EQ(osaCreateThread(&thread), OSA_THREAD_ERROR);
        EXPECT_EQ(errno, EAGAIN) << "the reason for the caller's report";
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    testing::MatchesRegex("ERROR: osaCreateThread\\(\\)-[0-9]+:Thread creation error 11 "
                                          "\\(Resource temporarily unavailable\\)\n"));
        EXPECT_EQ(thread.started, 0);
    }
    // The record keeps the index it was given even though the start failed, which lets the retry
    // be compared with it.
    const int slot = thread.index;
    ASSERT_EQ(osaCreateThread(&thread), OSA_OK);
    EXPECT_EQ(thread.index, slot) << "the refused start's slot was free again";
    osaDeleteThread(&thread);
    EXPECT_EQ(ran.load(), 1) << "only the started thread ran";

    refusingThreadStarter refuse = refusingThreadStarter::nth(1);
    ownedThread owned;
    // Here the reason is the return value itself, not a status with errno beside it.
    EXPECT_EQ(owned.start("refused", [&] { ++ran; }), EAGAIN);
    EXPECT_FALSE(owned.joinable());
    // Joining with nothing started must simply return, whereas std::thread would throw. The count
    // stays at the 1 left by the earlier retry.
    owned.join();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
