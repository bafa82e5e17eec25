// Flash areas and records on images in memory: the header bytes, area creation, record
// queueing, the start-up scan (whole records only), placement, readback and relocation,
// and the erase order that takes the newest record last.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/flashArea.h"
#include "config/flashAreaImage.h"
#include "config/qmFlashManager.h"
#include "fakeClock.h"
#include "osAbstraction/byteOrder.h"
#include "services/crc.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t configLength = 0x140000;
constexpr uint32_t block = 0x10000;

// A record as the flash holds it, built here byte by byte.
bytes recordImage(int32_t sequence, const std::string& data, char id = 'C') {
    // The header takes 28 bytes and the data follows: header CRC at 0, sequence number at 4, time
    // stamp at 8 to 15, data length at 20, area id at 23, data CRC at 24. The numbers are
    // little-endian. The data must stay below 65536 bytes, since its length is stored in 16 bits.
    bytes r(28 + data.size(), 0);
    storeLe32(&r[4], static_cast<uint32_t>(sequence));
    storeLe32(&r[8], 100);
    storeLe32(&r[16], 0x58);
    storeLe16(&r[20], static_cast<uint16_t>(data.size()));
    r[22] = 1;
    r[23] = static_cast<uint8_t>(id);
    std::copy(data.begin(), data.end(), r.begin() + 28);
    storeLe16(&r[24], crc16(data.data(), static_cast<uint32_t>(data.size())));
    // The header CRC covers bytes 2 to 27, which include the data length and the data CRC, so it
    // has to be stored last. Changing a header byte afterwards makes the record invalid unless
    // this CRC is computed again.
    storeLe16(&r[0], crc16(r.data() + 2, 26));
    return r;
}

void place(bytes& image, uint32_t offset, const bytes& record) {
    std::copy(record.begin(), record.end(), image.begin() + offset);
}

// The area starts at flash address 0xC0000, so a flash address expected in the tests is 0xC0000
// plus an offset in the area. keep is the number of newest records held in memory.
flashAreaSettings settings(uint32_t length = configLength, uint32_t sector = block, int keep = 1) {
    return {"Config Area", 'C', 0xC0000, length, sector, keep, 0, 0, 88};
}

// The start-up read of the image followed by the scan.
int scanImage(flashArea& area, const bytes& image) {
    // The scan accepts just the buffer handed out by startAreaRead, so the image is copied into it
    // instead of being passed directly. The image must be as long as the area. A result of 3 is
    // success.
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* buffer = area.startAreaRead(&address, &length);
    EXPECT_EQ(length, image.size());
    std::copy(image.begin(), image.end(), buffer);
    return area.scanAreaData(buffer, length);
}

// back counts from the newest record, which is 0. latestRecord gives a null pointer when it has
// nothing valid to hand out, and this becomes a text that no test stores.
std::string heldText(flashArea& area, int back = 0) {
    uint32_t length = 0;
    const uint8_t* data = area.latestRecord(back, &length);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string("<none>");
}

// Writes the head of the queue as the flash would and reads it back unchanged.
uint32_t writeHead(flashArea& area) {
    // nextWriteRecord has to come first: it makes the head the active write, without which a
    // readback is answered with 1. The copy equals what was handed out, so the comparison
    // succeeds.
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t* buffer = area.nextWriteRecord(&address, &length);
    EXPECT_NE(buffer, nullptr);
    const bytes copy(buffer, buffer + length);
    EXPECT_EQ(area.flashReadBackComplete(copy.data()), 0);
    return address;
}

traceLevel quiet{-2};

