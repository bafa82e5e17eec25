// A run whose disk is full: qmMn streams with its error log on a disk that takes nothing
// and says so once on its console, with the reason, and again when the console's output
// is pointed at its FIFO; the test exciter's decoded programme on a disk that fills while
// the exporter streams is the exciter's own output fault, said once, with no fault of the
// stream counted for it and a WAV header that counts the frames the file holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "fullDisk.h"
#include "outputText.h"
#include "sandbox.h"
#include "testExciter.h"
#include "textPatterns.h"
#include "wavHeaderSizes.h"
#include "workingDir.h"

namespace {

TEST(fullDiskRun, qmMnSaysItsErrorLogCannotBeWrittenOnItsConsole) {
    QM_REQUIRE_SANDBOX();
    const std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    ASSERT_TRUE(exciter);
    exporterRun run;
    run.errorLogOn("/dev/full");
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.out();
    const std::string said = "error log /dev/full: No space left on device";
    // Standard output until the start-up points it at /dev/null.
    EXPECT_EQ(occurrences(run.out(), said + "\n"), 1u) << run.out();

    consoleLine console;
    ASSERT_TRUE(console.open_());
    const std::string reply = console.ask("stdout");
    patternMatch m;
    EXPECT_TRUE(searchPattern(reply, "error log /dev/full: No space left on device, [1-9]\\d* lines lost\n", &m))
        << reply;
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

// The test exciter as a process, its output in a file.
struct exciterProcess {
    explicit exciterProcess(const std::vector<std::string>& args) {
        pid = fork();
        if (pid != 0) return;
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<std::string> all = {std::string(QM_TEST_BIN_DIR) + "/links_testExciter_helper"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(121);
    }
    ~exciterProcess() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            awaitChildEnd(pid);
        }
    }
    std::string output() const { return fileText(outPath); }
    int stop() {
        kill(pid, SIGTERM);
        ended = true;
        const int status = awaitChildEnd(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string outPath = "/mnt/exciter-out.txt";
    pid_t pid = -1;
    bool ended = false;
};

TEST(fullDiskRun, theExcitersWavFileOnAFullDiskIsItsOwnOutputFault) {
    QM_REQUIRE_SANDBOX();
    fullDisk disk(16 * 4096);  // a third of a second of the decoded programme
    ASSERT_TRUE(disk.mounted());
    const std::string wav = disk.file("decoded.wav");
    // The real encoder, so that the exciter decodes the programme as it would go on air.
    exporterRun run("", std::string(QM_TEST_BIN_DIR) + "/../qmMn.x");
    exciterProcess exciter({"-a", "127.0.0.1", "-p", "9000", "-o", wav});
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    ASSERT_TRUE(waitFor([&] { return contains(exciter.output(), " output fault: "); }, 60000)) << exciter.output();
    EXPECT_EQ(exciter.stop(), 0);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);

    const std::string out = exciter.output();
    EXPECT_EQ(occurrences(out, " output fault: "), 1u) << out;
    EXPECT_TRUE(contains(out, "No space left on device")) << out;
    EXPECT_EQ(occurrences(out, " audio fault: "), 0u) << out;
    patternMatch m;
    ASSERT_TRUE(searchPattern(out, "audio faults (\\d+)\n", &m)) << out;
    EXPECT_EQ(m[1], "0");
    ASSERT_TRUE(searchPattern(out, "decoded frames [1-9]\\d* unclean \\d+  written (\\d+)  output faults 1\n", &m))
        << out;
    const uint64_t written = std::stoull(m[1]);
    EXPECT_GT(written, 0u);

    const wavHeaderSizes sizes = wavHeaderSizesOf(wav);
    ASSERT_TRUE(sizes.dataFound);
    EXPECT_EQ(sizes.riffSaid, sizes.riffHeld);
    EXPECT_EQ(sizes.dataSaid, sizes.dataHeld);
    EXPECT_EQ(sizes.dataSaid, written * 4);
}

}  // namespace
