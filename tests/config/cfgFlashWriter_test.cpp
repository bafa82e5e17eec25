// The flash writer's marks on their own: which changes make a file pending and when, and
// the files an immediate write takes, without a configuration around them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/cfgContext.h"
#include "config/cfgFile.h"
#include "config/cfgFlashWriter.h"
#include "fakeClock.h"

namespace {

struct writerFixture {
    // File 0 has no flash area, files 1 and 2 have one.
    writerFixture() {
        context.bind(1, &quiet, nullptr);
        for (const int32_t area : {-1, 0, 1}) {
            files.push_back(std::make_unique<cfgFile>(1, nullptr, nullptr, nullptr, "file", 2, area));
            writer.addFile();
            files.back()->attachFlashWriter(&writer, static_cast<int>(files.size()) - 1);
        }
    }
    fakeClock clock{5000000};
    traceLevel quiet{-2};
    cfgContext context;
    std::vector<std::unique_ptr<cfgFile>> files;
    cfgFlashWriter writer{files, context};
};

TEST(cfgFlashWriter, changesMarkOnlyFlashBackedFilesThatAreNotLoading) {
    writerFixture t;
    t.clock.advanceUs(250000);
    t.files[0]->markFileChanged();
    t.files[2]->loading = true;
    t.files[2]->markFileChanged();
    t.files[1]->markFileChanged();
    EXPECT_FALSE(t.writer.pending(0)) << "no flash area";
    EXPECT_FALSE(t.writer.pending(2)) << "loading";
    ASSERT_TRUE(t.writer.pending(1));
    EXPECT_EQ(t.writer.firstChangeTime(1).sec, 5);
    EXPECT_EQ(t.writer.firstChangeTime(1).usec, 250000);

    t.clock.advanceUs(1000000);
    t.files[1]->markFileChanged();
    EXPECT_EQ(t.writer.firstChangeTime(1).sec, 5) << "a pending file keeps its first change time";
    EXPECT_FALSE(t.writer.pending(-1));
    EXPECT_FALSE(t.writer.pending(3));
    t.writer.markChanged(7);  // an index past the files changes nothing
    EXPECT_EQ(t.writer.service(), 0) << "without a flash manager nothing is written";
    EXPECT_TRUE(t.writer.pending(1));
}

TEST(cfgFlashWriter, anImmediateWriteTakesFlashBackedFiles) {
    struct writeCase {
        int all;
        bool pendingBefore;
        bool file1, file2;
    };
    const writeCase cases[] = {
        {0, false, false, false},  // nothing pending: nothing to write
        {0, true, true, false},    // only the pending file
        {1, false, true, true},    // every file with a flash area
    };
    for (const writeCase& c : cases) {
        writerFixture t;
        if (c.pendingBefore) t.files[1]->markFileChanged();
        t.writer.writeNow(c.all);
        EXPECT_FALSE(t.writer.pending(0)) << "all " << c.all;
        EXPECT_EQ(t.writer.pending(1), c.file1) << "all " << c.all;
        EXPECT_EQ(t.writer.pending(2), c.file2) << "all " << c.all;
    }
}

}  // namespace