// An erased area starts numbering at 0, so five filler records bring the next number to 5 before
// the record under test is queued with a fixed time stamp.
TEST(flashRecord, headerBytesAsStored) {
    fakeClock clock;
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, bytes(configLength, 0xFF)), 3);
    for (int k = 0; k < 5; ++k) area.queueRecord("x", 1, nullptr, false, nullptr);  // sequence 0..4
    const timeStamp stamp{0x01020304, 0x00050607};
    int32_t sequence = -1;
    ASSERT_EQ(area.queueRecord("AB", 2, &stamp, false, &sequence), 3);
    EXPECT_EQ(sequence, 5);

    // Read as little-endian numbers: header CRC 0xB81B, sequence 5, the stamp words 0x01020304 and
    // 0x00050607, then 0x58, which is the 88 from settings, data length 2, id 0x43 for C and data
    // CRC 0xCE10. Two data bytes bring the record to 28 + 2 = 30 bytes.
    const bytes golden = {0x1b, 0xb8, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x07, 0x06,
                          0x05, 0x00, 0x58, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x43, 0x10, 0xce, 0x00, 0x00,
                          'A',  'B'};
    ASSERT_EQ(area.writeQueue().size(), 1u) << "the older records were superseded";
    const flashRecord& record = *area.writeQueue().front();
    EXPECT_EQ(record.length, 30u);
    EXPECT_EQ(bytes(record.buffer.begin(), record.buffer.begin() + 30), golden);
    EXPECT_GE(record.buffer.size(), 38u) << "room behind the data";
}

// The rows run in order against one manager. The first is accepted and occupies 0xC0000 to
// 0x1FFFFF, which the overlap rows are measured against. Id D is refused repeatedly and accepted
// in the last row, so a refusal must leave neither its id nor its range registered; otherwise a
// later row would give 5 or 6.
TEST(flashManager, addFlashAreaResults) {
    struct row {
        const char* what;
        char id;
        uint32_t address;
        uint32_t length;
        uint32_t sector;
        int result;
    };
    const row rows[] = {
        {"the configuration area", 'C', 0xC0000, configLength, block, 3},
        {"same id", 'C', 0x400000, 0x10000, block, 5},
        {"id below '0'", '/', 0x400000, 0x10000, block, 4},
        {"id above 'z'", '{', 0x400000, 0x10000, block, 4},
        {"first byte inside", 'D', 0x1F0000, 0x20000, block, 6},
        {"last byte inside", 'D', 0xB0000, 0x20000, block, 6},
        // Neither end lies inside, yet every byte of the configuration area would be shared.
        {"enclosing range", 'D', 0x80000, 0x200000, block, 6},
        {"address off 64 KiB", 'D', 0x2C8000, 0x10000, block, 7},
        {"sector 0x180", 'D', 0x300000, 0x10000, 0x180, 8},
        {"sector 128", 'D', 0x300000, 0x10000, 128, 8},
        {"sector 0x20000", 'D', 0x300000, 0x20000, 0x20000, 8},
        {"length 0xFFFF", 'D', 0x300000, 0xFFFF, block, 9},
        {"length 0x10000", 'D', 0x300000, 0x10000, 256, 3},
    };
    qmFlashManager manager;
    int index = -1;
    // Adding an area before qmFlashMgrInit gives 17 and registers nothing, so the first row can
    // still add the same area.
    EXPECT_EQ(manager.addFlashArea(&index, "early", 'C', 2, 0xC0000, configLength, block, 1, 1), 17);
    manager.qmFlashMgrInit(0, 0, 88, nullptr, &quiet, nullptr);
    for (const row& r : rows) {
        index = -1;
        EXPECT_EQ(manager.addFlashArea(&index, r.what, r.id, 2, r.address, r.length, r.sector, 1, 1), r.result)
            << r.what;
        if (r.result == 3) {
            EXPECT_EQ(index, manager.areaCount() - 1) << r.what;
        }
    }
    EXPECT_EQ(manager.areaCount(), 2);
    EXPECT_FALSE(manager.initDone()) << "areas wait for their start-up read";
}

