// The real qmUpgrade.x in the sandbox on the simulated card of its own directory: usage,
// the OS version from the sandbox's own /root, programming and factory defaults through
// one card object, bit files it refuses, and a restart through the board with the
// machine's commands stubbed; and beside a running qmMn, whose flash it cannot take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "exporterRig.h"
#include "forkedPeer.h"
#include "sandbox.h"
#include "simFlashCard.h"
#include "tempDir.h"
#include "workingDir.h"

extern char** environ;

namespace {

constexpr uint32_t imageEnd = 0xC0000;
constexpr uint32_t flashBytes = 0x200000;  // the 2 MB part

struct run {
    int status;
    std::string out;
    std::string err;
};

// The program copied beside its card model's configuration: a 2 MB flash kept in a file
// and the board inside the program. The flash is busy a millisecond per sector erased and
// 10 us per page programmed: the tool still waits on a busy chip, for less time.
class upgradeProgram : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        std::filesystem::copy_file(QM_UPGRADE_PROGRAM, program);
        std::ofstream(dir.file("cardsim.cfg")) << "flash.image = flash.bin\nflash.id = 0x202015\n"
                                                  "flash.eraseUs = 1000\nflash.programUs = 10\n"
                                                  "interface.board = internal\n";
        callsBefore = stubCalls().size();
    }
    // The stub commands run since the test began.
    std::vector<std::string> newCalls() const {
        const std::vector<std::string> all = stubCalls();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(callsBefore), all.end());
    }
    run start(const std::vector<std::string>& words) { return start(program, words); }
    run start(const std::string& path, const std::vector<std::string>& words) {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        // Standard error goes to a file, so that neither pipe can fill while the other is read.
        const std::string errFile = dir.file("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        close(ends[0]);
        const int status = awaitChildEnd(pid, 60000);
        std::ifstream errIn(errFile);
        const std::string err((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
    }
    std::vector<uint8_t> flash(uint32_t from, uint32_t count) {
        std::ifstream in(dir.file("flash.bin"), std::ios::binary);
        std::vector<uint8_t> bytes(count);
        in.seekg(from);
        in.read(reinterpret_cast<char*>(bytes.data()), count);
        return bytes;
    }

    tempDir dir;
    size_t callsBefore = 0;
    const std::string program = dir.file("qmUpgrade.x");
};

TEST_F(upgradeProgram, usageAnd255WithoutAWordOrWithAnUnknownOne) {
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"--frobnicate"}, {"-t", "127.0.0.1"}}) {
        const run r = start(words);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.rfind("Usage: qmUpgrade [OPTION]\n", 0), 0u) << r.out;
    }
}

TEST_F(upgradeProgram, theOsVersionComesFromTheSandboxesOwnRoot) {
    ASSERT_EQ(mount("qm-root", "/root", "tmpfs", 0, nullptr), 0);
    const struct {
        const char* what;
        std::string contents;  // empty: no file
        const char* printed;
        const char* error;  // one line on standard error, status 1
    } cases[] = {
        {"missing", "", "",
         "ERROR: Unable to open OSVersion.txt (/root/OSVersion.txt: No such file or directory)\n"},
        {"short", "OSVER=1", "OS Version: N/A\n", "ERROR: no version field in /root/OSVersion.txt\n"},
        {"field only", "OSVersionV2.7.13", "OS Version: V2.7.13\n", ""},
        {"1 MB", "OSVersionV3.1.04 built\n" + std::string(1 << 20, '#'), "OS Version: V3.1.04\n", ""},
    };
    for (const auto& c : cases) {
        unlink("/root/OSVersion.txt");
        if (!c.contents.empty()) std::ofstream("/root/OSVersion.txt") << c.contents;
        const run r = start({"-v"});
        EXPECT_EQ(r.status, *c.error ? 1 : 0) << c.what;
        EXPECT_EQ(r.out, c.printed) << c.what;
        EXPECT_EQ(r.err, c.error) << c.what;
    }
}

