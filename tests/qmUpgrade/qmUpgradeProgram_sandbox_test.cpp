// The real qmUpgrade.x in the sandbox on the simulated card of its own directory: usage,
// the OS version from the sandbox's own /root, programming and factory defaults through
// one card object, bit files it refuses, and a restart through the board with the
// machine's commands stubbed; beside a running qmMn, whose flash it cannot take; and
// update transfers from the tftp server on the sandbox's loopback, one at a time; the
// update's script run and stopped from a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exporterPeers.h"
#include "exporterRig.h"
#include "folderMover.h"
#include "forkedPeer.h"
#include "heldProcess.h"
#include "sandbox.h"
#include "simFlashCard.h"
#include "osAbstraction/uniqueFd.h"
#include "services/updateLock.h"
#include "services/updateScript.h"
#include "tempDir.h"
#include "tftpServer.h"
#include "updatePackages.h"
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
    // The program with its output in files, so that one that hangs is ended at the
    // deadline (status -1) instead of holding the test; the environment the test's, with
    // the folder first on the command path when one is named.
    run startBounded(const std::vector<std::string>& words, const std::string& commandsFirst = "") {
        std::vector<std::string> variables;
        for (char** v = environ; *v; ++v) {
            const std::string variable = *v;
            variables.push_back(variable.rfind("PATH=", 0) == 0 && !commandsFirst.empty()
                                    ? "PATH=" + commandsFirst + ":" + variable.substr(5)
                                    : variable);
        }
        std::vector<char*> env;
        for (std::string& v : variables) env.push_back(v.data());
        env.push_back(nullptr);
        const std::string outFile = dir.file("stdout.txt");
        const uniqueFd out(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const pid_t pid = launch(program, words, out.get(), dir.file("stderr.txt"), -1, env.data());
        const int status = awaitChildEnd(pid, 60000);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileText(outFile), fileText(dir.file("stderr.txt"))};
    }
    run start(const std::string& path, const std::vector<std::string>& words) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        // Standard error goes to a file, so that neither pipe can fill while the other is read.
        const std::string errFile = dir.file("stderr.txt");
        const pid_t pid = launch(path, words, ends[1], errFile);
        close(ends[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        close(ends[0]);
        const int status = awaitChildEnd(pid, 60000);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, fileText(errFile)};
    }
    // Starts the program with its standard output on the descriptor, its errors in the
    // file and the handed descriptor (if any) as its descriptor 3; its process id.
    pid_t launch(const std::string& path, const std::vector<std::string>& words, int out, const std::string& errFile,
                 int handed = -1, char* const* env = environ) {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (handed >= 0) posix_spawn_file_actions_adddup2(&actions, handed, 3);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), env), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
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
        {"a shorter field on a line (the run road's)", "OSVersion12.11\n", "OS Version: 12.11\n", ""},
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

// The bit file is taken whole before the exporter is stopped and the card prepared: a
// file swapped then (by the "killall" that stops the exporter, first on the command path
// here) for an empty one, a folder, a link to /dev/null or a FIFO changes nothing of what
// is programmed or verified, and the FIFO holds nothing up.
TEST_F(upgradeProgram, aBitFileSwappedWhileTheCardIsPreparedIsNotWhatReachesTheFlash) {
    const std::vector<uint8_t> image = randomBytes(300000, 23);
    const std::string file = dir.file("fpga.bit");
    const std::string quoted = "'" + file + "'";
    const struct {
        const char* name;
        std::string swap;
    } swaps[] = {
        {"emptied", ": > " + quoted},
        {"a folder", "rm -f " + quoted + " && mkdir " + quoted},
        {"a link to /dev/null", "ln -sf /dev/null " + quoted},
        {"a FIFO", "rm -f " + quoted + " && mkfifo " + quoted},
    };
    const std::string commands = dir.file("bin");
    std::filesystem::create_directory(commands);
    for (const auto& swap : swaps) {
        for (const std::string option : {"-p", "--verify_only"}) {
            SCOPED_TRACE(std::string(swap.name) + " " + option);
            std::filesystem::remove_all(file);
            std::filesystem::remove(dir.file("flash.bin"));  // a fresh, erased flash
            {
                std::ofstream out(file, std::ios::binary);
                out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            }
            std::ofstream(commands + "/killall") << "#!/bin/sh\n" << swap.swap << "\n";
            std::filesystem::permissions(commands + "/killall", std::filesystem::perms::owner_all);
            const run r = startBounded({option, file}, commands);
            ASSERT_FALSE(std::filesystem::is_regular_file(file) && std::filesystem::file_size(file) > 0)
                << "the file was swapped";
            if (option == "-p") {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("Wrote 300000 bytes\nVerifying FPGA ...\n300000 bytes OK\n  \n"
                                     "FPGA is up-to-date\n"),
                          std::string::npos)
                    << r.out;
                EXPECT_TRUE(flash(0, 300000) == image) << "the image is in flash";
            } else {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_NE(r.out.find("Verifying FPGA ...\n ERROR at index 0 "), std::string::npos) << r.out;
                EXPECT_EQ(r.err, "qmUpgrade: the FPGA image in flash does not match " + file + "\n");
            }
        }
    }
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