// Result 11 is an area index out of range, and 10 is a data length of zero or beyond the limit.
// Two areas exist, so 2 is the first index past the end. The data block is larger than the longest
// length passed, so even an accepted call reads within it.
TEST(flashManager, queueFlashRecordRefusals) {
    qmFlashManager manager;
    manager.qmFlashMgrInit(0, 0, 88, nullptr, &quiet, nullptr);
    int index = -1;
    ASSERT_EQ(manager.addFlashArea(&index, "Big", 'B', 2, 0x400000, 0x20000, block, 1, 1), 3);
    ASSERT_EQ(manager.addFlashArea(&index, "Small", 'S', 2, 0x500000, 0x10000, block, 1, 1), 3);
    const bytes data(0x20000, 'x');
    EXPECT_EQ(manager.queueFlashRecord(2, data.data(), 10, nullptr), 11);
    EXPECT_EQ(manager.queueFlashRecord(-1, data.data(), 10, nullptr), 11);
    EXPECT_EQ(manager.queueFlashRecord(0, data.data(), 0, nullptr), 10);
    EXPECT_EQ(manager.queueFlashRecord(1, data.data(), 0x10000 - 28, nullptr), 10) << "over 65507 bytes";
    // 65507 data bytes and the 28 of the header make 65535, which just fits both a 16-bit length
    // and the 65536 bytes of this area.
    EXPECT_EQ(manager.queueFlashRecord(1, data.data(), 0x10000 - 29, nullptr), 3);
    // 16-bit lengths: 65507 bytes is the largest record; one more would wrap both lengths.
    EXPECT_EQ(manager.queueFlashRecord(0, data.data(), 65507, nullptr), 3);
    EXPECT_EQ(manager.queueFlashRecord(0, data.data(), 65508, nullptr), 10);
    EXPECT_EQ(manager.area(0)->writeQueue().front()->length, 65535u);
}

TEST(flashArea, erasedAreaHoldsNothing) {
    flashArea area(settings(), &quiet);
    EXPECT_EQ(scanImage(area, bytes(configLength, 0xFF)), 3);
    EXPECT_TRUE(area.scanned());
    // seqNum is the number the next record will get, not that of the last one stored.
    EXPECT_EQ(area.seqNum(), 0);
    EXPECT_EQ(area.currOffset(), 0u);
    EXPECT_EQ(heldText(area), "<none>");
    EXPECT_TRUE(area.writeQueue().empty()) << "no erased check without a record";
}

// The newest record lies between two older ones, so it has to be found by sequence number and not
// by place. Behind it, the rest of its block must read 0xFF; a byte that does not leads to a
// queued rewrite of the record at its own place.
TEST(flashArea, newestBySequenceAndTheErasedCheck) {
    const std::string nine(1000, '9');
    bytes image(configLength, 0xFF);
    place(image, 0, recordImage(7, "seven"));
    place(image, 0x10000, recordImage(9, nine));
    place(image, 0x20000, recordImage(8, "eight"));
    // The checked range begins 28 header bytes, 1000 data bytes and 8 spare bytes after the start
    // of the record, at 0x1040C, and ends with the block at 0x1FFFF.
    const uint32_t checkStart = 0x10000 + 1000 + 36;

    flashArea clean(settings(), &quiet);
    ASSERT_EQ(scanImage(clean, image), 3);
    EXPECT_EQ(heldText(clean), nine);
    EXPECT_EQ(clean.heldCount(), 1u);
    EXPECT_EQ(clean.seqNum(), 10);
    // The write position is the block after the newest record, although record 8 is stored there:
    // older records are overwritten in turn.
    EXPECT_EQ(clean.currOffset(), 0x20000u);
    EXPECT_TRUE(clean.writeQueue().empty());

    // Bytes in the margin before the checked range and in the next block are not looked at.
    image[checkStart - 1] = 0x00;
    image[0x20000 + 100] = 0x00;
    flashArea margin(settings(), &quiet);
    ASSERT_EQ(scanImage(margin, image), 3);
    EXPECT_TRUE(margin.writeQueue().empty());

    for (const uint32_t stray : {checkStart, 0x1FFFFu}) {
        bytes disturbed = image;
        disturbed[stray] = 0x7E;
        flashArea area(settings(), &quiet);
        ASSERT_EQ(scanImage(area, disturbed), 3);
        ASSERT_EQ(area.writeQueue().size(), 1u) << stray;
        const flashRecord& repair = *area.writeQueue().front();
        EXPECT_EQ(repair.length, 1000u + 36u);
        EXPECT_EQ(repair.offset, 0x10000u);
        EXPECT_TRUE(repair.fixedPlace);
        EXPECT_EQ(repair.flashAddress, 0xD0000u);
        // The rewrite carries the bytes found in the image, spare bytes included: the last one
        // compared is the 0x00 put at checkStart - 1 above.
        EXPECT_EQ(bytes(repair.buffer.begin(), repair.buffer.begin() + 1036),
                  bytes(disturbed.begin() + 0x10000, disturbed.begin() + 0x10000 + 1036));
        uint32_t address = 0;
        uint32_t length = 0;
        area.nextWriteRecord(&address, &length);
        EXPECT_EQ(address, 0xD0000u);
        EXPECT_EQ(area.flashReadBackComplete(repair.buffer.data()), 0);
        EXPECT_EQ(area.currOffset(), 0x20000u) << "the rewrite does not move the write position";
        EXPECT_EQ(area.sentCount(), 0u);
    }
}

