// One running unit for the process checks that leave it running: the built qmMn.x,
// started once as the run command starts it (in the foreground with its console, without
// the capabilities to set the clock or to reboot), in MA1, with the built qmCU.x beside it
// in the run directory as a second terminal reaches it, the simulated interface board as a
// process of its own on the card's pseudo-terminal, and an exciter on loopback. Its
// file gives it no antenna latitude and a longitude that the time keeper cannot read, so
// its antenna position is unset. The station message is set as soon as it runs, so that
// its way to the air passes while other checks run. Each check leaves the settings the
// others read as it found them, and counts what it reads from where it began.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "heardByExciter.h"
#include "cardCounter.h"
#include "osAbstraction/uniqueFd.h"

constexpr uint16_t psdPortNumber = 11000;  // the configuration's default
constexpr uint8_t rccSource = 8;
constexpr uint8_t easSource = 9;
constexpr uint32_t smxStatusId = 0x02020001;
constexpr uint32_t sisGetStationInfoId = 0x03020001;
extern const std::string stationMessageSet;

struct runningUnit {
    runningUnit();
    heardByExciter exciter;
    exporterRun run;
    std::string boardPort;  // the card's pseudo-terminal for the board
    std::unique_ptr<boardProcess> board;
    std::unique_ptr<consoleLine> console;
    controlUnitResult stationMessageSetting;
    int64_t stationMessageSetUs = 0;
};

// The unit, once the program's environment has started it.
runningUnit& unit();

// What a counter of the console's status text, by its label, grew by from one status text
// to a later one; -1 when the later one does not show it.
int counterGrowth(const std::string& before, const std::string& after, const std::string& label);
// Prints the blocks the exciter received in each second (of what, after the words): a
// figure of the stream's pace, which a busy machine as well as qmMn can lower.
void printBlocksPerSecond(const std::vector<int>& blocks, const std::string& what);
// What a check's span leaves late or lost, as the exciter and the card see it: from its
// start the exciter checks each timing message's release against the card's counter and the
// card's losses are noted; at its end every capture the card lost meanwhile and every timing
// message that reached the exciter late must be told in qmMn's error log, and none may have
// come early. What was seen is printed.
class latenessTold {
public:
    explicit latenessTold(runningUnit& u);
    void expectAllTold(const std::string& what);

private:
    runningUnit& u_;
    const size_t logBefore_;
    cardLosses before_;
};
// How long the unit may take to show what a check waits for (blocks, a status, a line of its
// log or console): a safety net beyond a correct unit's on a starved machine.
constexpr int unitDeadlineMs = 120000;
// One datagram from the socket; false when it was not sent whole.
bool sendDatagram(const uniqueFd& from, const sockaddr_in& to, const std::vector<uint8_t>& bytes);
// A request of the message id from the source (RCC or EAS), as a sender on the PSD port
// makes it.
std::vector<uint8_t> coreRequest(uint8_t source, uint32_t clMsg);
std::vector<uint8_t> rccRequest(uint32_t clMsg);
