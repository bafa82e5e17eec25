// The blocks that answer an importer's host-control requests: host status, controller
// status, version and local time, laid out byte by byte as the importers read them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

// Host-control request ids.
constexpr uint32_t EXPH_CTRL_SUITX_STATUS_ID = 0;
constexpr uint32_t EXPH_CTRL_CMTX_STATUS_ID = 1;
constexpr uint32_t EXPH_CTRL_CMTX_USE_DEFAULT_CFG_ID = 2;
constexpr uint32_t EXPH_CTRL_VERX_VERSION_ID = 5;
constexpr uint32_t EXPH_CTRL_TSMX_GET_LOCAL_TIME_ID = 6;
constexpr uint32_t EXPH_CTRL_SYSMSG_SHUTDOWN_ID = 7;

constexpr uint32_t hostStatusReplyBytes = 20;
constexpr uint32_t controllerStatusReplyBytes = 5772;
constexpr uint32_t versionReplyBytes = 2052;
constexpr uint32_t localTimeBlockBytes = 60;
constexpr uint32_t localTimeReplyBytes = 4 + localTimeBlockBytes;

using hostStatusBlock = std::array<uint8_t, hostStatusReplyBytes>;
using localTimeBlock = std::array<uint8_t, localTimeBlockBytes>;

// What the host status reports.
struct hostStatusInputs {
    int32_t statusGroupLevel;  // of fault group 0: 0 OK, 1 Warning, 2 ERROR, 3 unknown
    bool bypassActive;
    bool routeAnalogToDigital;
};

// The host status before the first refresh, and after one.
hostStatusBlock initialHostStatus();
hostStatusBlock hostStatusFrom(const hostStatusInputs& inputs);

// The local-time block before the first refresh, and from a local calendar time.
localTimeBlock initialLocalTime();
localTimeBlock localTimeFrom(const tm& local);

// The fixed replies, built once.
const std::array<uint8_t, controllerStatusReplyBytes>& controllerStatusReply();
const std::array<uint8_t, versionReplyBytes>& versionReply();