TEST(flashArea, aSequenceNumberSeenTwiceKeepsItsFirstPlace) {
    bytes image(configLength, 0xFF);
    place(image, 0x30000, recordImage(4, "first"));
    place(image, 0x50000, recordImage(4, "second"));
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, image), 3);
    EXPECT_EQ(heldText(area), "first");
    // This is one block after the first copy. Had the second been taken, the position would be
    // 0x60000.
    EXPECT_EQ(area.currOffset(), 0x40000u);
}

// Records at offsets (sequence number, offset), each holding its number as its text.
using recordLayout = std::vector<std::pair<int32_t, uint32_t>>;

// The configuration area after this many saves: the last twenty, one a block.
recordLayout wrappedRing(int32_t saves) {
    recordLayout layout;
    // With 23 saves the loop runs from 3 to 22; saves 20, 21 and 22 have replaced 0, 1 and 2 in
    // the first three blocks, so the newest is in block 2. With fewer than twenty saves it starts
    // at 0 and nothing has wrapped.
    for (int32_t save = std::max(0, saves - 20); save < saves; ++save)
        layout.emplace_back(save, static_cast<uint32_t>(save % 20) * block);
    return layout;
}

// Erased block by block in the order given, an area shows at every step the newest record
// it held or none.
TEST(flashAreaImage, erasingTheNewestRecordsBlockLastNeverBringsBackAnOlderRecord) {
    const struct {
        const char* what;
        uint32_t sector;
        recordLayout records;
        size_t dataBytes;  // of each record
    } cases[] = {
        {"a wrapped ring, the newest in block 2", block, wrappedRing(23), 6},
        {"a wrapped ring, the newest in block 18", block, wrappedRing(39), 6},
        {"a second copy of the newest further on", block, {{7, 0x10000}, {9, 0x30000}, {9, 0x50000}, {8, 0x70000}}, 6},
        {"a second copy of the newest further back", block, {{9, 0x10000}, {7, 0x30000}, {9, 0x50000}}, 6},
        {"several records to a block", 0x1000, {{3, 0}, {12, 0x1000}, {4, 0x2000}, {11, 0x21000}, {13, 0x22000}}, 6},
        // The writer erased the block the newest record runs on into as it crossed: that
        // block holds nothing else, the one it starts in may hold older records.
        {"the newest running on into the next block", 0x1000, {{3, 0x10000}, {4, 0x1F000}, {2, 0x30000}}, 6000},
    };
    for (const auto& c : cases) {
        bytes image(configLength, 0xFF);
        for (const auto& [sequence, offset] : c.records)
            place(image, offset, recordImage(sequence, std::string(c.dataBytes, 'r')));
        // The map is ordered by sequence number, so its last entry is the newest record. The erase
        // order is worked out once from the full image, before a block is cleared.
        const std::map<int32_t, uint32_t> stored = wholeFlashRecords(image.data(), configLength, c.sector, 'C', &quiet);
        ASSERT_FALSE(stored.empty()) << c.what;
        const int32_t newest = stored.rbegin()->first;
        const std::vector<uint32_t> order = newestLastEraseOrder(image.data(), configLength, stored);
        std::vector<uint32_t> blocks(order);
        std::sort(blocks.begin(), blocks.end());
        ASSERT_EQ(blocks.size(), configLength / block) << c.what;
        for (size_t k = 0; k < blocks.size(); ++k) ASSERT_EQ(blocks[k], k * block) << c.what;
        // Step 0 checks the untouched image and the last step the fully erased one. In the row
        // that runs on, record 4 starts at 0x1F000 and its 6028 bytes reach into block 2. If block
        // 2 went before block 1, record 4 would no longer be whole while record 3 in block 1 still
        // was, and an older record would show.
        for (size_t erased = 0; erased <= order.size(); ++erased) {
            if (erased > 0) std::fill_n(image.begin() + order[erased - 1], block, 0xFF);
            const auto left = wholeFlashRecords(image.data(), configLength, c.sector, 'C', &quiet);
            EXPECT_TRUE(left.empty() || left.rbegin()->first == newest)
                << c.what << ", " << erased << " blocks erased: " << left.rbegin()->first;
            if (erased == order.size()) {
                EXPECT_TRUE(left.empty()) << c.what;
            }
        }
    }
}

