// The error log's copy on a disk that fills up: the first failure said once on the console
// with its reason, the lost entries counted and told in one line once the copy can be
// written again, and a line cut by the full disk ended before the copy goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fullDisk.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"
#include "services/errorLogCopy.h"
#include "workingDir.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A copy onto a log file on the disk, its console a file of its own.
struct copyOnDisk {
    fullDisk disk;
    std::string logPath = disk.file("err.txt");
    uniqueFd log{::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
    std::FILE* console = std::tmpfile();
    errorLogCopy copy{log.get(), console};
    const std::string pid = std::to_string(getpid());

    ~copyOnDisk() { std::fclose(console); }
    std::string consoleText() const {
        std::fflush(console);
        std::rewind(console);
        std::string text;
        for (int c; (c = std::fgetc(console)) != EOF;) text += static_cast<char>(c);
        return text;
    }
};

TEST(errorLogCopy, aFullDiskIsSaidOnceAndTheLostEntriesAreToldWhenTheCopyWritesAgain) {
    QM_REQUIRE_SANDBOX();
    copyOnDisk c;
    ASSERT_TRUE(c.disk.mounted());
    c.disk.fill();
    for (const char* text : {"first", "second", "third\n"}) c.copy.write("ErrTrcLog", true, text);
    const std::string said = "error log " + c.logPath + ": No space left on device";
    EXPECT_EQ(c.consoleText(), said + "\n");
    EXPECT_EQ(c.copy.failure(), said + ", 3 lines lost");
    EXPECT_EQ(fileText(c.logPath), "");

    c.disk.free();
    c.copy.write("ErrTrcLog", true, "fourth");
    c.copy.write("ErrTrcLog", false, "fifth");
    EXPECT_EQ(fileText(c.logPath), "ErrTrcLog[" + c.pid + "]: error log " + c.logPath + ": 3 lines lost\n" +
                                       "ErrTrcLog[" + c.pid + "]: fourth\nErrTrcLog: fifth\n");
    EXPECT_EQ(c.copy.failure(), "");
    EXPECT_EQ(c.consoleText(), said + "\n") << "said once";
}

TEST(errorLogCopy, aLineCutByTheFullDiskIsEndedBeforeTheCopyGoesOn) {
    QM_REQUIRE_SANDBOX();
    copyOnDisk c;
    ASSERT_TRUE(c.disk.mounted());
    const std::string text(100, 'x');
    c.copy.write("ErrTrcLog", true, text.c_str());  // the log's first page is its own
    c.disk.fill();
    int written = 1;
    while (c.copy.failure().empty()) {
        c.copy.write("ErrTrcLog", true, text.c_str());
        ++written;
        ASSERT_LT(written, 100) << "the log's page never filled";
    }
    c.copy.write("ErrTrcLog", true, text.c_str());
    c.disk.free();
    c.copy.write("ErrTrcLog", true, "after");

    const std::string entry = "ErrTrcLog[" + c.pid + "]: " + text;
    const std::string log = fileText(c.logPath);
    ASSERT_EQ(log.back(), '\n');
    const std::vector<std::string> lines = linesOf(log);
    ASSERT_GE(lines.size(), 3u);
    const size_t whole = lines.size() - 3;
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(lines[i], entry) << "line " << i;
    const std::string& cut = lines[whole];
    EXPECT_LT(cut.size(), entry.size());
    EXPECT_EQ(entry.compare(0, cut.size(), cut), 0) << "the cut line is the start of an entry: " << cut;
    EXPECT_EQ(lines[whole + 1], "ErrTrcLog[" + c.pid + "]: error log " + c.logPath + ": 2 lines lost");
    EXPECT_EQ(lines[whole + 2], "ErrTrcLog[" + c.pid + "]: after");
}

}  // namespace
