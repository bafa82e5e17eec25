// The exporter's items 73 to 131: core, programme service, multiplexer and timing, with
// the multiplexer's eleven logical channel entries (ids 90 to 122).
#pragma once

#include "config/coreAudioSizes.h"
#include "config/exporterItemRow.h"
#include "config/exporterLookupTables.h"
#include "config/exporterPorts.h"

namespace exporterItems {

// Sets the defaults, limits, lookup texts and value rules of the single items, and describes the
// repeated channel entries once, through a member list and a table of defaults. The rows must stay
// in strictly ascending id order, which the item table checks at compile time, and must leave 90
// to 122 to the run. Some rows take their id from the header that also supplies their rule; such
// an id still has to fit between its neighbours, so transferItem, between 77 and 79, can only be
// 78.
inline constexpr itemRow coreRows[] = {
    ipRow(73, "ANALOG_RTP_TX_IP", P, 1, {{0, 0, 0, 0}}, "Send analog audio to IP", nullptr),
    intRow(74, "ANALOG_RTP_TX_PORT", P, 1, 4444, 1, 65535, nullptr, nullptr, "ANALOG_RTP_TX_PORT", "ANALOG_RTP_TX_PORT"),
    intRow(75, "CoreLogLvl", P, 2, 2, 0, 7, nullptr, nullptr, "CORE_STATE.logLevel", nullptr),
    intRow(76, "SET_DEF_SMX", P, 1, 1, 0, 1, nullptr, nullptr, nullptr, "Resets SMX bandwidth on restart.\n"),
    intRow(77, "PrmryCarrierCfg", P, 2, 1, 1, 5, nullptr, carrierCfgTexts, "CORE_STATE.primaryCarrierCfg", "Only MP1_TO_MP11?"),
    withRule(intRow(coreAudioSizes::transferItem, "AudSmplPrXfr", P, 2, 2048, 0, 9999, nullptr, nullptr, "CORE_STATE.audioSamplesPerXfer", nullptr), coreAudioSizes::transferRefusal),
    intRow(79, "AudStrbLckd", P, 2, 1, 0, 1, nullptr, noYesTexts, "CORE_STATE.audioStrobeLocked", "Indicates timing is right"),
    withRule(intRow(coreAudioSizes::strobeItem, "AudSmplPrStrb", P, 2, coreAudioSizes::samplesPerStrobe, 0, 4096, nullptr, nullptr, "CORE_STATE.audioSamplesPerStrobe", nullptr), coreAudioSizes::strobeRefusal),
    intRow(81, "MPS_LogLvl", P, 1, 1, 0, 7, nullptr, nullptr, "mpsState.logLevel", nullptr),
    intRow(82, "MPS_PSD_INTERVAL", P, 1, 45, 1, 120, nullptr, nullptr, "MPS_PSD_INTERVAL", nullptr),
    withRule(intRow(exporterPorts::psdPortItem, "MPS_PSD_PORT", P, 1, 11000, 1, 65535, nullptr, nullptr, "MPS_PSD_PORT", nullptr), exporterPorts::psdPortRefusal),
    intRow(84, "MPS_StnInfPrgTyp", P, 1, 0, 0, 31, nullptr, programTypeTexts, "mpsState.stationInfoProgType", "program type..."),
    boolRow(85, "MPS_DecdeDgtl", P, 1, 0, 0, 1, noYesTexts, "mpsState.decodeDigital", "does ????"),
    intRow(86, "MPS_StnInfProcInf", P, 1, 0, 0, 31, nullptr, nullptr, "mpsState.stationInfoProcessingInfo", nullptr),
    intRow(87, "MPS_AnlgSrcCfg_A", P, 1, 6, 1, 6, nullptr, audioSourceTexts, "mpsState.analogSrcCfg - Analog", "== ??"),
    intRow(88, "MPS_AnlgSrcCfg_D", P, 1, 6, 1, 6, nullptr, audioSourceTexts, "mpsState.analogSrcCfg - Digital", "== ??"),
    intRow(89, "MPS_AnlgSrcCfg", P, 1, 4, 1, 6, nullptr, audioSourceTexts, "mpsState.analogSrcCfg", "== ??"),
    intRow(123, "SMX_LogLvl", P, 4, 1, 0, 7, nullptr, nullptr, "SMX.logLevel", nullptr),
    intRow(124, "SMX_BfrDlyIn", P, 4, 20, 0, 9999, nullptr, nullptr, "SMX.bufferDelayInAlfn", nullptr),
    floatRow(125, "DvrstyDly_Reqd_Anlg", P, 1, 0, 0, 20, "sec", "Analog Diversity Delay Required (seconds)", nullptr),
    intRow(126, "DvrstyDly_Rate_Anlg", P, 1, 100, 1, 4096, nullptr, nullptr, "Analog Diversity Ramp Factor (RampTime = this * totalDelay)", nullptr),
    intRow(127, "DvrstyDly_Incr_Anlg", P, 1, 20, 1, 4096, "uS", nullptr, "Analog Diversity Increment Value", nullptr),
    boolRow(128, "DvrstyDly_Anlg_Enbl", P, 1, 0, 0, 1, rampTexts, "Analog Diversity Delay Ramp up/down", nullptr),
    intRow(129, "SYNC_10MHZ_DAC_VALUE", P, 1, 134213632, 0, 268431360, nullptr, nullptr, "GPS calibration value", nullptr),
    intRow(130, "SYNC_DRIVE_INT_1PPS", P, 1, 0, 0, 1, nullptr, noYesTexts, nullptr, "SYNC_DRIVE_INT_1PPS.\n"),
    intRow(131, "SYNC_ENABLE_TIME_ANNOUNCE", P, 1, 0, 0, 1, nullptr, noYesTexts, nullptr, "SYNC_ENABLE_TIME_ANNOUNCE.\n"),
};

// Entry NN (00 to 10) of the multiplexer's logical channels: ids 90 + 3n to 92 + 3n.
inline constexpr runMember smxChannelMembers[] = {
    {"SmxActChan_", cfgType::boolItem, 0, 1, noYesTexts, "SMX_STATE_smxActChan[", "]", "Channel on or Not"},
    {"MpsSize_", cfgType::intItem, 0, 99999, nullptr, "   SMX_STATE_smxCfg[", "].mpsSize", nullptr},
    {"AasSize_", cfgType::intItem, 0, 99999, nullptr, "   SMX_STATE_smxCfg[", "].aasSize", nullptr},
};
// Per entry: channel on, MPS size, AAS size.
inline constexpr int32_t smxChannelDefaults[] = {
    1, 18011, 0,  //
    0, 0, 0,      //
    0, 0, 0,      //
    0, 0, 0,      //
    1, 10, 0,     //
    0, 0, 0,      //
    0, 0, 0,      //
    0, 0, 0,      //
    0, 0, 0,      //
    0, 0, 0,      //
    0, 0, 0,      //
};
// Member m of entry n has the id 90 + 3n + m and its default at index 3n + m. For entry 04's MPS
// size that is id 103 and index 13, which holds 10. The closing 0 is the common default, unused
// because the run has a table. The run holds only a pointer to that table, so the entry count and
// the table's rows must be changed together. A twelfth entry would take ids 123 to 125, which have
// rows of their own, and the build would stop.
inline constexpr itemRun smxChannelRun = {90, 11, 4, smxChannelMembers, 3, smxChannelDefaults, 0};

// Entry 00's MPS size is 0 instead when the primary carrier already holds this mode
// (AM MA1) as the run is defined.
inline constexpr int32_t primaryCarrierCfgId = 77;
// Compared with the value of item 77, which ranges from 1 to 5. Its default is 1, so on the
// defaults alone entry 00 keeps the 18011 of the table above.
inline constexpr int32_t noMpsCarrierCfg = 4;
// Entry 00's second member, 90 + 3 * 0 + 1. It is written out, not derived, so it has to follow
// any change to the run's first id or to the order of its members.
inline constexpr int32_t firstMpsSizeId = 91;

}  // namespace exporterItems