TEST(flashArea, onlyWholeRecordsAreTaken) {
    // A literal scan trusts the newest header it meets and hands out its data (or none):
    // each of these would apply a corrupted configuration or lose the stored one.
    struct row {
        const char* what;
        void (*spoil)(bytes& image);
    };
    const row rows[] = {
        {"torn data: the write stopped after some pages",
         [](bytes& image) {
             place(image, 0x20000, recordImage(12, std::string(3000, 'n')));
             // The header and the first 1024 - 28 = 996 data bytes survive and the header CRC is
             // right, so only the data CRC reveals the missing rest.
             std::fill(image.begin() + 0x20000 + 1024, image.begin() + 0x20000 + 3028, 0xFF);
         }},
        {"header CRC wrong",
         [](bytes& image) {
             place(image, 0x20000, recordImage(12, "newer"));
             image[0x20000 + 8] ^= 0x01;
         }},
        {"data CRC wrong: a bad copy left behind by a failed readback",
         [](bytes& image) {
             place(image, 0x20000, recordImage(12, "newer"));
             // Byte 30 is the third data byte, so the header stays valid and the data CRC no
             // longer fits.
             image[0x20000 + 30] ^= 0x10;
         }},
        {"stray header with a wild sequence number",
         [](bytes& image) {
             bytes stray(28, 0x5A);
             // The id matches and this is the largest number an int32_t can hold. Taking the
             // header would lose the stored record and leave no valid next number.
             storeLe32(&stray[4], 0x7FFFFFFF);
             stray[23] = 'C';
             place(image, 0x20000, stray);
         }},
        {"valid header with a length beyond the image",
         [](bytes& image) {
             bytes header = recordImage(12, "x");
             storeLe16(&header[20], 0xFFFF);
             // The header CRC is computed again so that the length is the one thing wrong. From
             // the start of the last block, 28 + 65535 bytes end 27 bytes beyond the image, so the
             // length has to be checked before the data is read for its CRC.
             storeLe16(&header[0], crc16(header.data() + 2, 26));
             place(image, configLength - block, bytes(header.begin(), header.begin() + 28));
         }},
        {"record of another area",
         [](bytes& image) { place(image, 0x20000, recordImage(12, "other", 'D')); }},
    };
    for (const row& r : rows) {
        bytes image(configLength, 0xFF);
        place(image, 0x10000, recordImage(11, "stored"));
        r.spoil(image);
        flashArea area(settings(), &quiet);
        ASSERT_EQ(scanImage(area, image), 3) << r.what;
        EXPECT_EQ(heldText(area), "stored") << r.what;
        // The number 12 of a rejected header is not skipped; the next record gets it.
        EXPECT_EQ(area.seqNum(), 12) << r.what;
        EXPECT_EQ(area.currOffset(), 0x20000u) << r.what;
    }
}

TEST(flashArea, scanRefusesAnImageOfTheWrongSizeOrPlace) {
    flashArea area(settings(), &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* buffer = area.startAreaRead(&address, &length);
    EXPECT_EQ(address, 0xC0000u);
    EXPECT_EQ(area.readCount(), 1);
    // Result 15 is a length other than that of the area, and 16 a buffer other than the one handed
    // out. A refused scan still counts as scanned.
    EXPECT_EQ(area.scanAreaData(buffer, configLength + 1), 15);
    EXPECT_TRUE(area.scanned());
    buffer = area.startAreaRead(&address, &length);
    EXPECT_EQ(area.scanAreaData(buffer, block - 1), 15);
    const bytes elsewhere(configLength, 0xFF);
    area.startAreaRead(&address, &length);
    EXPECT_EQ(area.scanAreaData(elsewhere.data(), configLength), 16);
    EXPECT_EQ(heldText(area), "<none>");
}

TEST(flashArea, recordsTakeWholeSectorsAndWrapAtTheEnd) {
    fakeClock clock;
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, bytes(configLength, 0xFF)), 3);
    // Each one-byte record takes a whole 64 KiB sector. Record 20 is the twenty-first, so it goes
    // back to offset 0 and leaves the write position at the second block.
    for (uint32_t k = 0; k < 21; ++k) {
        ASSERT_EQ(area.queueRecord("z", 1, nullptr, false, nullptr), 3);
        EXPECT_EQ(writeHead(area), 0xC0000 + (k % 20) * block) << k;
    }
    EXPECT_EQ(area.sentCount(), 21u);
    EXPECT_EQ(area.currOffset(), block);
    EXPECT_TRUE(area.wasWritten(20));
}

