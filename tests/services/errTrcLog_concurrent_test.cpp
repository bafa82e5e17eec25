// Several threads report through one log at once: no race, and no text mixed with another.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recorders.h"
#include "services/errTrcLog.h"

namespace {

// Four threads send 2000 reports each into one shared log, odd ones through log_message2 and even
// ones through log_message, and the last thread adds a fatal one. Once they are joined, the test
// checks the fatal flag, the single opening of syslog, the number of entries and the wholeness of
// each text.
TEST(errTrcLogConcurrent, fourThreadsReportAtOnce) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    constexpr int perThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2)
                    log_message2(&log, 3, 11000 + t, "eexProc", "worker", t, "thread %d report %d", t, i);
                else
                    log_message(&log, 4, "thread %d message %d", t, i);
                if (t == 3 && i == perThread - 1) log_message2(&log, 0, 1, "x", "y", 2, "fatal");
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_TRUE(log.fatal);
    EXPECT_EQ(sink.opens(), 1);
    const auto entries = sink.entries();
    // 4 x 2000 reports and the one fatal report make 8001.
    ASSERT_EQ(entries.size(), 4u * perThread + 1);
    std::set<std::string> texts;
    // The order between threads is not fixed, so texts are looked up in a set; a mixed text would
    // be missing there.
    for (const auto& e : entries) texts.insert(e.text);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < perThread; ++i) {
            const std::string text =
                i % 2 ? "Err #" + std::to_string(11000 + t) + " in eexProc::worker() - line " + std::to_string(t) +
                            ": thread " + std::to_string(t) + " report " + std::to_string(i)
                      : "thread " + std::to_string(t) + " message " + std::to_string(i);
            EXPECT_EQ(texts.count(text), 1u) << text;
        }
}

}  // namespace
