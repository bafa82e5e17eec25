// The exporter's items 0 to 66: system, audio, network and status. Ids 67 to 72 hold
// no item.
#pragma once

#include "config/exporterItemRow.h"
#include "config/exporterLookupTables.h"

namespace exporterItems {

// What an update file name may hold: it ends up on the command line of the upgrade tool.
inline constexpr char updateFileChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._ ";

// The rows stand in id order without gaps, so a row's index equals its id: systemRows[7] is
// EXCITER_PORT. Keep that order when a row is changed. In the integer rows the three numbers
// before the unit are the starting value, the lowest and the highest: Volume_Adjust has 0, -8, 7,
// which agrees with its help text. Where a row names a text table, the range decides which values
// are allowed and the table only how they read: Blend_Control allows 1 to 3 although blendTexts
// also has a text for 0, and System_Status allows up to 100 although faultLevelTexts ends at 3.
inline constexpr itemRow systemRows[] = {
    intRow(0, "USER_IF_VERSION", N, 1, 0, 0, 1000000000, nullptr, nullptr, "User Interface SW Version", nullptr),
    ipRow(1, "UPDATE_HOST_IP", P, 1, {{0, 0, 0, 0}}, "Update Host IP address", nullptr),
    stringRow(2, "UPDATE_FILE", P, 1, "update.tgz", 0, 60, "UpdateFile", "Update File", updateFileChars),
    intRow(3, "Volume_Adjust", P, 1, 0, -8, 7, "dB", nullptr, "eexCmnData.volumeAdjust", "Adjusts the HD1 volume over the air on the receiver output (-8dB to +7dB).\n"),
    intRow(4, "Blend_Control", P, 1, 2, 1, 3, nullptr, blendTexts, "eexCmnData.blendControl", "Blend ctrl help.  This is just a bunch of extra text to test the functionality of the multiline help system of the LCD display"),
    intRow(5, "Excter_Prtcl", P, 1, 0, 0, 2, nullptr, exciterProtocolTexts, "Exciter/Ostrel Protocol (0=UDP, 1=TCP, 2=UDP reverse)", "Can be TCP or UDP"),
    ipRow(6, "Exctr_IP_Addr", P, 1, {{10, 10, 10, 100}}, "Exciter IP address", nullptr),
    intRow(7, "EXCITER_PORT", P, 1, 9000, 0, 65535, nullptr, nullptr, "Port number for E2X traffic", nullptr),
    macRow(8, "Exctr_MAC_Addr", P, 1, {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, "Exiter MAC address", nullptr),
    boolRow(9, "Exctr_MAC_Enbl", P, 1, 0, 0, 1, noYesTexts, "Exiter MAC address enable", "Used only in TCP mode"),
    boolRow(10, "Bypass_Enbl", P, 1, 0, 0, 1, noYesAlertTexts, "System audio bypass enable", "Analog in = analog out"),
    intRow(11, "Ping_Rate0", P, 1, 10, 3, 30, "sec", nullptr, "Ping rate for .....", nullptr),
    intRow(12, "Excter_Rst_Dly", P, 1, 5, 0, 20, nullptr, nullptr, "Exciter/Ostrel Reset Delay (secs)", nullptr),
    intRow(13, "Monitor_Src", P, 1, 1, 0, 6, nullptr, monitorSourceTexts, "Audio monitor source", "Dig in, Analog in, Dig out, Analog out..."),
    floatRow(14, "Monitor_Vol", P, 1, 0, -30, 0, " dBFs", "Monitor volume (dBFs)", nullptr),
    intRow(15, "LCD_AccessLvl", P, 1, 1, 0, 4, nullptr, accessLevelTexts, "LCD access view level", "Change this to reduce or increase the amount of information displayed"),
    intRow(16, "TimeZone", P, 1, -300, -800, 800, " min", nullptr, "TimeZone", "Timezone offset from UTC in minutes"),
    boolRow(17, "UseGPSTime", P, 1, 1, 0, 1, noYesTexts, "Use GPS to set local time", "Set this to 'yes' to use GPS to set local time"),
    intRow(18, "DSTObserved", P, 1, 1, -1, 1, nullptr, dstObservedTexts, "DSTObserved", "Is DST observed locally?"),
    intRow(19, "DSTActive", P, 1, 2, -1, 2, nullptr, dstActiveTexts, "DSTActive", "Is DST in effect now?"),
    intRow(20, "DSTSchedule", P, 1, 1, 1, 2, nullptr, dstScheduleTexts, "DSTSChedule", "DST schedule"),
    intRow(21, "DSTTxSchedule", P, 1, 1, 0, 1, nullptr, noYesTexts, "DSTTxSChedule", "Transmit DST schedule"),
    intRow(22, "PendingLeapSeconds", P, 1, 0, -127, 127, " s", nullptr, "PendingLeapSeconds", "pending leap seconds"),
    intRow(23, "PresentLeapSeconds", P, 1, 14, -127, 127, " s", nullptr, "PresentLeapSeconds", "present leap seconds"),
    timeRow(24, "TimeDateChange", N, 1, "Date/Time at last change", "Used to set current system time"),
    boolRow(25, "Mute_Analog", N, 1, 0, 0, 1, noYesAlertTexts, "Mute the analog output", "Mute the analog channel (auto-switchover should happen if enabled)"),
    boolRow(26, "Mute_Digital", N, 1, 0, 0, 1, noYesAlertTexts, "Mute the digital output", "Mute the digital channel (auto-switchover s11hould happen if enabled)"),
    boolRow(27, "AutoRteA2D", P, 1, 1, 0, 1, noYesTexts, "Auto switch for failed digital audio", "Automatically switch working analog to digital if digital fails"),
    boolRow(28, "AutoRteD2A", P, 1, 1, 0, 1, noYesTexts, "Auto switch for failed analog audio", "Automatically switch working digital to analog if digital fails"),
    boolRow(29, "Rte_Dgtl2Anlg", N, 1, 0, 0, 1, noYesTexts, "Route digital in -> analog out", "Feed the digital input to the analog output (not retained through power cycles)"),
    boolRow(30, "Rte_Anlg2Dgtl", P, 1, 0, 0, 1, analogInputTexts, "Route analog in -> digital out", "Feed the analog input to the digital output (not retained through power cycles)"),
    boolRow(31, "Swp_LR_Dig_In", P, 1, 0, 0, 1, noYesTexts, "Swap data between digital Left/Right inputs", "Swap data between digital Left/Right inputs"),
    boolRow(32, "Swp_LR_Anlg_In", P, 1, 0, 0, 1, noYesTexts, "Swap data between analog Left/Right inputs", "Swap data between analog Left/Right inputs"),
    intRow(33, "INVERT_ANALOG", P, 1, 0, 0, 1, nullptr, noYesTexts, nullptr, "Inverts analog audio phase.\n"),
    intRow(34, "INVERT_DIGITAL", P, 1, 0, 0, 1, nullptr, noYesTexts, nullptr, "Inverts digital audio phase.\n"),
    intRow(35, "Max_Dgtl_Quiet_Time", P, 1, 10, 5, 60, "sec", nullptr, "Max digital quiet time before switch-over", "Maximum time for the digital input to be 'quiet' before analog input data is used"),
    intRow(36, "Max_Anlg_Quiet_Time", P, 1, 10, 5, 60, "sec", nullptr, "Max analog quiet time before switch-over", "Maximum time for the analog input to be 'quiet' before digital input data is used"),
    boolRow(37, "Enble_Imprt_Lnk_Flt", P, 1, 1, 0, 1, noYesTexts, "Enable importer link fault reporting", "Enable importer link fault reporting"),
    intRow(38, "Mntr_Tone_Freq", P, 1, 1000, 50, 20000, "Hz", nullptr, "Monitor tone frequency", "Monitor tone can be from 50Hz to 10kHz"),
    intRow(39, "Mntr_Tone_RLB", N, 1, 0, 0, 2, nullptr, toneChannelTexts, "Monitor tone right, left or both", "Monitor tone can be output on right, left or both channels"),
    intRow(40, "HEADPHONE_VOL", P, 1, 40, 0, 100, nullptr, nullptr, "Headphone Volume", "Controls head phone volume 0-100%"),
    intRow(41, "ETH0_OP_MODE", P, 1, 1, 1, 3, nullptr, ethModeTexts, "Ethernet0 Operational Mode", nullptr),
    ipRow(42, "ETH0_IP_ADDR", P, 1, {{10, 10, 10, 10}}, "ETH0 IP ADDR", nullptr),
    ipRow(43, "ETH0_NETMASK", P, 1, {{255, 255, 255, 0}}, "ETH0 NETMASK", nullptr),
    intRow(44, "ETH1_OP_MODE", P, 1, 1, 1, 3, nullptr, ethModeTexts, "Ethernet1 Operational Mode", nullptr),
    ipRow(45, "ETH1_IP_ADDR", P, 1, {{192, 168, 1, 88}}, "ETH1 IP ADDR", nullptr),
    ipRow(46, "ETH1_NETMASK", P, 1, {{255, 255, 255, 0}}, "ETH1 NETMASK", nullptr),
    ipRow(47, "DEFAULT_GATEWAY", P, 1, {{0, 0, 0, 0}}, "DEFAULT GATEWAY", nullptr),
    boolRow(48, "ENABLE_IP_FORWARD", P, 1, 1, 0, 1, noYesTexts, "ENABLE IP FORWARDING", nullptr),
    boolRow(49, "POWEROFF_REQ", N, 1, 0, 0, 1, noYesAlertTexts, "Indicates a power off request is pending", ""),
    boolRow(50, "POWEROFF_CMD", N, 1, 0, 0, 1, noYesAlertTexts, "Indicates a power off command is issued", ""),
    boolRow(51, "SYSRESTART_CMD", N, 1, 0, 0, 1, noYesAlertTexts, "Indicates a power on/off command is issued", ""),
    boolRow(52, "SYSRESTART_REQ", N, 1, 0, 0, 1, noYesAlertTexts, "Indicates a power on/off request is pending", ""),
    intRow(53, "DSPHwFault", N, 1, 0, 0, 1, nullptr, nullptr, "DSPHwFault", "DSP I/F test failed"),
    boolRow(54, "UPDATE_CMD", N, 1, 0, 0, 1, noYesTexts, "An Upgrade command is issued", ""),
    intRow(55, "System_Status", N, 1, 2, 0, 100, nullptr, faultLevelTexts, "Overall system fault state", ""),
    intRow(56, "Sys_stat_count", N, 1, 0, 0, 2147483647.0f, nullptr, nullptr, "Overall system fault state change count", ""),
    intRow(57, "Audio_Status", N, 1, 0, 0, 100, nullptr, faultLevelTexts, "Overall audio fault state", ""),
    intRow(58, "Audio_Status_Count", N, 1, 0, 0, 2147483647.0f, nullptr, nullptr, "Overall audio fault state change count", ""),
    intRow(59, "GPS_Status_Count", N, 1, 0, 0, 2147483647.0f, nullptr, nullptr, "State of GPS receiver change count", ""),
    intRow(60, "GPS_Status", N, 1, 1, 0, 100, nullptr, nullptr, "State of GPS receiver", ""),
    intRow(61, "Imprtr_Status", N, 1, 1, 0, 100, nullptr, faultLevelTexts, "Overall importer fault state", ""),
    intRow(62, "Imprtr_Status_count", N, 1, 0, 0, 2147483647.0f, nullptr, nullptr, "Overall importer fault state count", ""),
    boolRow(63, "Dgtl_In_OK", N, 1, 1, 0, 1, noYesTexts, "Indicates presence of Digital Input", "Indicates presence of Digital Input"),
    boolRow(64, "Anlg_In_OK", N, 1, 1, 0, 1, noYesTexts, "Indicates presence of Analog Input", "Indicates presence of Analog Input"),
    boolRow(65, "IF_WDog_Enbl", P, 1, 1, 0, 1, noYesTexts, "Enable / disable watchdog timer", "Enable / disable watchdog timer"),
    intRow(66, "debug_mode", P, 2, 0, 0, 10, nullptr, nullptr, "General debug mode......", nullptr),
};

}  // namespace exporterItems
