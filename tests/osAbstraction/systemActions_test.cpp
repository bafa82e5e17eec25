// The real machine actions that touch nothing outside the test: processes started and
// stopped by their own id, and files replaced in place.
#include "osAbstraction/systemActions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tempDir.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(systemActions, aStartedProcessIsStoppedAndReapedByItsId) {
    systemActions real;
    int pid = 0;
    ASSERT_EQ(real.startProcess({"sleep", "30"}, &pid), 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0) << "running";
    EXPECT_EQ(real.stopProcess(pid), 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
    EXPECT_EQ(errno, ECHILD);

    // One that ended on its own is reaped just the same.
    ASSERT_EQ(real.startProcess({"true"}, &pid), 0);
    EXPECT_EQ(real.stopProcess(pid), 0);

    int none = 0;
    EXPECT_EQ(real.startProcess({"no-such-program-here"}, &none), ENOENT);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(real.startProcess({}, &none), EINVAL);
    EXPECT_EQ(real.stopProcess(0), EINVAL);
}

TEST(systemActions, aFileIsReplacedInPlace) {
    systemActions real;
    tempDir dir;
    const std::string path = dir.path() + "/resolv.conf";
    ASSERT_EQ(real.writeFile(path, "nameserver 10.10.10.254\nsearch example\n"), 0);
    struct stat before{};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(real.writeFile(path, "\n"), 0);
    struct stat after{};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(fileText(path), "\n");
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, so a mount over it stays";
    EXPECT_EQ(real.writeFile(dir.path() + "/missing/file", "x"), ENOENT);
}

}  // namespace