TEST(flashArea, aRepeatedAttemptAtTheSamePlaceCountsTwice) {
    fakeClock clock;
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, bytes(configLength, 0xFF)), 3);
    ASSERT_EQ(area.queueRecord("abc", 3, nullptr, false, nullptr), 3);
    uint32_t address = 0;
    uint32_t length = 0;
    EXPECT_EQ(area.writeAttempts(), 0);
    area.nextWriteRecord(&address, &length);
    EXPECT_EQ(area.writeAttempts(), 1);
    // The first hand-out adds 1; handing the same record out again at the same place adds 2, which
    // gives 3.
    area.nextWriteRecord(&address, &length);
    EXPECT_EQ(area.writeAttempts(), 3);
    EXPECT_EQ(length, 31u);
}

TEST(flashArea, aFailedReadbackMovesTheRecordToTheNextGoodBlock) {
    fakeClock clock;
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, bytes(configLength, 0xFF)), 3);
    ASSERT_EQ(area.queueRecord("abc", 3, nullptr, false, nullptr), 3);
    const bytes wrong(31, 0x00);
    uint32_t address = 0;
    uint32_t length = 0;
    area.nextWriteRecord(&address, &length);
    EXPECT_EQ(address, 0xC0000u);
    // Result 2 means the record was given another place. Its old block is marked bad, its attempts
    // start again at 0 and the write position moves past the new place, to the third block.
    EXPECT_EQ(area.flashReadBackComplete(wrong.data()), 2);
    EXPECT_TRUE(area.sectorIsBad(0));
    const flashRecord& record = *area.writeQueue().front();
    EXPECT_EQ(record.offset, block);
    EXPECT_EQ(record.flashAddress, 0xD0000u);
    EXPECT_EQ(record.attempts, 0);
    EXPECT_EQ(area.currOffset(), 2 * block);

    // The others fail in turn; the search wraps round and ends where it began.
    for (uint32_t k = 1; k < 20; ++k) {
        area.nextWriteRecord(&address, &length);
        EXPECT_EQ(address, 0xC0000 + k * block);
        EXPECT_EQ(area.flashReadBackComplete(wrong.data()), k < 19 ? 2 : 3) << k;
    }
    EXPECT_EQ(area.writeQueue().size(), 1u) << "the record stays queued";
    EXPECT_EQ(area.flashReadBackComplete(wrong.data()), 3);

    flashArea idle(settings(), &quiet);
    EXPECT_EQ(idle.flashReadBackComplete(wrong.data()), 1) << "no write was active";
}

TEST(flashArea, aFailedReadbackInsideABlockMovesToTheNextBlock) {
    // With sectors smaller than a block the failed record does not start a block; it moves
    // on to a whole fresh block rather than having its block erased under older records.
    fakeClock clock;
    // The area has four blocks of sixteen 4 KiB sectors. The first record takes one sector, so the
    // second starts inside the same block at 0xC1000.
    flashArea area(settings(0x40000, 0x1000), &quiet);
    ASSERT_EQ(scanImage(area, bytes(0x40000, 0xFF)), 3);
    ASSERT_EQ(area.queueRecord("one", 3, nullptr, false, nullptr), 3);
    EXPECT_EQ(writeHead(area), 0xC0000u);
    ASSERT_EQ(area.queueRecord("two", 3, nullptr, false, nullptr), 3);
    uint32_t address = 0;
    uint32_t length = 0;
    area.nextWriteRecord(&address, &length);
    EXPECT_EQ(address, 0xC1000u);
    const bytes wrong(31, 0x00);
    EXPECT_EQ(area.flashReadBackComplete(wrong.data()), 2);
    const flashRecord& record = *area.writeQueue().front();
    EXPECT_EQ(record.flashAddress, 0xD0000u);
    EXPECT_EQ(record.length, 31u);
    EXPECT_EQ(area.currOffset(), block + 0x1000);
}