TEST_F(upgradeProgram, programsThenErasesTheConfigurationWithOneCard) {
    const std::vector<uint8_t> image = randomBytes(300000, 21);
    {
        std::ofstream out(dir.file("fpga.bit"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const run programmed = start({"-p", dir.file("fpga.bit")});
    EXPECT_EQ(programmed.status, 0) << programmed.out;
    EXPECT_NE(programmed.out.find("Programming FPGA\nFlash ID: 00202015\nWrote 300000 bytes\n"), std::string::npos)
        << programmed.out;
    EXPECT_EQ(flash(0, 300000), image);

    // Verify and erase in one run: the second action finds the card (and its flash file)
    // still its own.
    const run erased = start({"--verify_only", dir.file("fpga.bit"), "-d"});
    EXPECT_EQ(erased.status, 0) << erased.out;
    EXPECT_NE(erased.out.find("300000 bytes OK"), std::string::npos) << erased.out;
    EXPECT_NE(erased.out.find(" reset complete    \n"), std::string::npos) << erased.out;
    EXPECT_EQ(flash(imageEnd, flashBytes - imageEnd), std::vector<uint8_t>(flashBytes - imageEnd, 0xFF));
    EXPECT_EQ(flash(0, 300000), image);
    EXPECT_EQ(newCalls(), std::vector<std::string>(3, "killall qmMn.x -9"));
    EXPECT_EQ(erased.out.find("ERROR"), std::string::npos) << erased.out;
}

// Nothing but a regular file of 1 to 786,432 bytes is an image: the tool says why in one
// line on standard error and stops nothing, opens no card and touches no flash.
TEST_F(upgradeProgram, refusesAnyBitFileButARegularOneOfOneTo786432Bytes) {
    std::ofstream(dir.file("empty.bit")).close();
    std::filesystem::create_directory(dir.file("folder"));
    std::ofstream(dir.file("big.bit")) << std::string(imageEnd + 1, 'x');
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {dir.file("empty.bit"), "ERROR: bit file (" + dir.file("empty.bit") + ") must hold 1 to 786432 bytes, not 0.\n"},
        {"/dev/null", "ERROR: bit file (/dev/null) is not a regular file.\n"},
        {dir.file("folder"), "ERROR: bit file (" + dir.file("folder") + ") is not a regular file.\n"},
        {dir.file("missing.bit"),
         "ERROR: unable to open bit file (" + dir.file("missing.bit") + ": No such file or directory).\n"},
        {dir.file("big.bit"),
         "ERROR: bit file (" + dir.file("big.bit") + ") must hold 1 to 786432 bytes, not 786433.\n"},
    };
    for (const auto& [option, status] : {std::pair<std::string, int>{"--verify_only", 1}, {"-p", 255}}) {
        for (const auto& c : cases) {
            const run r = start({option, c.file});
            EXPECT_EQ(r.status, status) << option << " " << c.file;
            EXPECT_EQ(r.err, c.error) << option << " " << c.file;
            EXPECT_EQ(r.out, "") << option << " " << c.file;
        }
    }
    EXPECT_TRUE(newCalls().empty()) << "the exporter is not stopped for a refused file";
    EXPECT_FALSE(std::filesystem::exists(dir.file("flash.bin"))) << "no card was opened";
}

// Beside a running qmMn that holds the card's flash: the tool's card does not open, so
// factory defaults fail with one line of the tool's own and leave the exporter's flash as
// it was. (The sandbox's killall is a stub, so the exporter is not stopped first, and the
// card model waits for no release of the image.)
TEST_F(upgradeProgram, besideARunningExporterFactoryDefaultsFailAndChangeNothing) {
    exporterRun exporter("flash.releaseMs = 0\n");
    exporter.start({"-fg"});
    ASSERT_TRUE(exporter.inLoop()) << exporter.err();
    const auto configurationStored = [] {
        const std::string image = fileText(runDir + "/flash.bin");
        return image.size() > imageEnd && image.find_first_not_of('\xFF', imageEnd) != std::string::npos;
    };
    ASSERT_TRUE(waitFor(configurationStored, 20000)) << "the exporter stores its configuration";
    const std::string tool = runDir + "/qmUpgrade.x";
    std::filesystem::copy_file(QM_UPGRADE_PROGRAM, tool);
    const run r = start(tool, {"-d"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("reset complete"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("card model: flash image /mnt/run/flash.bin cannot be used (another process holds it)"),
              std::string::npos)
        << r.err;
    const size_t toolLine = r.err.find("qmUpgrade:");
    ASSERT_NE(toolLine, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(toolLine), "qmUpgrade: the card cannot be opened\n") << r.err;
    EXPECT_TRUE(exporter.running());
    EXPECT_TRUE(configurationStored()) << "nothing erased it";
}

TEST_F(upgradeProgram, restartKillsTheCoreAndShutsTheSystemDown) {
    const run r = start({"-r"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("shutdown command with restart"), std::string::npos) << r.out;
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"killall qmMn.x -9", "killall qmMn.x", "shutdown -h now"}));
}

}  // namespace
