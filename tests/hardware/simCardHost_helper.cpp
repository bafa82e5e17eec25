// A program with a simulated card platform, as the exporter will have one: it opens the
// card through the kit, starts digital capture and runs until its standard input closes.
// Copied beside a "cardsim.cfg" by the tests that start it.
#include <unistd.h>

#include <cstdio>

#include "hardware/cardRegisters.h"
#include "hardware/pciKit.h"

int main() {
    pciKit::driver& kit = activePciKit();
    if (kit.driverOpen() != pciKit::statusSuccess) return 1;
    pciKit::pciScanResult scan;
    if (kit.pciScanDevices(0x10EE, 0x1008, scan) != pciKit::statusSuccess || scan.count == 0) {
        std::printf("no card\n");
        return 1;
    }
    pciKit::pciDeviceInfo info;
    info.slot = scan.matches[0].slot;
    pciKit::device* card = nullptr;
    if (kit.pciGetDeviceInfo(info) != pciKit::statusSuccess ||
        kit.pciDeviceOpen(info, nullptr, card) != pciKit::statusSuccess) {
        return 1;
    }
    card->writeAddr32(0, cardRegister::audioControl, cardBit::digitalCapture | cardBit::analogCapture);
    std::printf("ready %u\n", scan.count);
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    kit.pciDeviceClose(card);
    kit.driverClose();
    return 0;
}
