// The exporter's use of the configuration flash: the configuration area read at start,
// its newest record applied over the defaults and text files, the write service of the
// main loop and the flush at shutdown. The console's "wf" is initFlashWrite(1) of the
// configuration.
#pragma once

#include <cstdint>

#include "services/trace.h"

class ErrTrcLog;
class serialFlashPort;
class generic_cfg;
class qmFlashManager;

namespace exporterConfigFlash {
constexpr const char* areaName = "Config Area";
constexpr char areaId = 'C';
constexpr uint32_t areaAddress = 0xC0000;  // the first byte above the card's FPGA image
constexpr uint32_t areaLength = 0x140000;  // up to flash address 0x1FFFFF
constexpr uint32_t sectorSize = 0x10000;
constexpr int recordsKept = 1;
constexpr char signature1 = 0;
constexpr char signature2 = 0;
constexpr uint16_t signatureShort = 88;
constexpr float startupWaitSeconds = 15.0f;
constexpr float shutdownWaitSeconds = 2.0f;
// What the error log says at a start that finds no stored configuration.
constexpr const char* noStoredConfigNotice =
    "No stored configuration found in flash: starting on the factory defaults and the configuration files";
}  // namespace exporterConfigFlash

// Start-up, before the configuration is activated: the manager set up over the card,
// the configuration area added and read and scanned within 15 s. Returns 0 with the
// area's index, or the error of the main module (10011 to 10014), already reported, on
// which the start fails.
int startConfigFlash(qmFlashManager& manager, serialFlashPort* card, traceLevel* flashTrace,
                     traceLevel* mainTrace, ErrTrcLog* log, int32_t* areaIndex);

// After the configuration's activation: applies the area's newest record, unless
// loadDefaults ("-def"), with the files' loading flags set so that it marks no file for
// the flash. Without a record, the notice above goes to the error log. True when a record
// was applied.
bool applyStoredConfig(generic_cfg& cfg, qmFlashManager& manager, int32_t areaIndex, bool loadDefaults,
                       traceLevel* mainTrace, traceLevel* flashTrace, ErrTrcLog* log);

// One main-loop pass of the flash write service; a result above 3 is reported (10003).
// Returns the result: 0 means nothing to write.
int serviceConfigFlash(generic_cfg& cfg, ErrTrcLog* log);

// Shutdown: every flash-backed file is written within 2 s. Returns 0, or 10004 (a
// service error) or 10005 (time out with writes still under way), already reported.
int flushConfigFlash(generic_cfg& cfg, traceLevel* mainTrace, ErrTrcLog* log);
