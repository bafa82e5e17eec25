// The exporter's flash manager: the service step that moves records and area images
// between memory and the card's serial flash, one flash operation per call.
#pragma once

#include <cstdint>

#include "config/flashManager.h"

class serialFlashPort;

class qmFlashManager : public flashManager {
public:
    qmFlashManager() = default;

    // Sets the manager up (flashManagerSetup) and keeps the card; returns 3.
    int qmFlashMgrInit(char signature1, char signature2, uint16_t signatureShort, serialFlashPort* card,
                       traceLevel* level, ErrTrcLog* log);

    // One step: 0 a write ended (its readback compared), 1 a write under way, 2 a read
    // under way or a start-up area just scanned, 3 nothing to do; 12 read time limit,
    // 13 write time limit (fewer than 3 attempts), 14 start-up read time limit after 3
    // reads, 18 flash not ready for a write, 20 device error or write time limit after 3
    // attempts, 21 every 64 KiB block of the area failed a readback.
    int flashService() override;

    // The state of the transfer in progress, as its number.
    int transferStateNumber() const { return static_cast<int>(transferState); }

    // The transitions of the service step, each with what causes it.
    struct transition {
        transfer from;
        transfer to;
        const char* cause;
    };
    static constexpr transition transitions[] = {
        {transfer::idle, transfer::readingArea, "an area not read yet at start"},
        {transfer::idle, transfer::writing, "a queued record"},
        {transfer::readingArea, transfer::idle, "area scanned, or read time limit"},
        {transfer::writing, transfer::readingBack, "the device ended the write"},
        {transfer::writing, transfer::idle, "device error or write time limit"},
        {transfer::readingBack, transfer::idle, "readback compared, or read time limit"},
    };
    static constexpr bool transferAllowed(transfer from, transfer to) {
        for (const transition& t : transitions) {
            if (t.from == from && t.to == to) return true;
        }
        return false;
    }

private:
    int writeStep();
    int readStep();
    void startNextTransfer();
    void moveTo(transfer next);  // asserts that the transition is one of the table's
    int startFlashWriteOp();

    serialFlashPort* card = nullptr;
    bool writeStepped = false;  // the write in progress has made its first step
};