// With no board on the card's port, or one that answers nothing, the system still shuts
// down, but the tool says in one line that the board did not take the request, and fails.
// The board's own report of its silence is a whole line.
TEST_F(upgradeProgram, restartAndPowerOffThatNoBoardTookSayItAndFail) {
    const struct {
        const char* board;  // "interface.board"; on a pseudo-terminal a silent board program
        const char* option;
        const char* line;
    } cases[] = {
        {"none", "-r",
         "qmUpgrade: the interface board did not take the restart request; the unit will not restart by itself\n"},
        {"pty", "-s",
         "qmUpgrade: the interface board did not take the power-off request; the unit halts without powering off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        std::ofstream(dir.file("cardsim.cfg")) << "flash.image = flash.bin\nflash.id = 0x202015\ninterface.board = "
                                               << c.board << "\n";
        const size_t callsBeforeRun = stubCalls().size();
        const std::string outFile = dir.file("stdout.txt");
        const std::string errFile = dir.file("stderr.txt");
        const uniqueFd out(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const pid_t tool = launch(program, {c.option}, out.get(), errFile);
        std::unique_ptr<boardProcess> board;
        if (std::string(c.board) == "pty") {
            // The card model names its pseudo-terminal on a line of standard error.
            const std::string named = "card model: interface board port ";
            std::string pty;
            ASSERT_TRUE(waitFor(
                [&] {
                    const std::string err = fileText(errFile);
                    const size_t at = err.find(named);
                    const size_t end = at == std::string::npos ? at : err.find('\n', at);
                    if (end != std::string::npos) pty = err.substr(at + named.size(), end - at - named.size());
                    return !pty.empty();
                },
                20000))
                << fileText(errFile);
            board = std::make_unique<boardProcess>(pty, std::vector<std::string>{"--silent"});
        }
        const int status = awaitChildEnd(tool, 60000);
        if (board) {
            EXPECT_TRUE(waitFor([&] { return board->said().find("heard 0\n") != std::string::npos; }, 20000))
                << "the board listened";
            board.reset();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string err = fileText(errFile);
        EXPECT_EQ(err.substr(std::min(err.find("qmUpgrade:"), err.size())), c.line) << err;
        const std::vector<std::string> calls = stubCalls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(callsBeforeRun), calls.end()),
                  (std::vector<std::string>{"killall qmMn.x -9", "killall qmMn.x", "shutdown -h now"}));
        const std::string printed = fileText(outFile);
        const size_t report = printed.find("ERR #29004 in qmInterfaceBoard::getMsgToSend()");
        ASSERT_NE(report, std::string::npos) << printed;
        EXPECT_TRUE(std::regex_search(printed.substr(report),
                                      std::regex("^[^\n]*: IFB: 4 failures to rx response 1 for msg 0\n")))
            << printed;
    }
}

// The update transfers: the tftp client of the first one waits for a file of the test, so
// that the test knows the first transfer is under way (it writes its process id when it
// starts waiting); the clients of later transfers fetch at once.
class upgradeTransfer : public upgradeProgram {
protected:
    void SetUp() override {
        upgradeProgram::SetUp();
        ASSERT_TRUE(server.running());
        server.serve("big.tgz", packageText({"the big package"}));
        server.serve("small.tgz", packageText({"the small package"}));
        tftpServer::runBeforeClient("if mkdir " + dir.file("held") + " 2>/dev/null; then\necho $$ >" + waiting +
                                    ".new && mv " + waiting + ".new " + waiting + "\n" +
                                    tftpServer::waitForFile(go) + "fi");
    }
    static std::string packageText(const std::vector<std::string>& lines) {
        const byteString bytes = packageWithScript(lines);
        return std::string(bytes.begin(), bytes.end());
    }
    // The first transfer, its client waiting, handed the descriptor if any; its process id.
    pid_t startHeldTransfer(int handed = -1) {
        const uniqueFd out(open("/dev/null", O_WRONLY | O_CLOEXEC));
        const pid_t pid = launch(program, {"-t", "127.0.0.1", "big.tgz"}, out.get(), dir.file("held.err"), handed);
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(waiting); }, 20000)) << fileText(dir.file("held.err"));
        return pid;
    }
    tftpServer server;
    const std::string waiting = dir.file("waiting");
    const std::string go = dir.file("go");
    const std::string folder = "/mnt/run/update";
};

