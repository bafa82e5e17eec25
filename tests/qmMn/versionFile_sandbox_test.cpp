// "version.txt" on a full disk: the file that cannot be written whole keeps the one before,
// the failure is said once in the error log with its reason and what stays (the file
// before, or none), and the file is written as soon as the disk has room again.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fstream>
#include <string>

#include "fullDisk.h"
#include "qmMn/statusPublication.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"
#include "workingDir.h"

namespace {

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(versionFile, aFileThatCannotBeWrittenWholeKeepsTheOneBeforeAndIsSaidOnceAsItIs) {
    QM_REQUIRE_SANDBOX();
    const struct {
        const char* name;
        const char* before;  // null: no file before
        const char* said;    // after the reason
    } cases[] = {{"no file before", nullptr, "there is none until it can be written"},
                 {"a file before", "the version before\n", "the one before is kept"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shm_unlink(sharedStatusMem::objectName);
        sharedStatusMem shared;
        ASSERT_EQ(shared.initSharedMem(nullptr, true), 0);
        recordingSyslog sink;
        ErrTrcLog log(&sink);
        statusPublication publication(shared, &log);
        fullDisk disk;
        ASSERT_TRUE(disk.mounted());
        const std::string path = disk.file("version.txt");
        publication.versionFilePath = path;
        publication.sources = {disk.file("no-osVersion.txt"), disk.file("no-cpuinfo")};
        if (c.before) std::ofstream(path) << c.before;
        versionInputs known;
        known.userIfVersion = 0x01020304;
        known.boardVersion = 5;

        disk.fill();
        publication.publishVersion(known);
        publication.publishVersion(known);
        if (c.before) {
            EXPECT_EQ(fileText(path), c.before);
        } else {
            EXPECT_FALSE(exists(path)) << "no empty file in its place";
        }
        EXPECT_TRUE(publication.versionIncomplete()) << "tried again on the next run";
        const auto entries = sink.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].priority, 4 | 8);
        EXPECT_EQ(entries[0].text, "Could not write " + path + ": No space left on device; " + c.said);

        disk.free();
        publication.publishVersion(known);
        EXPECT_FALSE(publication.versionIncomplete());
        const std::string written = fileText(path);
        EXPECT_EQ(written.rfind("Marovane:  1. 8. 0. 3\n", 0), 0u) << written;
        EXPECT_NE(written.find("\nCPU:      (unknown CPU)\n"), std::string::npos) << written;
        EXPECT_FALSE(exists(path + ".new")) << "nothing left beside it";
        EXPECT_EQ(sink.entries().size(), 1u);
    }
    shm_unlink(sharedStatusMem::objectName);
}

}  // namespace
