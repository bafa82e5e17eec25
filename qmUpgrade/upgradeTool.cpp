// The maintenance tool's command line and its card and board actions.
#include "qmUpgrade/upgradeTool.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoard.h"
#include "osAbstraction/systemActions.h"
#include "qmUpgrade/bitFile.h"
#include "qmUpgrade/failureLine.h"
#include "qmUpgrade/fpgaImage.h"
#include "qmUpgrade/updateScriptRun.h"
#include "qmUpgrade/updateTransfer.h"
#include "services/clock.h"

namespace {

// Turns the command line into maintenance actions, carried out one after another in the order
// given. A table maps each option word to an action and to the number of words it takes. The
// actions that need the card go through one preparation step, which kills qmMn.x, opens the card
// once and keeps it for later options of the same run. Failures of most actions are gathered into
// the exit status while the loop goes on; programming and the update script end the run with their
// own status.
enum class action { reboot, shutdown, version, program, verifyOnly, defaults, transfer, runUpdate };

// One row of the command line's table; arguments is the number of words that must follow the
// option and are skipped with it.
struct option {
    const char* shortForm;  // null: no short form
    const char* longForm;
    int arguments;
    action what;
};

constexpr option options[] = {
    {"-r", "--reboot", 0, action::reboot},   {"-s", "--shutdown", 0, action::shutdown},
    {"-v", "--version", 0, action::version}, {"-p", "--program", 1, action::program},
    {nullptr, "--verify_only", 1, action::verifyOnly}, {"-d", "--default", 0, action::defaults},
    {"-t", "--transfer", 2, action::transfer},       {nullptr, "--run_update", 0, action::runUpdate},
};

const option* findOption(const char* word) {
    for (const option& o : options) {
        // The short form may be null, which strcmp must not be given, so it is tested first. Words
        // match whole: "--ver" finds nothing.
        if ((o.shortForm && std::strcmp(word, o.shortForm) == 0) || std::strcmp(word, o.longForm) == 0) return &o;
    }
    return nullptr;
}

// Besides a wrong command line, this is also what a failed programming run returns.
constexpr int usageStatus = 255;
constexpr int programRounds = 5;
constexpr size_t maxFileName = 255;
constexpr int versionRounds = 50;

const std::vector<std::string> killCore{"killall", "qmMn.x", "-9"};

}  // namespace

upgradeTool::upgradeTool(interfaceBoard& board, cardMaker makeCard, upgradeSettings settings)
    : board_(board), makeCard_(std::move(makeCard)), settings_(std::move(settings)) {}

upgradeTool::~upgradeTool() = default;

// Returns the started card, or null after a printed line. The object belongs to this class, so
// callers must not free it.
exporterPciInterface* upgradeTool::prepareCard(bool quiet) {
    if (quiet) {
        systemActions::commandSetup setup;
        setup.discardOutput = true;
        machine().runCommandWith(killCore, setup);
    } else {
        machine().runCommand(killCore);
    }
    // One card object serves the whole run: the card is opened and started once.
    if (!card_) {
        card_ = makeCard_();
        board_.ifbInit({nullptr, card_.get()}, nullptr, &trace_);
        // The outcome is remembered with the card: after a failed start, later options of the run
        // get null again without a second attempt.
        cardStarted_ = card_->initializeFpga() == 0;
    }
    if (!cardStarted_) {
        printFailure("qmUpgrade: the card cannot be opened");
        return nullptr;
    }
    board_.ifbSetTempWatchdogDisable(true);
    // The board is driven by repeated service calls with a pause between them, so it gets a fixed
    // number of passes before the caller uses the card.
    for (int pass = 0; pass < preparationPasses; ++pass) {
        board_.ifbService();
        activeClock().sleepUs(boardStepUs);
    }
    return card_.get();
}

// Returns whether the board took the request; the system is halted either way. The request is made
// once, and the service calls in the loop then carry it on, about one a second.
bool upgradeTool::shutdownViaBoard(bool powerOff) {
    machine().runCommand({"killall", "qmMn.x"});
    board_.ifbRequestShutdown(true, powerOff);
    const time_t start = activeClock().monotonic().tv_sec;
    bool taken = false;
    for (bool waiting = true; waiting;) {
        const time_t now = activeClock().monotonic().tv_sec;
        board_.ifbService();
        // Whole seconds are compared, and strictly: with a limit of 3 and a start at 10, the pass
        // at 14 is the first to go on, so the board never gets less than the limit.
        if (now - start > shutdownAfterSeconds) {
            waiting = false;
            taken = board_.shutdownTaken();
            // Said before the system goes down, while it can still be read.
            if (!taken) {
                printFailure("qmUpgrade: the interface board did not take the %s",
                             powerOff ? "power-off request; the unit halts without powering off"
                                      : "restart request; the unit will not restart by itself");
            }
            machine().runCommand({"shutdown", "-h", "now"});
        }
        activeClock().sleepUs(1000 * 1000);
    }
    return taken;
}

