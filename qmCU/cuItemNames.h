// The names by which "-v" and "-s" reach configuration items and status prints. A name
// matches only the whole given name; "SisSchedule" also takes a block and payload after
// it ("SisScheduleB3PL2"). A prefix never matches: one typo must not reach another item.
#pragma once

#include <cstdint>

// Binds the fixed words a user types to numeric configuration item ids, and tags each word with
// the form its value takes. It is constant data with no lookup of its own: a search compares the
// given name with the rows, then takes the id and the kind from the row it found. The kind also
// separates the rows that stand for an item from those that only ask for a print.
enum class cuValueKind : int8_t {
    text = 0,
    integer = 1,
    // Only DiversityDelay (item 125) has this kind; RampRate and RampIncrement beside it are
    // integers.
    floating = 2,
    ipv4 = 3,
    yesNo = 4,
    mac = 5,
    status = 6,  // a status print, not an item
};

// The rows fill this by position, so the order of the fields has to stay as the table writes it.
struct cuItemName {
    const char* name;
    // Eight rows share the -1, so it can't tell one status print from another; only the name does.
    // It must not reach an item lookup as an id.
    int32_t item;  // -1 for the status prints
    cuValueKind kind;
};

// The rows follow neither name nor id order, so a search has to go through them one by one. There
// is no end row as in the command tables: the array's size is the bound, and a loop stopping at -1
// would end at SoftwareVersion and miss AntennaLat and what follows. For "SisScheduleB3PL2" the
// row gives just item 150; the 3 and the 2 have to be read from the typed name.
inline constexpr cuItemName cuItemNames[] = {
    {"StationNameShort", 135, cuValueKind::text},
    {"StationNameShortAppend", 136, cuValueKind::yesNo},
    {"SystemName", 313, cuValueKind::text},
    {"StationNameUniversal", 137, cuValueKind::text},
    {"StationNameLong", 140, cuValueKind::text},
    {"Slogan", 141, cuValueKind::text},
    {"EnableBothSlogans", 143, cuValueKind::yesNo},
    {"StationMessage", 144, cuValueKind::text},
    {"StationMessagePriority", 145, cuValueKind::integer},
    {"DstSchedule", 20, cuValueKind::integer},
    {"MpsProgramType", 84, cuValueKind::integer},
    {"CountryCode", 133, cuValueKind::text},
    {"FccId", 134, cuValueKind::integer},
    {"AudioProcessing", 86, cuValueKind::integer},
    {"E2xProtocol", 5, cuValueKind::integer},
    {"OstrelIp", 6, cuValueKind::ipv4},
    {"E2xPort", 7, cuValueKind::integer},
    {"PsdInterval", 82, cuValueKind::integer},
    {"PsdReceivePort", 83, cuValueKind::integer},
    {"TimeZoneOffset", 16, cuValueKind::integer},
    {"DstTransmitSchedule", 21, cuValueKind::yesNo},
    {"DstObserved", 18, cuValueKind::integer},
    {"DstInEffect", 19, cuValueKind::integer},
    {"UseGpsTime", 17, cuValueKind::yesNo},
    {"OstrelMacEnable", 9, cuValueKind::yesNo},
    {"OstrelMac", 8, cuValueKind::mac},
    {"OperatingMode", 77, cuValueKind::integer},
    {"SetDefaultSchedule", 311, cuValueKind::yesNo},
    {"SisSchedule", 150, cuValueKind::integer},
    {"SoftwareVersion", -1, cuValueKind::status},
    {"AntennaLat", 148, cuValueKind::text},
    {"AntennaLong", 147, cuValueKind::text},
    {"AntennaAlt", 149, cuValueKind::integer},
    {"Eth0Mode", 41, cuValueKind::integer},
    {"Eth0IPAddress", 42, cuValueKind::ipv4},
    {"Eth0Netmask", 43, cuValueKind::ipv4},
    {"Eth1Mode", 44, cuValueKind::integer},
    {"Eth1IPAddress", 45, cuValueKind::ipv4},
    {"Eth1Netmask", 46, cuValueKind::ipv4},
    {"DefaultGateway", 47, cuValueKind::ipv4},
    {"DNSServer", 318, cuValueKind::ipv4},
    {"EnableIpForwarding", 48, cuValueKind::yesNo},
    {"SingleAudioInputMode", 27, cuValueKind::yesNo},
    {"MPSRUQMode", 308, cuValueKind::integer},
    {"DigitalGain", 3, cuValueKind::integer},
    {"AnalogAudioBypass", 10, cuValueKind::yesNo},
    {"MuteAnalog", 25, cuValueKind::yesNo},
    {"MuteDigital", 26, cuValueKind::yesNo},
    {"InvertDigital", 34, cuValueKind::yesNo},
    {"InvertAnalog", 33, cuValueKind::yesNo},
    {"DelayRampUpDown", 128, cuValueKind::yesNo},
    {"DiversityDelay", 125, cuValueKind::floating},
    {"RampRate", 126, cuValueKind::integer},
    {"RampIncrement", 127, cuValueKind::integer},
    {"BlendControl", 4, cuValueKind::integer},
    {"PresentLeapSeconds", 23, cuValueKind::integer},
    {"PendingLeapSeconds", 22, cuValueKind::integer},
    {"EasNumSisBlocks", 317, cuValueKind::integer},
    {"MonitorDivDelay", -1, cuValueKind::status},
    {"AudioStatus", -1, cuValueKind::status},
    {"SystemStatus", -1, cuValueKind::status},
    {"GPSStatus", -1, cuValueKind::status},
    {"SystemTime", -1, cuValueKind::status},
    {"Eth0Status", -1, cuValueKind::status},
    {"Eth1Status", -1, cuValueKind::status},
};