TEST(flashArea, aNewerRecordSupersedesQueuedOnesNotInFlight) {
    fakeClock clock;
    bytes image(configLength, 0xFF);
    place(image, 0, recordImage(3, "stored"));
    image[0x8000] = 0;  // a rewrite of block 0 is planned
    flashArea area(settings(), &quiet);
    ASSERT_EQ(scanImage(area, image), 3);
    ASSERT_EQ(area.writeQueue().size(), 1u);

    int32_t first = -1;
    int32_t second = -1;
    area.queueRecord("a", 1, nullptr, false, &first);
    area.queueRecord("b", 1, nullptr, false, &second);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 5);
    ASSERT_EQ(area.writeQueue().size(), 2u) << "the rewrite stays, the older record goes";
    EXPECT_TRUE(area.writeQueue().front()->blockRepair);
    EXPECT_FALSE(area.isQueued(first));
    EXPECT_TRUE(area.isQueued(second));

    writeHead(area);  // the rewrite
    uint32_t address = 0;
    uint32_t length = 0;
    // Handing the record out puts it in flight; from here a newer record no longer removes it from
    // the queue.
    area.nextWriteRecord(&address, &length);
    int32_t third = -1;
    area.queueRecord("c", 1, nullptr, true, &third);
    EXPECT_TRUE(area.isQueued(second)) << "the record in flight is not dropped";
    EXPECT_TRUE(area.isQueued(third));
    EXPECT_EQ(heldText(area), "c");
    EXPECT_EQ(heldText(area, 5), "c") << "one record held";
}

TEST(flashArea, latestRecordChecksTheHeldHeader) {
    fakeClock clock;
    // Three records are held, so the fourth pushes out the first. back is limited to what is held:
    // 3 gives the oldest and -1 the newest.
    flashArea area(settings(0x40000, block, 3), &quiet);
    ASSERT_EQ(scanImage(area, bytes(0x40000, 0xFF)), 3);
    for (const char* text : {"one", "two", "three", "four"}) {
        area.queueRecord(text, static_cast<uint32_t>(std::string(text).size()), nullptr, true, nullptr);
    }
    EXPECT_EQ(heldText(area, 0), "four");
    EXPECT_EQ(heldText(area, 2), "two");
    EXPECT_EQ(heldText(area, 3), "two") << "the oldest held";
    EXPECT_EQ(heldText(area, -1), "four");
    // The held record and the queued one share a buffer, so latestRecord sees this change. Byte 4
    // is the low byte of the sequence number; the header CRC no longer fits and nothing is handed
    // out.
    area.writeQueue().back()->buffer[4] ^= 1;
    EXPECT_EQ(heldText(area, 0), "<none>");
}

TEST(flashManager, printFlashStatus) {
    fakeClock clock;
    qmFlashManager manager;
    manager.qmFlashMgrInit(0, 0, 88, nullptr, &quiet, nullptr);
    int index = -1;
    manager.addFlashArea(&index, "Config Area", 'C', 2, 0xC0000, configLength, block, 1, 1);
    manager.addFlashArea(&index, "Spare", 's', 2, 0x300000, 0x10000, 0x1000, 2, 1);
    // The record is queued but not handed out for writing, so the status shows the next sequence
    // number 1 while the write position is still 0.
    ASSERT_EQ(manager.queueFlashRecord(1, "abc", 3, nullptr), 3);
    std::ostringstream out;
    manager.printFlashStatus(out);
    EXPECT_EQ(out.str(),
              "Flash Status:\n"
              "Area 0: held=0 q'd=0 sent=0 Seq#=0 currOffset=0 rate=654321 name=Config Area\n"
              "Area 1: held=1 q'd=1 sent=0 Seq#=1 currOffset=0 rate=654321 name=Spare\n");
}

}  // namespace
