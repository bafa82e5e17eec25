// The maintenance tool's actions, taken from its command line word by word: restart or
// power down through the interface board, the operating system's version, the FPGA
// image, factory defaults and the software update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "osAbstraction/traceLevel.h"
#include "qmUpgrade/updatePackage.h"

class exporterPciInterface;
class interfaceBoard;

struct upgradeSettings {
    std::string osVersionFile = "/root/OSVersion.txt";
    std::string updateFolder = "/mnt/run/update";
    updatePackageLimits packageLimits;
};

class upgradeTool {
public:
    using cardMaker = std::function<std::unique_ptr<exporterPciInterface>()>;

    // The board is served a step apart: before a card action for preparationPasses steps,
    // so that it has taken the watchdog's disabling.
    static constexpr int64_t boardStepUs = 100 * 1000;
    static constexpr int preparationPasses = 10;
    // shutdownViaBoard runs "shutdown -h now" once more than this many whole seconds have
    // passed.
    static constexpr int shutdownAfterSeconds = 5;

    // The board object is the process's; the card is made at the first card action and
    // serves every later one.
    upgradeTool(interfaceBoard& board, cardMaker makeCard, upgradeSettings settings = {});
    ~upgradeTool();
    upgradeTool(const upgradeTool&) = delete;
    upgradeTool& operator=(const upgradeTool&) = delete;

    // Runs the words after the program's name; the exit status: 255 after the usage (no
    // word, an unknown word or a missing argument) and for "-p" whose image does not
    // verify, the update script's for "--run_update" (which, like "-p", ends the run), 1
    // when another action failed, else 0. Each failure is one line on standard error.
    int run(int argc, const char* const* argv);

    // Kills the core process, asks the board to restart or power off and serves it until
    // "shutdown -h now" has run, more than shutdownAfterSeconds later. False, with a line
    // saying so before the shutdown, when the board did not take the request (it was not
    // sent, or the board answered nothing).
    bool shutdownViaBoard(bool powerOff);
    // Serves the board every 100 ms until it has told its version, at most 50 rounds.
    bool waitBoardVersion();
    exporterPciInterface* card() const { return card_.get(); }

private:
    // Stops the core process, then readies the card and the board for this tool (the
    // card and the board link are started at the first action only). Null, with the
    // failure line, when the card cannot be opened and started.
    exporterPciInterface* prepareCard(bool quiet);
    int programImage(const char* file);
    // False when the file is refused (see loadBitFile) or the flash does not hold
    // its image (or cannot be compared).
    bool verifyOnly(const char* file);
    bool resetToDefaults();

    interfaceBoard& board_;
    cardMaker makeCard_;
    upgradeSettings settings_;
    std::unique_ptr<exporterPciInterface> card_;
    bool cardStarted_ = false;
    traceLevel trace_{-1};
};

void printUpgradeUsage();
// Prints "OS Version: " with the version field of the file (7 characters at offset 9);
// false, with a line on standard error, when the file cannot be opened or holds no field.
bool printOsVersion(const std::string& path);
