// "-t" against the real tftp client and server on the sandbox's loopback: a sound package
// lands, hostile ones and hostile names are refused and nothing lands or runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "capturedOutput.h"
#include "qmUpgrade/updateTransfer.h"
#include "sandbox.h"
#include "tftpServer.h"
#include "updatePackages.h"

namespace {

const std::string folder = "/mnt/run/update";

std::string text(const byteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The status; *printed: what went to standard error, where the failure line goes.
int transfer(const std::string& host, const std::string& file, std::string* printed = nullptr,
             const updatePackageLimits& limits = {}) {
    int status = -1;
    const capturedOutput out = captureOutput([&] { status = transferUpdate(host, file, folder, limits); });
    if (printed) *printed = out.err;
    return status;
}

class updateTransfer : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        ASSERT_TRUE(server.running());
    }
    tftpServer server;
};

TEST_F(updateTransfer, aSoundPackageIsFetchedAndUnpackedUnderItsLastComponent) {
    const struct {
        const char* served;
        const char* local;
    } cases[] = {{"update.tgz", "update.tgz"}, {"releases/update_1.2.tgz", "update_1.2.tgz"}};
    for (const auto& c : cases) {
        server.serve(c.served, text(packageWithScript({"line one", "line two"})));
        ASSERT_EQ(transfer("127.0.0.1", c.served), 0) << c.served;
        EXPECT_EQ(fileText(folder + "/getUpdate.tftp"),
                  std::string("mode binary\ng ") + c.served + "\nquit\n");
        EXPECT_TRUE(exists(folder + "/" + c.local)) << c.served;
        EXPECT_NE(fileText(folder + "/update.sh").find("echo 'line two'"), std::string::npos);
        EXPECT_TRUE(exists(folder + "/data/qmMn.x"));
    }
}

// A file that reaches the folder beside the package (here the client writes it before
// it fetches) is no part of the update: only the package and the client's script stay.
TEST_F(updateTransfer, onlyThePackageAndTheClientsScriptStayBesideTheUpdate) {
    tftpServer::runBeforeClient("echo 'another package' > other.bin");
    server.serve("update.tgz", text(packageWithScript({"one"})));
    std::string printed;
    ASSERT_EQ(transfer("127.0.0.1", "update.tgz", &printed), 0) << printed;
    EXPECT_FALSE(exists(folder + "/other.bin"));
    for (const char* name : {"update.tgz", "getUpdate.tftp", "update.sh", "data/qmMn.x"})
        EXPECT_TRUE(exists(folder + "/" + name)) << name;
}

TEST_F(updateTransfer, aPackageTheServerLacksUnpacksNothingAndFails) {
    std::string printed;
    EXPECT_EQ(transfer("127.0.0.1", "missing.tgz", &printed), 1);
    EXPECT_NE(printed.find("ERROR: missing.tgz not fetched from 127.0.0.1"), std::string::npos) << printed;
    EXPECT_FALSE(exists(folder + "/update.sh"));
}

TEST_F(updateTransfer, everyHostilePackageIsRefusedAfterTheTransfer) {
    for (const hostilePackage& c : hostilePackages()) {
        server.serve("hostile.tgz", text(c.package));
        std::string printed;
        EXPECT_EQ(transfer("127.0.0.1", "hostile.tgz", &printed, c.limits), 1) << c.what;
        EXPECT_NE(printed.find("ERROR: update package refused: "), std::string::npos) << c.what << printed;
        EXPECT_NE(printed.find(c.reason), std::string::npos) << c.what << printed;
        EXPECT_TRUE(exists(folder + "/hostile.tgz")) << c.what;
        EXPECT_FALSE(exists(folder + "/update.sh")) << c.what;
        EXPECT_FALSE(exists("/mnt/run/x")) << c.what;
        EXPECT_FALSE(exists("/qmUpgradeTestAbsolute")) << c.what;
    }
    server.serve("update.tgz", text(packageWithScript({"after the hostile ones"})));
    EXPECT_EQ(transfer("127.0.0.1", "update.tgz"), 0);
    EXPECT_NE(fileText(folder + "/update.sh").find("after the hostile ones"), std::string::npos);
}

// A tree deeper than any full path name, left in the folder, is emptied with it.
TEST_F(updateTransfer, aDeepTreeInTheFolderDoesNotStopTheNextTransfer) {
    mkdir(folder.c_str(), 0755);
    ASSERT_TRUE(makeDeepTree(folder, 6000));
    server.serve("update.tgz", text(packageWithScript({"one"})));
    std::string printed;
    EXPECT_EQ(transfer("127.0.0.1", "update.tgz", &printed), 0) << printed;
    EXPECT_TRUE(exists(folder + "/update.sh"));
}

TEST_F(updateTransfer, hostileHostsAndNamesRunNothing) {
    const struct {
        const char* host;
        const char* file;
    } cases[] = {
        {"127.0.0.1;touch /mnt/run/pwned", "update.tgz"},
        {"$(touch /mnt/run/pwned)", "update.tgz"},
        {"127.0.0.1", "update.tgz;touch /mnt/run/pwned"},
        {"127.0.0.1", "$(touch /mnt/run/pwned)"},
        {"127.0.0.1", "update.tgz /mnt/run/pwned"},
        {"127.0.0.1", "-update.tgz"},
        {"127.0.0.1", "../update.tgz"},
        {"127.0.0.1", ""},
        {"", "update.tgz"},
        {"-v", "update.tgz"},
    };
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/earlier") << "kept";
    const size_t callsBefore = stubCalls().size();
    for (const auto& c : cases) {
        std::string printed;
        EXPECT_EQ(transfer(c.host, c.file, &printed), 1) << c.host << " " << c.file;
        EXPECT_NE(printed.find("ERROR: invalid update "), std::string::npos) << printed;
    }
    EXPECT_FALSE(exists("/mnt/run/pwned"));
    EXPECT_EQ(fileText(folder + "/earlier"), "kept");  // the folder was not even emptied
    EXPECT_EQ(stubCalls().size(), callsBefore);
}

}  // namespace