// A second transfer while one runs would empty the folder under the first and mix the
// two packages: it is refused in one line, and the first unpacks its package alone.
TEST_F(upgradeTransfer, aSecondTransferWhileOneRunsIsRefused) {
    const pid_t first = startHeldTransfer();
    const run second = start({"-t", "127.0.0.1", "small.tgz"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "ERROR: another update transfer is running\n");
    EXPECT_EQ(second.out, "");
    std::ofstream{go};
    const int status = awaitChildEnd(first, 60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << fileText(dir.file("held.err"));
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"big.tgz", "getUpdate.tftp", "update.sh", "data"}));
    EXPECT_NE(fileText(folder + "/update.sh").find("the big package"), std::string::npos);
}

// A transfer killed while its client runs holds nothing: the next one runs, and removes
// the staging folder an interrupted unpacking left in the run directory.
TEST_F(upgradeTransfer, aKilledTransferHoldsNoLockAndLeftoversAreRemoved) {
    const pid_t first = startHeldTransfer();
    const pid_t heldClient = std::stoi(fileText(waiting));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    awaitChildEnd(first, 60000);
    const std::string leftover = "/mnt/run/.update.Ab12Z9";
    ASSERT_TRUE(std::filesystem::create_directories(leftover + "/data"));
    std::ofstream(leftover + "/data/qmMn.x") << std::string(1 << 20, 'x');

    const run second = start({"-t", "127.0.0.1", "small.tgz"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(fileText(folder + "/update.sh").find("the small package"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    kill(heldClient, SIGKILL);  // the killed transfer's client, still waiting
}

// A holder of the lock for a whole update (the menu, which runs the package's script after
// the transfer) hands it to the tool as descriptor 3: the transfer runs under it, one not
// handed it is refused meanwhile, the tftp client holds none of it, and it is the
// holder's still after the tool has ended.
TEST_F(upgradeTransfer, aTransferHandedTheLockRunsUnderItAndItsClientHoldsNone) {
    std::string refusal;
    uniqueFd lock = takeUpdateLock(folder, refusal);
    ASSERT_TRUE(lock.valid()) << refusal;
    const pid_t first = startHeldTransfer(lock.get());
    struct stat lockFile {};
    ASSERT_EQ(stat("/mnt/run/.update.lock", &lockFile), 0);
    const std::string clientFds = "/proc/" + fileText(waiting).substr(0, fileText(waiting).find('\n')) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(clientFds)) {
        struct stat held {};
        if (stat(e.path().c_str(), &held) == 0) {
            EXPECT_NE(held.st_ino, lockFile.st_ino) << e.path();
        }
    }
    const run second = start({"-t", "127.0.0.1", "small.tgz"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "ERROR: another update transfer is running\n");
    std::ofstream{go};
    const int status = awaitChildEnd(first, 60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << fileText(dir.file("held.err"));
    EXPECT_NE(fileText(folder + "/update.sh").find("the big package"), std::string::npos);
    EXPECT_EQ(start({"-t", "127.0.0.1", "small.tgz"}).status, 1);
    lock.reset();
    EXPECT_EQ(start({"-t", "127.0.0.1", "small.tgz"}).status, 0);
}

// A folder moved out of the update folder while the transfer empties it leads the
// removal nowhere else: the folder it went to keeps its own files, and the update lands.
TEST_F(upgradeTransfer, aFolderMovedAwayWhileTheUpdateFolderIsEmptiedLeavesItsNewPlaceAlone) {
    std::ofstream{go};  // the client fetches at once
    const std::string moving = folder + "/d";
    const std::string outside = "/mnt/outside";
    for (const std::string& made : {folder, moving, outside, outside + "/own"}) std::filesystem::create_directories(made);
    std::set<std::string> outsideNames{"d", "own"};
    for (int i = 0; i < 20; ++i) {
        std::ofstream(outside + "/" + std::to_string(i)) << "kept";
        outsideNames.insert(std::to_string(i));
    }
    std::ofstream(outside + "/own/kept") << "kept";
    {
        const uniqueFd at(open(moving.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(close(openat(at.get(), std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    }
    folderMover mover(moving, outside + "/d");
    ASSERT_TRUE(mover.watching());

    const run transfer = start({"-t", "127.0.0.1", "small.tgz"});
    EXPECT_EQ(transfer.status, 0) << transfer.err;
    EXPECT_TRUE(mover.moved());
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(outside)) names.insert(e.path().filename());
    EXPECT_EQ(names, outsideNames);
    EXPECT_EQ(fileText(outside + "/own/kept"), "kept");
    EXPECT_NE(fileText(folder + "/update.sh").find("the small package"), std::string::npos);
    std::filesystem::remove_all(outside);
}

// The update's script run from a shell holds the update for as long as it runs; a SIGTERM
// to the tool stops it: the script, which takes SIGTERM, ends, and its child, which
// ignores it, is killed once the grace is over; the tool, which took the lock itself,
// holds it until that last process of the session has ended, and says it had to kill.
TEST_F(upgradeProgram, theUpdatesScriptStoppedFromAShellHoldsTheUpdateUntilItsLastProcessEnds) {
    const std::string folder = "/mnt/run/update";
    const std::string scriptPid = dir.file("script.pid");
    const std::string childPid = dir.file("child.pid");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The child ignores SIGTERM from its start; the pids are written whole before the
    // script says it waits.
    std::ofstream(folder + "/update.sh") << "#!/bin/sh\ntrap '' TERM\nsleep 120 &\necho $! >" << childPid
                                         << "\ntrap - TERM\necho $$ >" << scriptPid << ".part && mv " << scriptPid
                                         << ".part " << scriptPid << "\nwait\n";
    chmod((folder + "/update.sh").c_str(), 0755);
    const uniqueFd out(open(dir.file("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const pid_t tool = launch(program, {"--run_update"}, out.get(), dir.file("run.err"));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(scriptPid); }, 20000)) << fileText(dir.file("run.err"));
    const heldProcess script(std::stoi(fileText(scriptPid)));
    const heldProcess child(std::stoi(fileText(childPid)));
    ASSERT_TRUE(script.valid() && child.valid());
    const auto lockFree = [&] {
        std::string refusal;
        return takeUpdateLock(folder, refusal).valid();
    };
    EXPECT_FALSE(lockFree()) << "the running script holds the update";

    ASSERT_EQ(kill(tool, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return script.ended(); }, 20000)) << "the stop's SIGTERM";
    // A free lock seen while the child still runs after the look is a lock that went
    // before the session's last process.
    bool freedBeforeTheEnd = false;
    EXPECT_TRUE(waitFor(
        [&] {
            const bool free = lockFree();
            const bool runs = !child.ended();
            freedBeforeTheEnd = freedBeforeTheEnd || (free && runs);
            return !runs;
        },
        20000))
        << "the child still runs";
    EXPECT_FALSE(freedBeforeTheEnd) << "the update's lock went while the child ran";
    const int status = awaitChildEnd(tool, 60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == updateKilledStatus) << status;
    EXPECT_TRUE(lockFree());
    EXPECT_EQ(fileText(dir.file("run.err")), "");
}

}  // namespace