// Version 0 means not known yet. A version already there costs no pass; otherwise the board is
// serviced up to versionRounds times.
bool upgradeTool::waitBoardVersion() {
    for (int round = 0; round < versionRounds && board_.ifbGetVersion() == 0; ++round) {
        board_.ifbService();
        activeClock().sleepUs(boardStepUs);
    }
    // Asked again because the last service call of the loop may have brought the version just as
    // the rounds ran out.
    const bool known = board_.ifbGetVersion() != 0;
    if (!known && traceOn(&trace_, 1)) std::printf("Failed to retrieve version from interface board!\n");
    return known;
}

int upgradeTool::programImage(const char* file) {
    // Taken whole before the exporter is stopped: a refused file stops nothing, and what
    // happens to the name meanwhile cannot reach the flash.
    const std::optional<std::vector<uint8_t>> image = loadBitFile(file);
    if (!image) return usageStatus;
    exporterPciInterface* card = prepareCard(true);
    if (!card) return usageStatus;
    // Each round first verifies, so it judges what the round before it wrote. An image already in
    // flash is never written again, and a first write that succeeds is confirmed at the start of
    // the second round.
    for (int round = 0; round < programRounds; ++round) {
        if (verifyFpgaImage(card, *image)) {
            std::printf("FPGA is up-to-date\n");
            return 0;
        }
        std::printf("Programming FPGA\n");
        std::printf("Flash ID: %08X\n", card->readSerialFlashId());
        // The area's protection is lifted only around the write and set again before the next
        // verification, so no return from this function leaves it lifted.
        card->setFpgaAreaProtect(0);
        programFpgaImage(card, *image);
        card->setFpgaAreaProtect(1);
    }
    // The fifth write has no further round to check it, so it is verified here.
    if (verifyFpgaImage(card, *image)) return 0;
    printFailure("qmUpgrade: the FPGA image in flash does not match %s after %d rounds", file, programRounds);
    return usageStatus;
}

// Reads the flash and compares, without writing. As the file is loaded first, an unusable one
// returns before qmMn.x is killed.
bool upgradeTool::verifyOnly(const char* file) {
    const std::optional<std::vector<uint8_t>> image = loadBitFile(file);
    if (!image) return false;
    exporterPciInterface* card = prepareCard(true);
    if (!card) return false;
    std::printf("Serial Flash ID:  %08X\n", card->readSerialFlashId());
    std::printf("Verifying FPGA flash image against file: %s\n", file);
    if (verifyFpgaImage(card, *image)) return true;
    printFailure("qmUpgrade: the FPGA image in flash does not match %s", file);
    return false;
}

bool upgradeTool::resetToDefaults() {
    exporterPciInterface* card = prepareCard(true);
    if (!card) return false;
    std::printf("Reset configuration\n");
    std::printf("to factory defaults\n");
    if (resetConfigArea(card) != 0) {
        printFailure("ERROR: configuration area not reset");
        return false;
    }
    std::printf(" reset complete    \n");
    return true;
}

int upgradeTool::run(int argc, const char* const* argv) {
    if (argc < 2) {
        printUpgradeUsage();
        return usageStatus;
    }
    int status = 0;
    // Options are looked up one at a time as they are reached, so those before an unknown word
    // have already been carried out when the usage is printed.
    for (int i = 1; i < argc; ++i) {
        const option* o = findOption(argv[i]);
        // The last argument must lie inside argv: "-t host file" has argc 4 and 1 + 2 = 3 passes,
        // while "-t host" has argc 3 and is refused.
        if (!o || i + o->arguments >= argc) {
            printUpgradeUsage();
            return usageStatus;
        }
        const char* first = o->arguments > 0 ? argv[i + 1] : nullptr;
        // first cannot be null here, since both actions take one argument in the table; 255
        // characters still pass.
        if ((o->what == action::program || o->what == action::verifyOnly) && std::strlen(first) > maxFileName) {
            printFailure("ERROR: bit file name longer than %zu characters", maxFileName);
            return usageStatus;
        }
        switch (o->what) {
            case action::reboot:
            case action::shutdown:
                // The system goes down even when the card (and the board behind it)
                // cannot be reached.
                if (!prepareCard(false)) status = 1;
                if (!shutdownViaBoard(o->what == action::shutdown)) status = 1;
                break;
            case action::version:
                if (!printOsVersion(settings_.osVersionFile)) status = 1;
                break;
            case action::program:
                // Ends the run: words after the file name are not looked at, and an earlier
                // option's failure does not show in the status.
                return programImage(first);
            case action::verifyOnly:
                if (!verifyOnly(first)) status = 1;
                break;
            case action::defaults:
                if (!resetToDefaults()) status = 1;
                break;
            case action::transfer:
                if (transferUpdate(first, argv[i + 2], settings_.updateFolder, settings_.packageLimits) != 0) status = 1;
                break;
            case action::runUpdate:
                return runUpdateScript(settings_.updateFolder);
        }
        // Steps over the option's own words, and the loop adds one more: after "-t host file" at
        // 1, i becomes 3 and the next option is read at 4.
        i += o->arguments;
    }
    return status;
}
