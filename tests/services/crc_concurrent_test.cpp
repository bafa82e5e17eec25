// Threads that set up CRC objects of one width at once share one table, built once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "services/crc.h"

namespace {

const char digits[] = "123456789";

TEST(crcObject, objectsOfOneWidthShareOneTableBuiltOnceAcrossThreads) {
    std::vector<const uint32_t*> tables(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tables.size(); ++i)
        threads.emplace_back([&tables, i] {
            crcObject crc;
            crc.crcInitTable(16);
            tables[i] = crc.table();
            EXPECT_EQ(crc.crcUpdate(digits, 9, true), 0x29B1u);
        });
    for (auto& t : threads) t.join();
    for (const uint32_t* t : tables) EXPECT_EQ(t, tables[0]);
    crcObject eight;
    eight.crcInitTable(8);
    EXPECT_NE(eight.table(), tables[0]);
}

}  // namespace
